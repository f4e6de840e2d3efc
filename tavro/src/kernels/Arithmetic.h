#pragma once
// The arithmetic the kernels of a variant share: vectors of eight floats (and of sixteen where the
// code is compiled for AVX-512), the multiply-add, the sigmoid and the output sum's pairing.
//
// This header and the kernels' headers put everything in an unnamed namespace: each variant's
// source file, compiled for its own instruction set, gets a copy of its own, so that no inline
// function compiled for AVX2 can be merged with, and then called in place of, the generic copy.
// The kernels' entry points, which a variant's file takes the address of, are marked
// [[maybe_unused]] for the files that include a kernel without taking them.
//
// The kernel files are compiled without floating-point contraction, so a product followed by a sum
// is rounded twice unless it is written as MulAdd, which rounds once where the variant has fused
// multiply-adds (AVX2/FMA) and twice where it has not. The same formula written in two kernels of a
// variant therefore gives the same bits, whatever the compiler and the optimisation level.

#include "Shape.h"

namespace tavro::detail::kernels {
namespace {

using Index = long;

// Eight floats; with AVX2 one register, otherwise two SSE registers. The code is the same for both
// variants, so both compute in the same order.
typedef float Vec __attribute__((vector_size(32)));
typedef int VecInt __attribute__((vector_size(32)));
typedef float Half __attribute__((vector_size(16)));
constexpr Index Lanes = 8;
static_assert(Lanes == KernelLanes);

inline Vec Load(const float* p) {
    Vec v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline void Store(float* p, Vec v) { __builtin_memcpy(p, &v, sizeof v); }
inline Vec Splat(float x) { return Vec{x, x, x, x, x, x, x, x}; }

// a * b + c, a * b - c and c - a * b. The last two are written out rather than left to a negated
// operand, which the compiler would negate in an instruction of its own.
#if defined(__FMA__)
inline float MulAdd(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
inline double MulAdd(double a, double b, double c) { return __builtin_fma(a, b, c); }
inline Vec MulAdd(Vec a, Vec b, Vec c) { return __builtin_ia32_vfmaddps256(a, b, c); }
inline float MulSub(float a, float b, float c) { return __builtin_fmaf(a, b, -c); }
#if defined(__clang__)
// Clang has only the plain fused builtin; a negated operand is exact, so the bits are the same.
inline Vec MulSub(Vec a, Vec b, Vec c) { return __builtin_ia32_vfmaddps256(a, b, -c); }
inline Vec NegMulAdd(Vec a, Vec b, Vec c) { return __builtin_ia32_vfmaddps256(-a, b, c); }
#else
inline Vec MulSub(Vec a, Vec b, Vec c) { return __builtin_ia32_vfmsubps256(a, b, c); }
inline Vec NegMulAdd(Vec a, Vec b, Vec c) { return __builtin_ia32_vfnmaddps256(a, b, c); }
#endif
#else
inline float MulAdd(float a, float b, float c) { return a * b + c; }
inline double MulAdd(double a, double b, double c) { return a * b + c; }
inline Vec MulAdd(Vec a, Vec b, Vec c) { return a * b + c; }
inline float MulSub(float a, float b, float c) { return a * b - c; }
inline Vec MulSub(Vec a, Vec b, Vec c) { return a * b - c; }
inline Vec NegMulAdd(Vec a, Vec b, Vec c) { return c - a * b; }
#endif

#if defined(__AVX512F__)
// Sixteen floats in one register, where the processor has AVX-512: the same operations as on two
// Vecs, lane by lane.
typedef float Wide __attribute__((vector_size(64)));
typedef int WideInt __attribute__((vector_size(64)));
constexpr int CurrentRounding = 4;  // the rounding mode in force, for the builtins that take one

inline Wide MulAdd(Wide a, Wide b, Wide c) { return __builtin_ia32_vfmaddps512_mask(a, b, c, -1, CurrentRounding); }
#if defined(__clang__)
// Clang has only the plain fused builtin; a negated operand is exact, so the bits are the same.
inline Wide MulSub(Wide a, Wide b, Wide c) { return __builtin_ia32_vfmaddps512_mask(a, b, -c, -1, CurrentRounding); }
inline Wide NegMulAdd(Wide a, Wide b, Wide c) { return __builtin_ia32_vfmaddps512_mask(-a, b, c, -1, CurrentRounding); }
#else
inline Wide MulSub(Wide a, Wide b, Wide c) { return __builtin_ia32_vfmsubps512_mask(a, b, c, -1, CurrentRounding); }
inline Wide NegMulAdd(Wide a, Wide b, Wide c) {
    return __builtin_ia32_vfnmaddps512_mask(a, b, c, -1, CurrentRounding);
}
#endif
#endif

// x in every lane of a T (float or Vec).
template <typename T>
inline T All(float x);
template <>
inline float All<float>(float x) {
    return x;
}
template <>
inline Vec All<Vec>(float x) {
    return Splat(x);
}
#if defined(__AVX512F__)
template <>
inline Wide All<Wide>(float x) {
    return Wide{x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x};
}
#endif

// x limited to [-limit, limit], a NaN giving -limit; for vectors by the processor's minimum and
// maximum where there are such instructions, which are shorter on the path from one row to the next.
inline float Clamp(float x, float limit) {
    x = x > -limit ? x : -limit;
    return x < limit ? x : limit;
}

inline Vec Clamp(Vec x, float limit) {
#if defined(__AVX__)
    return __builtin_ia32_minps256(__builtin_ia32_maxps256(x, Splat(-limit)), Splat(limit));
#elif defined(__SSE__)
    const Half lo = Half{-limit, -limit, -limit, -limit};
    const Half hi = -lo;
    const Half a = __builtin_ia32_minps(__builtin_ia32_maxps(__builtin_shufflevector(x, x, 0, 1, 2, 3), lo), hi);
    const Half b = __builtin_ia32_minps(__builtin_ia32_maxps(__builtin_shufflevector(x, x, 4, 5, 6, 7), lo), hi);
    return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
#else
    x = x > Splat(-limit) ? x : Splat(-limit);
    return x < Splat(limit) ? x : Splat(limit);
#endif
}

#if defined(__AVX512F__)
// The minimum and maximum as for Vec: the second operand where the first is a NaN.
inline Wide Clamp(Wide x, float limit) {
    const Wide lo = All<Wide>(-limit);
    const Wide hi = All<Wide>(limit);
#if defined(__clang__)
    return __builtin_ia32_minps512(__builtin_ia32_maxps512(x, lo, CurrentRounding), hi, CurrentRounding);
#else
    return __builtin_ia32_minps512_mask(__builtin_ia32_maxps512_mask(x, lo, lo, -1, CurrentRounding), hi, hi, -1,
                                        CurrentRounding);
#endif
}
#endif

// 2^k for the integer k held in the low bits of `shifted` = k + shifter, built from its exponent bits.
inline float TwoToThe(float shifted, float shifter) {
    const int k = __builtin_bit_cast(int, shifted) - __builtin_bit_cast(int, shifter);
    return __builtin_bit_cast(float, (k + 127) << 23);
}

inline Vec TwoToThe(Vec shifted, float shifter) {
    const VecInt k = reinterpret_cast<VecInt>(shifted) - reinterpret_cast<VecInt>(Splat(shifter));
    return reinterpret_cast<Vec>((k + 127) << 23);
}

#if defined(__AVX512F__)
inline Wide TwoToThe(Wide shifted, float shifter) {
    const WideInt k = reinterpret_cast<WideInt>(shifted) - reinterpret_cast<WideInt>(All<Wide>(shifter));
    return reinterpret_cast<Wide>((k + 127) << 23);
}
#endif

// c plus the sum of a[v] * b[v] over the vectors, added in pairs so that they do not wait on each
// other.
template <int Vectors>
inline Vec Dot(const Vec* a, const Vec* b, Vec c) {
    if constexpr (Vectors == 1) {
        return MulAdd(a[0], b[0], c);
    } else if constexpr (Vectors == 2) {
        return MulAdd(a[1], b[1], MulAdd(a[0], b[0], c));
    } else if constexpr (Vectors == 3) {
        return MulAdd(a[2], b[2], MulAdd(a[1], b[1], MulAdd(a[0], b[0], c)));
    } else {
        return MulAdd(a[1], b[1], MulAdd(a[0], b[0], c)) + MulAdd(a[2], b[2], a[3] * b[3]);
    }
}

// The logistic function 1 / (1 + e^-x), for a float or for each lane of a vector, with the same
// bits in both. e^-x = 2^(k + f) with k an integer and |f| <= 1/2, 2^f by a degree-6 polynomial
// (relative error about 2e-7, the precision of a float). Arguments are clamped to +-50, where the
// logistic function is 0 or 1 to within 2e-22, so the result is always finite and in [0, 1].
template <typename T>
inline T Sigmoid(T x) {
    constexpr float Limit = 50.0f;
    constexpr float MinusLog2e = -1.44269504088896341f;
    constexpr float Shifter = 0x1.8p23f;  // adding it rounds to an integer held in the low bits
    x = Clamp(x, Limit);
    // -x log2 e is rounded only in the sums it enters where the multiply-add is fused.
    const T shifted = MulAdd(x, All<T>(MinusLog2e), All<T>(Shifter));
    const T k = shifted - Shifter;
    const T f = MulSub(x, All<T>(MinusLog2e), k);
    // Estrin's scheme: a shorter chain of dependent steps than Horner's, since the sigmoids lie on
    // the path from one row to the next.
    const T f2 = f * f;
    const T f4 = f2 * f2;
    const T p01 = MulAdd(f, All<T>(6.931472028550421e-1f), All<T>(1.0f));
    const T p23 = MulAdd(f, All<T>(5.550332471162809e-2f), All<T>(2.402264791363012e-1f));
    const T p45 = MulAdd(f, All<T>(1.339887440266574e-3f), All<T>(9.618437357674640e-3f));
    const T p46 = MulAdd(f2, All<T>(1.535336188319500e-4f), p45);
    const T p = MulAdd(f4, p46, MulAdd(f2, p23, p01));
    return 1.0f / MulAdd(p, TwoToThe(shifted, Shifter), All<T>(1.0f));
}

}  // namespace
}  // namespace tavro::detail::kernels
