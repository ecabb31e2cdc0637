#pragma once

#include <optional>
#include <string_view>

// How many threads the engine's worker pool may use. Several engine processes
// on one machine (workers of a distributed run, jobs of a batch system) would
// each start a pool of every core and fight over them; the environment
// variable below lets each process take only its share.
namespace velm {

// Name of the environment variable read once, when the pool is created.
inline constexpr const char* kThreadLimitVariable = "VELM_NUM_THREADS";

// The thread count that `text` asks for: a whole number of at least 1,
// surrounding blanks allowed. nullopt for anything else (empty, signed,
// fractional, trailing text, or too large for an int).
std::optional<int> parse_thread_limit(std::string_view text);

// Concurrency of the pool for the variable's value `setting` (null when the
// variable is unset) on a machine offering `available` threads: `available`
// when unset or empty, else the requested count capped at `available` (more
// threads than cores would only oversubscribe them). A value that is not a
// whole number of at least 1 is a fatal stop naming the variable and the value.
int pool_concurrency(const char* setting, int available);

}  // namespace velm
