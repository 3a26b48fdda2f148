// The black and white level of a camera's 8-bit output: the value it reads with no
// light, and the value it saturates at. Values at or beyond them measure nothing.
#pragma once

struct ResponseLevels {
    int black = 0;    // 0 to 254
    int white = 255;  // above black, at most 255
    bool operator==(const ResponseLevels&) const = default;
};

// True for levels a response file may carry: 0 <= black, black + 2 <= white <= 255
// (at least one value between them).
inline bool areValidLevels(const ResponseLevels& l)
{
    return l.black >= 0 && l.white <= 255 && l.black + 2 <= l.white;
}
