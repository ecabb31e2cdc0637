#include "core/fatal_error.h"

namespace velm {

void fatal(const std::string& message) { throw FatalError(message); }

}  // namespace velm
