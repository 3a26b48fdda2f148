// Camera files (*.zrml) as the simulated board opens them: the whole file is parsed
// and checked before the mode is looked up.
#include "camera_file.h"
#include "input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const InputFile file("camera.zrml");
    file.write(data, size);
    // The circular variant takes the longest path through the mode look-up.
    zrsim::openCameraString(file.directory() + "Seq3_Small_Cir@camera.zrml");
    return 0;
}
