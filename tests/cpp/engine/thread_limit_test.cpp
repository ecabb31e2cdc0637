#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "engine/thread_limit.h"
#include "support/test_support.h"

namespace velm {
namespace {

TEST(ThreadLimit, ParsesOnlyWholeCountsOfAtLeastOne) {
  struct Case {
    std::string_view text;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {"1", 1},
      {"12", 12},
      {" 3\n", 3},
      {"007", 7},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"-2", std::nullopt},
      {"+2", std::nullopt},
      {"2.5", std::nullopt},
      {"2 threads", std::nullopt},
      {"four", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_thread_limit(c.text), c.expected);
  }
}

TEST(ThreadLimit, CapsThePoolAtTheMachine) {
  EXPECT_EQ(pool_concurrency(nullptr, 8), 8);
  EXPECT_EQ(pool_concurrency("  ", 8), 8);
  EXPECT_EQ(pool_concurrency("1", 8), 1);
  EXPECT_EQ(pool_concurrency("3", 8), 3);
  EXPECT_EQ(pool_concurrency("64", 8), 8);
  EXPECT_EQ(test_support::fatal_message([] { pool_concurrency("0", 8); }),
            "VELM_NUM_THREADS: expected a whole number of threads of at least 1, got '0'");
}

}  // namespace
}  // namespace velm
