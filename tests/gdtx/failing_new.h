// Makes one operator new[] of exactly `bytes` throw std::bad_alloc: the one after
// `skip` such allocations. The whole test program's new[] goes through here.
#pragma once

#include <cstddef>

void failNewArray(std::size_t bytes, unsigned skip);
