// parameters.cfg as the station loads it at start-up, beside the program.
#include "capture_parameters.h"
#include "input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const InputFile file("parameters.cfg");
    file.write(data, size);
    CaptureParameters parameters;
    loadParameters(file.path(), parameters);
    return 0;
}
