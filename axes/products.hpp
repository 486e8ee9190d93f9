#pragma once

#include "axes/fixed.hpp"

namespace pelk {

// a * b and a + b with the operands in this order on the machine. Where
// both are NaN, x86 returns the first one; the compiler may swap the
// operands of * and + as it likes, and so picked different NaNs for the same
// source in different callers (xtensor-blas's kernel too, at -O2 and -O3).
// The products and the scaled rigid transform keep the order written.
namespace ordered {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
inline double mul(double a, double b) {
#ifdef __AVX__
  asm("vmulsd {%1, %0, %0|%0, %0, %1}" : "+x"(a) : "x"(b));
#else
  asm("mulsd {%1, %0|%0, %1}" : "+x"(a) : "x"(b));
#endif
  return a;
}

inline double add(double a, double b) {
#ifdef __AVX__
  asm("vaddsd {%1, %0, %0|%0, %0, %1}" : "+x"(a) : "x"(b));
#else
  asm("addsd {%1, %0|%0, %1}" : "+x"(a) : "x"(b));
#endif
  return a;
}
#else
inline double mul(double a, double b) { return a * b; }
inline double add(double a, double b) { return a + b; }
#endif

}  // namespace ordered

// The matrix products of 2 x 2 matrices and 2-vectors, into fixed-size
// results. xt::linalg::dot returns a container of dynamic rank for these
// too, several heap blocks a call; these give the doubles of its generic
// kernels (gemv, and gemm as one gemv per column) bit for bit:
//   entry = 0.0 + ((0.0 + a0 * b0) + a1 * b1)
// The inner 0.0 is the kernel's accumulator: it turns a first term of -0.0
// into +0.0, so that (-0.0) + (-0.0) comes out +0.0. The outer one is the
// zeroed result that the sum is added to; a sum that starts from +0.0 is
// never -0.0, so that addition changes no bit and is left out, as is the
// kernel's multiplication by alpha = 1.0 (the sum of two products is never a
// signalling NaN). Terms and operands are in the kernel's order.
namespace detail {

inline double dot2(double a0, double b0, double a1, double b1) {
  return ordered::add(ordered::add(0.0, ordered::mul(a0, b0)), ordered::mul(a1, b1));
}

}  // namespace detail

// m * x.
inline Vector2d matrix_product(const Matrix2d& m, const Vector2d& x) {
  return {detail::dot2(m(0, 0), x(0), m(0, 1), x(1)), detail::dot2(m(1, 0), x(0), m(1, 1), x(1))};
}

// a * b.
inline Matrix2d matrix_product(const Matrix2d& a, const Matrix2d& b) {
  return matrix2d(detail::dot2(a(0, 0), b(0, 0), a(0, 1), b(1, 0)),
                  detail::dot2(a(0, 0), b(0, 1), a(0, 1), b(1, 1)),
                  detail::dot2(a(1, 0), b(0, 0), a(1, 1), b(1, 0)),
                  detail::dot2(a(1, 0), b(0, 1), a(1, 1), b(1, 1)));
}

}  // namespace pelk
