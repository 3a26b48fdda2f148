// What the SIMD target being compiled can do, for the kernels' CPU backends: each
// choice of a code path names the capability it relies on, and the targets that have
// it are listed here alone. The macros read HWY_TARGET where they are used, so they
// hold per target inside code that hwy/foreach_target.h compiles once per target
// (include after hwy/highway.h).
#pragma once

#include <hwy/highway.h>

// Float vectors are raw __m256 with AVX2's instructions (hand-written AVX2 code fits).
#define KELMORA_SIMD_VECTORS_M256 (HWY_TARGET == HWY_AVX2)

// Float vectors are raw __m512 with AVX-512 F, BW, DQ and VL: two-register permutes
// and mask blends are at hand.
#define KELMORA_SIMD_VECTORS_M512 (HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL)

// MulAdd and MulSub are single fused instructions, rounded once as fmaf rounds.
#define KELMORA_SIMD_FUSED_MULADD HWY_NATIVE_FMA

// Vectors can be split into halves and combined again (not so with one lane).
#define KELMORA_SIMD_HAS_HALVES (HWY_TARGET != HWY_SCALAR)
