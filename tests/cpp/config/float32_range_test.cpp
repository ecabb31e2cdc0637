#include "config/float32_range.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace velm {
namespace {

json::JsonNumber floating(double d) {
  json::JsonNumber n;
  n.form = json::JsonNumber::Form::floating_point;
  n.d = d;
  return n;
}

TEST(Float32Range, LossOnlyWhenTheValueBecomesInfiniteOrZero) {
  struct Case {
    const char* name;
    json::JsonNumber number;
    std::optional<std::string_view> loss;
  };
  json::JsonNumber big_integer;
  big_integer.u = UINT64_MAX;
  const Case cases[] = {
      {"largest_float", floating(3.4028234663852886e38), std::nullopt},
      {"rounds_to_largest", floating(3.4028235e38), std::nullopt},
      {"beyond", floating(3.4028236e38), "inf"},
      {"negative_beyond", floating(-1e39), "-inf"},
      {"smallest_subnormal", floating(1.401298464324817e-45), std::nullopt},
      {"rounds_to_zero", floating(7e-46), "0"},
      {"negative_tiny", floating(-1e-300), "0"},
      {"zero", floating(0.0), std::nullopt},
      {"minus_zero", floating(-0.0), std::nullopt},
      {"uint64_max", big_integer, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(float32_loss(c.number), c.loss);
  }
  EXPECT_EQ(float32_range_problem("source: freq_hz[1]", floating(1e39), "inf"),
            "source: freq_hz[1] value 1e+39 is beyond the 32-bit float range (it would read as "
            "inf)");
}

}  // namespace
}  // namespace velm
