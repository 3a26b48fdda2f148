// The kernels index with 32-bit ints: sizes whose element indices would reach 2^31
// are refused before anything is launched.
#pragma once

#include <initializer_list>

namespace hdrgpu {

// True when the product of the positive factors reaches 2^31. Each partial product
// stays below 2^62, so nothing overflows on the way.
inline bool reachesIndexLimit(std::initializer_list<long long> factors)
{
    constexpr long long limit = 1LL << 31;
    long long product = 1;
    for (const long long factor : factors) {
        product *= factor;
        if (product >= limit)
            return true;
    }
    return false;
}

} // namespace hdrgpu
