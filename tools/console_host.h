// The station host of the console runner: everything the headless host records, with
// each status line printed as it comes, and the parameters dialog answered from the
// command line.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "headless_host.h"

class ConsoleHost : public HeadlessHost {
public:
    // `edit` turns the loaded configuration into the one to use (command-line options).
    explicit ConsoleHost(std::function<void(CaptureParameters&)> edit) : edit_(std::move(edit)) {}

    bool runParametersDialog(CaptureParameters& parameters) override
    {
        HeadlessHost::runParametersDialog(parameters);
        edit_(parameters);
        return true;
    }

    bool sawError() const { return sawError_; }

protected:
    void onStatus(std::string_view text) override;

private:
    std::function<void(CaptureParameters&)> edit_;
    std::atomic<bool> sawError_{false};
};

// A path given on a tool's command line: a relative one is taken from where the tool
// was started, not from the program's folder.
std::string absolutePath(const std::string& path);
