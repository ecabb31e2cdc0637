#include "core/complex32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace velm {
namespace {

// Expected values come from std::complex<double>; the float results may differ
// by a few ulps of the result's modulus.
void expect_close(Complex32 got, std::complex<double> want) {
  const double tol = 4e-7 * std::abs(want) + 1e-30;
  EXPECT_NEAR(got.re, want.real(), tol) << got;
  EXPECT_NEAR(got.im, want.imag(), tol) << got;
}

std::complex<double> to_double(Complex32 z) { return {z.re, z.im}; }

struct BinaryCase {
  const char* name;
  Complex32 a, b;
};

TEST(Complex32, DivisionMatchesDoublePrecision) {
  const BinaryCase cases[] = {
      {"general", {1.5f, -2.25f}, {-0.75f, 3.0f}},
      {"real divisor", {4.0f, -6.0f}, {2.0f, 0.0f}},
      {"imaginary divisor", {4.0f, -6.0f}, {0.0f, 2.0f}},
      {"real by complex", {1.0f, 0.0f}, {3.0f, 4.0f}},
      {"wavenumber scale", {6283.1855f, 0.0f}, {4.1887903f, 1.2e-4f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_close(c.a / c.b, to_double(c.a) / to_double(c.b));
  }
}

struct SqrtCase {
  const char* name;
  Complex32 z;
};

// Principal root: branch cut on the negative real axis, Re >= 0, imaginary
// part signed like z.im (C99 Annex G, which std::sqrt follows for doubles).
TEST(Complex32, PrincipalSqrtMatchesDoublePrecision) {
  const SqrtCase cases[] = {
      {"zero", {0.0f, 0.0f}},
      {"positive real", {4.0f, 0.0f}},
      {"positive real, -0 imaginary", {4.0f, -0.0f}},
      {"negative real, +0 imaginary", {-9.0f, 0.0f}},
      {"negative real, -0 imaginary", {-9.0f, -0.0f}},
      {"positive imaginary axis", {0.0f, 8.0f}},
      {"negative imaginary axis", {0.0f, -8.0f}},
      {"-0 real part", {-0.0f, 2.0f}},
      {"first quadrant", {3.0f, 4.0f}},
      {"second quadrant", {-3.0f, 4.0f}},
      {"third quadrant", {-3.0f, -4.0f}},
      {"fourth quadrant", {3.0f, -4.0f}},
      {"just above the cut", {-1.0e6f, 1.0e-3f}},
      {"just below the cut", {-1.0e6f, -1.0e-3f}},
      {"large modulus", {1.0e30f, -3.0e30f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Complex32 got = principal_sqrt(c.z);
    const std::complex<double> want = std::sqrt(to_double(c.z));
    // Near the cut the polar form's real part is only good to a few ulps of
    // the modulus (float pi/2 exceeds pi/2), so it may fall just below zero.
    expect_close(got, want);
    // Signed zeros pick the side of the cut, so they must match too.
    EXPECT_EQ(std::signbit(got.im), std::signbit(want.imag())) << got;
  }
}

TEST(Complex32, MagnitudeDoesNotOverflowInTheSquares) {
  EXPECT_FLOAT_EQ(magnitude({3.0e30f, -4.0e30f}), 5.0e30f);
  EXPECT_FLOAT_EQ(magnitude({-3.0e-30f, 4.0e-30f}), 5.0e-30f);
}

}  // namespace
}  // namespace velm
