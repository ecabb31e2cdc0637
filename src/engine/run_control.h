#pragma once

#include <chrono>
#include <functional>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "core/stop_request.h"

// Running work on the pool while the calling thread stays responsive: the
// caller does not join the pool's work but wakes at a fixed interval to run a
// poll (the Python layer checks for signals there), so that a run can be
// stopped between rays instead of only after the last one.
namespace velm {

// Called on the calling thread while a run is in progress. Throwing from it
// stops the run: the exception is what the run then ends with.
using RunPoll = std::function<void()>;

// How often the calling thread polls while the pool works: often enough that
// an interrupt feels immediate, rarely enough to cost nothing.
inline constexpr std::chrono::milliseconds kRunPollInterval{100};

// The work of a polled run: `cancellation` is the context it must run its
// parallel algorithms in, checked between rays; `stop` is raised at the same
// moment, for the loops inside one ray, which know nothing of oneTBB.
using PolledWork = std::function<void(tbb::task_group_context& cancellation, StopRequest stop)>;

// Runs `work` as one task on `pool` and waits for it on the calling thread,
// which takes no part in the work (so the pool must have worker slots of its
// own: an arena created with no slot reserved for callers). Every `interval`
// the caller runs `poll` (when set). An exception from `poll` raises the
// work's stop request and cancels its context; the caller then waits until
// the work has returned and rethrows the poll's exception. Otherwise an
// exception from `work` is rethrown on the calling thread. `work` has returned
// and released its references to the caller's state whenever this returns.
void run_polled(tbb::task_arena& pool, const PolledWork& work, const RunPoll& poll,
                std::chrono::milliseconds interval = kRunPollInterval);

}  // namespace velm
