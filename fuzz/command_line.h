// Turns a fuzz input into a command line: the arguments after the program's name,
// separated by NUL bytes (the one byte no argument can hold), so that any argv can be
// written as an input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CommandLine {
public:
    CommandLine(const char* program, const std::uint8_t* data, std::size_t size)
    {
        words_.emplace_back(program);
        const char* text = reinterpret_cast<const char*>(data);
        std::size_t start = 0;
        for (std::size_t i = 0; i <= size; ++i)
            if (i == size || text[i] == '\0') {
                if (i > start || i < size)  // no empty word from a missing last NUL
                    words_.emplace_back(text + start, i - start);
                start = i + 1;
            }
        for (const auto& w : words_)
            argv_.push_back(w.c_str());
        argv_.push_back(nullptr);
    }

    int argc() const { return static_cast<int>(words_.size()); }
    const char* const* argv() const { return argv_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<const char*> argv_;
};
