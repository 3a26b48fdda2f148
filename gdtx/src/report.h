// The one-line failure reports sent through the grabber SDK's debug output:
//   [prefix]STATUS_NAME[ <- DVP_NAME[status]] @ GDTX::Function[line] : text\n
#pragma once

#include <new>
#include <string>

#include "gdtx/gdtx.h"

namespace gdtx {

const char* statusName(GDTXStatus status);
const char* dvpStatusName(int status);

struct Report {
    const char* function;
    int line;

    // Sends the line and returns `status`, for `return GDTX_REPORT.fail(...)`.
    GDTXStatus fail(GDTXStatus status, const std::string& text) const;
    // GDTX_DVP_ERROR with the DVP status that caused it.
    GDTXStatus failDvp(DVPStatus dvpStatus, const std::string& text) const;
    // A failure the function carries on past, with its "err = " / "rc = " prefix.
    void note(const char* prefix, GDTXStatus status, const std::string& text) const;
};

} // namespace gdtx

// The reporting statement's own function and line (or the exported function a
// helper reports for).
#define GDTX_REPORT (::gdtx::Report{__func__, __LINE__})
#define GDTX_REPORT_AS(function) (::gdtx::Report{function, __LINE__})

// Closes the function-try-block of every exported function: no exception leaves
// the library.
#define GDTX_CATCH_ALL                                                                                             \
    catch (const std::bad_alloc&) { return GDTX_OUT_OF_MEMORY; }                                                  \
    catch (...) { return GDTX_UNKNOWN_ERROR; }
