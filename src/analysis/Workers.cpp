#include "analysis/Workers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <thread>
#include <vector>

namespace zentova {

TThreadBudget::TThreadBudget(int extraThreads) : free_(std::max(extraThreads, 0)) {}

int TThreadBudget::Take(int wanted) {
  std::lock_guard lock(mutex_);
  const int taken = std::clamp(wanted, 0, free_);
  free_ -= taken;
  return taken;
}

void TThreadBudget::Give(int count) {
  std::lock_guard lock(mutex_);
  free_ += std::max(count, 0);
}

TThreadBudget& TThreadBudget::Machine() {
  static TThreadBudget budget(static_cast<int>(std::thread::hardware_concurrency()) - 1);
  return budget;
}

void RunInOrder(std::size_t count, int threads, const TInOrderSteps& steps) {
  if (threads <= 1 || count <= 1) {
    TThreadBudget spare(std::max(threads - 1, 0));
    for (std::size_t i = 0; i < count; ++i) {
      if (!steps.start(i)) return;
      steps.work(i, spare);
      if (!steps.finish(i)) return;
    }
    return;
  }

  const auto workers = static_cast<std::size_t>(std::min<std::size_t>(static_cast<std::size_t>(threads), count));
  TThreadBudget spare(threads - static_cast<int>(workers));
  std::mutex mutex;
  std::condition_variable toWorkers, toCaller;
  // Guarded by mutex:
  std::deque<std::size_t> queue;  // started, not yet taken by a worker
  bool closing = false;           // no more items will be queued
  std::size_t busy = 0;           // queued or being worked
  std::vector<char> done(count, 0);
  std::vector<std::exception_ptr> errors(count);

  auto worker = [&] {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex);
        toWorkers.wait(lock, [&] { return !queue.empty() || closing; });
        if (queue.empty()) break;
        i = queue.front();
        queue.pop_front();
      }
      std::exception_ptr error;
      try {
        steps.work(i, spare);
      } catch (...) {  // handed to the calling thread, which raises it in the item's place
        error = std::current_exception();
      }
      std::lock_guard lock(mutex);
      errors[i] = error;
      done[i] = 1;
      --busy;
      toCaller.notify_one();
    }
    // Nothing is left to start: this thread's share goes to the items still being worked.
    spare.Give(1);
  };

  auto close = [&] {
    std::lock_guard lock(mutex);
    closing = true;
    toWorkers.notify_all();
  };

  std::exception_ptr failure;
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (std::size_t t = 0; t < workers; ++t) pool.emplace_back(worker);
    try {
      std::size_t next = 0, finished = 0;
      bool starting = true;
      while (finished < next || (starting && next < count)) {
        for (;;) {
          if (!starting || next == count) break;
          {
            // A free worker takes the next item, unless the items in hand (started, not yet
            // finished) are already twice as many as the workers: so that a long item does
            // not let the others run far ahead of what has been finished.
            std::lock_guard lock(mutex);
            if (busy >= workers || next - finished >= 2 * workers) break;
          }
          if (!steps.start(next)) {
            starting = false;
            break;
          }
          std::lock_guard lock(mutex);
          queue.push_back(next++);
          ++busy;
          toWorkers.notify_one();
        }
        if (!starting || next == count) close();
        if (finished == next) continue;

        bool ready;
        std::exception_ptr error;
        {
          std::unique_lock lock(mutex);
          ready = toCaller.wait_for(lock, std::chrono::milliseconds(steps.waitIntervalMs),
                                    [&] { return done[finished] != 0; });
          if (ready) error = errors[finished];
        }
        if (!ready) {
          if (steps.wait) steps.wait();
          continue;
        }
        if (error) std::rethrow_exception(error);
        if (!steps.finish(finished)) starting = false;
        ++finished;
      }
    } catch (...) {  // raised below, once the workers have ended
      failure = std::current_exception();
      std::lock_guard lock(mutex);
      queue.clear();
    }
    close();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zentova
