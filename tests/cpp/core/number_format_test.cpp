/*
 * Checks format_float32: the shortest digits that read back to the same float, written without an
 * exponent, with the sign of negative zero kept and infinities as "inf".
 */
#include "core/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velm {
namespace {

struct FormatCase {
  float value;
  const char* text;
};

TEST(FormatFloat32, ShortestRoundTripWrittenPositionally) {
  const FormatCase cases[] = {
      {-5.0f, "-5"},
      {-2.5f, "-2.5"},
      {-0.1f, "-0.1"},
      {10.0f, "10"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {123456789.0f, "123456790"},  // the float nearest 123456789
      {1e-7f, "0.0000001"},
      {1.5e10f, "15000000000"},
      {3.4028235e38f, "340282350000000000000000000000000000000"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_float32(c.value), c.text);
  }
}

TEST(FormatFloat32, ReadsBackToTheSameFloat) {
  // 7e-45f is a subnormal and 1e-30f needs many leading zeros, so both stress the positional form
  // and the round trip through strtof.
  for (float v : {0.1f, 1.0f / 3.0f, 1e-30f, 6.2831855f, 1500.25f, 7e-45f}) {
    EXPECT_EQ(std::strtof(format_float32(v).c_str(), nullptr), v) << format_float32(v);
  }
}

}  // namespace
}  // namespace velm
