#include "core/allocation.h"

namespace velm {

namespace {

__extension__ using Uint128 = unsigned __int128;

std::string decimal(Uint128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

}  // namespace

void fail_allocation(std::string_view what, std::uint64_t count, std::size_t element_size) {
  const Uint128 bytes = static_cast<Uint128>(count) * element_size;
  throw ArrayAllocationError("cannot allocate " + std::string(what) + ": " + decimal(bytes) +
                             " bytes needed");
}

}  // namespace velm
