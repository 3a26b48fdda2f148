// The console station's command line (kelmora_station).
#include "command_line.h"
#include "station_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const CommandLine line("kelmora_station", data, size);
    StationOptions options;
    // The status is discarded: the harness only drives parseStationOptions over the arguments
    // CommandLine makes from the input bytes.
    parseStationOptions(line.argc(), line.argv(), options);
    return 0;
}
