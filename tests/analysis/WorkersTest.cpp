// RunInOrder: items worked on several threads are started and finished in order, stop when a
// step says so, and hand a worker's exception to the caller.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/Workers.h"

namespace zentova {
namespace {

struct Record {
  std::vector<std::size_t> started, finished;
  std::mutex mutex;
  std::vector<std::size_t> worked;  // guarded by mutex
  std::atomic<int> waits{0};
};

// Later items take less time, so that they are done before earlier ones.
TInOrderSteps Steps(Record& run, std::size_t count, std::size_t stopStartAt = SIZE_MAX, std::size_t stopFinishAt = SIZE_MAX,
                    std::size_t throwAt = SIZE_MAX) {
  TInOrderSteps steps;
  steps.start = [&run, stopStartAt](std::size_t i) {
    if (i == stopStartAt) return false;
    run.started.push_back(i);
    return true;
  };
  steps.work = [&run, count, throwAt](std::size_t i, TThreadBudget&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * (count - i)));
    if (i == throwAt) throw std::runtime_error("item " + std::to_string(i));
    std::lock_guard lock(run.mutex);
    run.worked.push_back(i);
  };
  steps.finish = [&run, stopFinishAt](std::size_t i) {
    run.finished.push_back(i);
    return i != stopFinishAt;
  };
  steps.wait = [&run] { ++run.waits; };
  steps.waitIntervalMs = 1;
  return steps;
}

std::vector<std::size_t> Upto(std::size_t n) {
  std::vector<std::size_t> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(i);
  return v;
}

class InOrder : public ::testing::TestWithParam<int> {};

TEST_P(InOrder, StartsAndFinishesInOrder) {
  Record run;
  RunInOrder(12, GetParam(), Steps(run, 12));
  EXPECT_EQ(run.started, Upto(12));
  EXPECT_EQ(run.finished, Upto(12));
  std::sort(run.worked.begin(), run.worked.end());
  EXPECT_EQ(run.worked, Upto(12));
}

TEST_P(InOrder, AStepThatSaysStopStartsNothingMoreButFinishesWhatStarted) {
  Record byStart;
  RunInOrder(12, GetParam(), Steps(byStart, 12, 5));
  EXPECT_EQ(byStart.started, Upto(5));
  EXPECT_EQ(byStart.finished, Upto(5));

  Record byFinish;
  RunInOrder(12, GetParam(), Steps(byFinish, 12, SIZE_MAX, 3));
  // Whatever had started when item 3 said stop is finished, in order; nothing else starts, and
  // no more than twice the threads were in hand.
  EXPECT_GE(byFinish.started.size(), 4u);
  EXPECT_LE(byFinish.started.size(), 3u + 2 * static_cast<std::size_t>(GetParam()));
  EXPECT_EQ(byFinish.finished, byFinish.started);
  EXPECT_EQ(byFinish.worked.size(), byFinish.started.size());
}

TEST_P(InOrder, AWorkersExceptionTakesTheItemsPlace) {
  Record run;
  EXPECT_THROW(RunInOrder(12, GetParam(), Steps(run, 12, SIZE_MAX, SIZE_MAX, 4)), std::runtime_error);
  EXPECT_EQ(run.finished, Upto(4));
}

INSTANTIATE_TEST_SUITE_P(Threads, InOrder, ::testing::Values(1, 2, 4),
                         [](const auto& info) { return "threads" + std::to_string(info.param); });

// Workers with nothing left to start lend themselves to the items still being worked.
TEST(InOrder, IdleWorkersLendTheirThreads) {
  std::atomic<int> lent{-1};
  TInOrderSteps steps;
  steps.start = [](std::size_t) { return true; };
  steps.work = [&](std::size_t, TThreadBudget& spare) {
    // The other two workers have no item; wait until both have given themselves up.
    int got = 0;
    for (int tries = 0; tries < 2000 && got < 2; ++tries) {
      got += spare.Take(2 - got);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lent = got;
    spare.Give(got);
  };
  steps.finish = [](std::size_t) { return true; };
  RunInOrder(1, 3, steps);
  EXPECT_EQ(lent, 2);
}

}  // namespace
}  // namespace zentova
