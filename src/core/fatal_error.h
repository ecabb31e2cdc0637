#pragma once

#include <stdexcept>
#include <string>

namespace velm {

// A violated invariant inside the engine (a grid that does not match its
// values, an index outside an array, a NaN met by a search). It ends the whole
// run without a partial result, also when raised on a worker thread; the
// Python boundary turns it into the module's fatal-error exception.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws FatalError carrying `message` verbatim.
[[noreturn]] void fatal(const std::string& message);

}  // namespace velm
