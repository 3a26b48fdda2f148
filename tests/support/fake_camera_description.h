// Aravis's fake camera built from a GenICam description of a test's own while this
// lives; the default description is back afterwards, whatever the test's outcome (the
// fake interface is one per process, shared by every test of the binary).
#pragma once

#include <arv.h>

#include <string>

class FakeDescription {
public:
    explicit FakeDescription(const std::string& path) { arv_set_fake_camera_genicam_filename(path.c_str()); }
    ~FakeDescription() { arv_set_fake_camera_genicam_filename(nullptr); }
    FakeDescription(const FakeDescription&) = delete;
    FakeDescription& operator=(const FakeDescription&) = delete;
};
