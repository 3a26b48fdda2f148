// The dump files as a sink: each image as <YYYYmmddHHMMSS>.<n>.bin in the save folder,
// n the images delivered before it, written whole and never over an existing file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "folder_lock.h"
#include "output_sink.h"

class DumpSink : public OutputSink {
public:
    // `holdsFolder`: the sink takes the images, so its folder is this station's alone
    // from open to close. `delivered` is the job's count of images delivered.
    DumpSink(std::string folder, bool holdsFolder, const std::atomic<std::uint64_t>& delivered)
        : folder_(std::move(folder)), holdsFolder_(holdsFolder), delivered_(delivered)
    {
    }
    std::string open() override;
    bool deliver(const unsigned char* data, std::int32_t length) override;
    void close() override { lock_.release(); }

private:
    std::string folder_;
    bool holdsFolder_;
    const std::atomic<std::uint64_t>& delivered_;
    std::uint64_t namesTaken_ = 0;  // dump files that had to take another name
    FolderLock lock_;
};
