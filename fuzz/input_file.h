// The parsers under fuzzing read files by name: each input is written to a file of
// its own private directory, made once per process and removed at exit. In memory
// (/dev/shm) where there is one: on a disk the writes would cost most of the time.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

class InputFile {
public:
    explicit InputFile(const std::string& name)
    {
        std::error_code ec;
        const auto base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                         : std::filesystem::temp_directory_path();
        std::string pattern = (base / "kelmora_fuzz_XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("kelmora fuzz: cannot make a directory for the inputs");
            std::abort();  // the harness cannot run at all
        }
        directory_ = pattern + "/";
        path_ = directory_ + name;
    }
    ~InputFile() { std::filesystem::remove_all(directory_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Replaces the file's contents with the input.
    void write(const std::uint8_t* data, std::size_t size) const
    {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
            std::perror("kelmora fuzz: cannot write the input file");
            std::abort();
        }
    }

    const std::string& directory() const { return directory_; }  // ends in '/'
    const std::string& path() const { return path_; }

private:
    std::string directory_, path_;
};
