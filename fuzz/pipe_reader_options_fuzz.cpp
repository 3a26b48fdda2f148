// The pipe reader's command line (kelmora_pipe_reader).
#include "command_line.h"
#include "pipe_reader_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const CommandLine line("kelmora_pipe_reader", data, size);
    PipeReaderOptions options;
    // The parse status is ignored; the harness only runs parsePipeReaderOptions on the argument
    // vector that CommandLine builds from the bytes.
    parsePipeReaderOptions(line.argc(), line.argv(), options);
    return 0;
}
