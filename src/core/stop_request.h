#pragma once

#include <atomic>

namespace velm {

// A request to stop a run, read by loops that can outlast the run's own
// polling interval (a ray's steps, its beam sum) so that an interrupt is
// answered however long one ray takes. The flag is raised by the run's
// control on the calling thread and only read here; null `raised` is a run
// that cannot be stopped.
struct StopRequest {
  const std::atomic<bool>* raised = nullptr;
};

// Whether the stop has been requested. A relaxed load: the flag guards no
// data, and a reader that sees it one poll late only stops one poll later.
inline bool stop_requested(StopRequest stop) {
  return stop.raised != nullptr && stop.raised->load(std::memory_order_relaxed);
}

}  // namespace velm
