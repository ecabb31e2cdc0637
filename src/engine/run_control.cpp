#include "engine/run_control.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace velm {
namespace {

// Shared by the caller and the task: the task may still be unlocking the
// mutex when the caller, woken, returns; shared ownership keeps it alive.
struct Completion {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::exception_ptr failure;
};

}  // namespace

void run_polled(tbb::task_arena& pool, const PolledWork& work, const RunPoll& poll,
                std::chrono::milliseconds interval) {
  auto completion = std::make_shared<Completion>();
  tbb::task_group_context cancellation;
  // Outlives the work, which has returned before this function does.
  std::atomic<bool> stop_raised{false};
  pool.enqueue([completion, &work, &cancellation, &stop_raised] {
    std::exception_ptr failure;
    try {
      work(cancellation, StopRequest{&stop_raised});
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(completion->mutex);
    completion->failure = failure;
    completion->done = true;
    completion->done_changed.notify_all();
  });

  std::exception_ptr stop;
  std::unique_lock lock(completion->mutex);
  while (!completion->done) {
    if (completion->done_changed.wait_for(lock, interval, [&] { return completion->done; })) break;
    if (stop || !poll) continue;
    // The poll may run arbitrary code (signal handlers); never under the lock.
    lock.unlock();
    try {
      poll();
    } catch (...) {
      stop = std::current_exception();
      stop_raised.store(true, std::memory_order_relaxed);
      cancellation.cancel_group_execution();
    }
    lock.lock();
  }
  if (stop) std::rethrow_exception(stop);
  if (completion->failure) std::rethrow_exception(completion->failure);
}

}  // namespace velm
