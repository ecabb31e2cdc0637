/*
 * Tests allocating(), which runs an allocation callback and passes its result through, turns a
 * std::bad_alloc from it into an ArrayAllocationError naming the array and the bytes needed, and
 * leaves an ArrayAllocationError thrown from inside as it was.
 */
#include "core/allocation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velm {
namespace {

TEST(Allocation, FailuresNameTheArrayAndTheBytesInFull) {
  // 2^62 elements of 8 bytes: the product is beyond 64 bits and still exact.
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 62;
  try {
    allocating("test grid of shape (4611686018427387904)", kHuge, 8,
               [] { return std::vector<double>(kHuge); });
    FAIL() << "the allocation cannot succeed";
  } catch (const ArrayAllocationError& failure) {
    // The byte count is 2^62 · 8 = 2^65, so the message must print it exactly rather than wrapped
    // in 64 bits.
    EXPECT_STREQ(failure.what(),
                 "cannot allocate test grid of shape (4611686018427387904): "
                 "36893488147419103232 bytes needed");
  }
  EXPECT_THROW(allocating("x", 1, 1, []() -> int { throw std::bad_alloc(); }),
               ArrayAllocationError);
  // What does not fail passes through untouched.
  EXPECT_EQ(allocating("x", 3, 4, [] { return std::vector<float>(3, 1.0f); }).size(), 3u);
  try {
    allocating("y", 1, 1, []() -> int { throw ArrayAllocationError("inner"); });
  } catch (const ArrayAllocationError& failure) {
    EXPECT_STREQ(failure.what(), "inner") << "the innermost name is kept";
  }
}

}  // namespace
}  // namespace velm
