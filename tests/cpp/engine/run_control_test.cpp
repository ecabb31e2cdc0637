#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <tbb/parallel_for.h>

#include "engine/run_control.h"
#include "engine/simulate.h"

namespace velm {
namespace {

struct Interrupted {};

// Spins until `done` holds, failing the test instead of hanging when it never
// does (a broken poll loop would otherwise block the suite).
template <class Done>
bool eventually(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(RunPolled, CallerPollsWhileTheWorkRuns) {
  std::atomic<int> polls{0};
  bool saw_polls = false;
  run_polled(
      worker_pool(),
      [&](tbb::task_group_context&, StopRequest) {
        saw_polls = eventually([&] { return polls >= 3; });
      },
      [&] { ++polls; }, std::chrono::milliseconds(1));
  EXPECT_TRUE(saw_polls);
}

TEST(RunPolled, PollExceptionCancelsTheWorkWaitsForItAndIsRethrown) {
  std::atomic<bool> saw_cancel{false};
  std::atomic<bool> work_returned{false};
  std::atomic<int> polls{0};
  EXPECT_THROW(run_polled(
                   worker_pool(),
                   [&](tbb::task_group_context& run, StopRequest stop) {
                     // Both signs of the stop: the rays' flag and the pool's cancellation.
                     saw_cancel = eventually([&] {
                       return stop_requested(stop) && run.is_group_execution_cancelled();
                     });
                     // Still running after the poll threw: the caller must wait.
                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                     work_returned = true;
                   },
                   [&] {
                     ++polls;
                     throw Interrupted{};
                   },
                   std::chrono::milliseconds(1)),
               Interrupted);
  EXPECT_TRUE(saw_cancel);
  EXPECT_TRUE(work_returned);
  EXPECT_EQ(polls, 1) << "no poll after the first exception";
}

TEST(RunPolled, CancellationReachesParallelAlgorithmsOfTheWork) {
  std::atomic<int> started{0};
  EXPECT_THROW(run_polled(
                   worker_pool(),
                   [&](tbb::task_group_context& run, StopRequest) {
                     tbb::parallel_for(
                         0, 100000,
                         [&](int) {
                           ++started;
                           std::this_thread::sleep_for(std::chrono::microseconds(200));
                         },
                         run);
                   },
                   [&] {
                     if (started > 0) throw Interrupted{};
                   },
                   std::chrono::milliseconds(1)),
               Interrupted);
  EXPECT_LT(started, 100000);
}

TEST(RunPolled, WorkExceptionReachesTheCallerAndThePoolStaysUsable) {
  EXPECT_THROW(run_polled(worker_pool(),
                          [](tbb::task_group_context&, StopRequest) {
                            throw std::runtime_error("in the work");
                          },
                          {}),
               std::runtime_error);
  bool ran = false;
  run_polled(worker_pool(), [&](tbb::task_group_context&, StopRequest) { ran = true; }, {});
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace velm
