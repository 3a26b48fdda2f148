// Camera files (*.zrml) as the simulated board opens them: the whole file is parsed
// and checked before the mode is looked up.
#include <filesystem>

#include "camera_file.h"
#include "input_file.h"

namespace {

// The sample cameras' response tables lie beside the input as beside the samples, so
// that the samples (seeds too) parse whole. A table named anywhere else is read only
// if it is a regular file, and only its first 64 KiB, so no path the fuzzer makes up
// can hold the harness up.
void copySampleTables(const std::string& directory)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(KELMORA_CAMERAS_DIR, ec))
        if (entry.path().extension() == ".txt")
            std::filesystem::copy_file(entry.path(), directory + entry.path().filename().string(), ec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const InputFile file("camera.zrml");
    static const bool tablesCopied = (copySampleTables(file.directory()), true);
    (void)tablesCopied;
    file.write(data, size);
    // The circular variant takes the longest path through the mode look-up.
    zrsim::openCameraString(file.directory() + "Seq3_Small_Cir@camera.zrml");
    return 0;
}
