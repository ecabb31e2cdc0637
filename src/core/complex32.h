#pragma once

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
inline Complex32 operator*(Complex32 a, Complex32 b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Complex32& operator+=(Complex32& a, Complex32 b) { return a = a + b; }
inline bool operator==(Complex32 a, Complex32 b) { return a.re == b.re && a.im == b.im; }

inline std::ostream& operator<<(std::ostream& os, Complex32 z) {
  return os << '(' << z.re << ", " << z.im << ')';
}

}  // namespace velm
