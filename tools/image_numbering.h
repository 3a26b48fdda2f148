// The numbers of the images a reader keeps as <folder>/image_<n>.<extension>: a new run
// continues after the highest number already there, so that it never takes an earlier
// run's name.
#pragma once

#include <initializer_list>
#include <string>

// The highest n of the entries image_<n>.<one of extensions> in `folder`, 0 when there
// are none. Every kind of entry counts (a symbolic link or a FIFO takes its name too);
// numbers of more than 18 digits are left out, as no run reaches them. False, with why
// (the system's reason), when the folder cannot be listed.
bool highestImageNumber(const std::string& folder, std::initializer_list<const char*> extensions, long& highest,
                        std::string& why);
