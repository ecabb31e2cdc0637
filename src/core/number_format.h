#pragma once

#include <string>

namespace velm {

// Shortest decimal text that reads back to the same 32-bit float, written
// positionally (no exponent, no fraction for whole values): -5, -2.5, -0.1,
// 123456790 for the float nearest 123456789; "inf", "-inf" and "NaN" for the
// non-finite values.
std::string format_float32(float value);

}  // namespace velm
