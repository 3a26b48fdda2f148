// One mode section of a camera file as written, and the checked reading of its values
// into a CameraMode: every bad value is refused naming the file, the line, the key
// and what is allowed. The camera file parser reads the keys every camera shares with
// it; each camera backend reads its own (camera_backend.h).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "outcome.h"

namespace zrsim {

struct ModeSection {
    std::string name;
    int line = 0;                                               // of the [name] header
    std::map<std::string, std::pair<std::string, int>> values; // key -> (value, line)
};

// A whole number, decimal or 0x hexadecimal, taking the whole text; or nothing.
std::optional<long long> parseInteger(const std::string& text);

class ModeKeys {
public:
    ModeKeys(const std::string& file, const ModeSection& section) : file_(file), s_(section) {}

    const std::string& file() const { return file_; }
    const ModeSection& section() const { return s_; }
    // The key's (value, line), or null when the mode does not give it.
    const std::pair<std::string, int>* find(const std::string& key) const;
    // The key's line, or the mode header's when the mode does not give it.
    int lineOf(const std::string& key) const;

    // A refusal at a line of the file: a value out of its bounds or at odds with
    // another (ZR_ERR_CAMERA_VALUE), or text that is not what the key takes
    // (ZR_ERR_CAMERA_SYNTAX).
    Outcome value(int line, const std::string& what) const { return at(ZR_ERR_CAMERA_VALUE, line, what); }
    Outcome syntax(int line, const std::string& what) const { return at(ZR_ERR_CAMERA_SYNTAX, line, what); }

    // Reads the key into `out` when the mode gives it. False on a refusal, which
    // failure() then holds (also for a required key that is missing).
    template <class T>
    bool integer(const char* key, long long lo, long long hi, T& out, bool required = false)
    {
        long long v = 0;
        if (!checkedInteger(key, lo, hi, v, required))
            return false;
        if (find(key))
            out = T(v);
        return true;
    }
    bool real(const char* key, double lo, double hi, double& out);
    const Outcome& failure() const { return failure_; }

private:
    Outcome at(ZRStatus status, int line, const std::string& what) const
    {
        return {status, file_ + ":" + std::to_string(line) + ": " + what};
    }
    bool checkedInteger(const char* key, long long lo, long long hi, long long& out, bool required);

    const std::string& file_;
    const ModeSection& s_;
    Outcome failure_{};
};

} // namespace zrsim
