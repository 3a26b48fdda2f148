// The station's pipe is a FIFO that belongs to the user running the station and that
// no one else may open (mode 0600 or stricter), at a path that is not a symbolic link:
// anything else there could hand the images to another user, or take them somewhere
// they must not go. Both ends, the station and the reader, go through these checks.
#pragma once

#include <string>

// Makes the FIFO at `path` (mode 0600) when nothing is there. Empty when `path` then
// holds a private FIFO; otherwise a message naming the path, what is wrong with it and
// what to do.
std::string preparePrivatePipe(const std::string& path);

// Opens the private FIFO at `path` (made when missing) with `flags`, never through a
// symbolic link, and checks that the FIFO opened is the one checked. On failure -1,
// with `refusal` set when the path is no private FIFO, or empty and errno set when the
// open itself failed (a signal while waiting, no reader for a non-blocking writer).
int openPrivatePipe(const std::string& path, int flags, std::string& refusal);
