#pragma once

#include <cmath>
#include <ostream>

namespace velm {

// Single-precision complex number. The operations are written out so that
// every result follows one fixed sequence of float operations (std::complex
// division and square root use other algorithms).
struct Complex32 {
  float re = 0.0f;
  float im = 0.0f;
};

inline Complex32 operator+(Complex32 a, Complex32 b) { return {a.re + b.re, a.im + b.im}; }
inline Complex32 operator-(Complex32 a, Complex32 b) { return {a.re - b.re, a.im - b.im}; }
inline Complex32 operator-(Complex32 a) { return {-a.re, -a.im}; }
inline Complex32 operator*(Complex32 a, Complex32 b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Complex32& operator+=(Complex32& a, Complex32 b) { return a = a + b; }
inline bool operator==(Complex32 a, Complex32 b) { return a.re == b.re && a.im == b.im; }

// Textbook quotient (a + bi)/(g + hi) = ((ag + bh) + (bg - ah)i)/(g^2 + h^2),
// without Smith's rescaling: it overflows or underflows for |g + hi| beyond
// about 1e19 or below 1e-19, which the reflection formulas never reach. A zero
// divisor gives inf/NaN components.
inline Complex32 operator/(Complex32 a, Complex32 b) {
  const float d = b.re * b.re + b.im * b.im;
  return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}

// Complex conjugate.
inline Complex32 conj(Complex32 z) { return {z.re, -z.im}; }

// Modulus |z| through hypot, which neither overflows nor underflows in the
// squares.
inline float magnitude(Complex32 z) { return std::hypot(z.re, z.im); }

// Principal square root, branch cut on the negative real axis: Re >= 0 and
// the imaginary part signed like z.im, signed zeros included. Exact special
// cases on the axes; elsewhere the polar form sqrt(r) (cos(theta/2) +
// i sin(theta/2)), accurate to a few ulps of the modulus (so just off the cut
// the small real part may come out a few ulps of |z| below zero).
inline Complex32 principal_sqrt(Complex32 z) {
  if (z.im == 0.0f) {
    if (z.re >= 0.0f) return {std::sqrt(z.re), z.im};
    return {0.0f, std::copysign(std::sqrt(-z.re), z.im)};
  }
  if (z.re == 0.0f) {
    const float s = std::sqrt(std::fabs(z.im) / 2.0f);
    return {s, std::copysign(s, z.im)};
  }
  const float root_r = std::sqrt(std::hypot(z.re, z.im));
  const float half_theta = std::atan2(z.im, z.re) / 2.0f;
  return {root_r * std::cos(half_theta), root_r * std::sin(half_theta)};
}

inline std::ostream& operator<<(std::ostream& os, Complex32 z) {
  return os << '(' << z.re << ", " << z.im << ')';
}

}  // namespace velm
