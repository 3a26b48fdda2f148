// Ownership of the GLib objects Aravis hands out: a reference that is dropped with
// its owner, and an error slot that frees what it caught.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace zrsim {

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

class GErrorSlot {
public:
    GErrorSlot() = default;
    GErrorSlot(const GErrorSlot&) = delete;
    GErrorSlot& operator=(const GErrorSlot&) = delete;
    ~GErrorSlot() { clear(); }

    GError** out() { return &error_; }
    explicit operator bool() const { return error_ != nullptr; }
    std::string text() const { return error_ ? error_->message : "no error"; }
    void clear()
    {
        if (error_)
            g_error_free(error_);
        error_ = nullptr;
    }

private:
    GError* error_ = nullptr;
};

} // namespace zrsim
