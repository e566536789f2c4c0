#pragma once
// Threads for work that comes in numbered items (the files of a batch, the lanes of a scan):
// a budget that limits how many run at once, and a coordinator that runs items on worker
// threads while the calling thread starts and finishes them in order.
//
// Thread rules: a TThreadBudget may be used from any thread. RunInOrder calls `start`,
// `finish` and `wait` on the calling thread only, and `work` on its worker threads; what
// `work(i)` writes is visible to `finish(i)`.

#include <cstddef>
#include <functional>
#include <mutex>

namespace zentova {

// How many threads may work at once. Everything that runs at the same time shares one budget
// (a batch running several files, a scan splitting one file into lanes), so that together
// they never run more threads than it holds. The callers' own threads are not counted: a
// budget lends extra ones.
class TThreadBudget {
 public:
  explicit TThreadBudget(int extraThreads);
  TThreadBudget(const TThreadBudget&) = delete;
  TThreadBudget& operator=(const TThreadBudget&) = delete;

  // Lends up to `wanted` threads; returns how many (maybe 0).
  int Take(int wanted);
  // Gives back threads taken before (or adds new ones).
  void Give(int count);

  // One thread per core beyond the caller's.
  static TThreadBudget& Machine();

 private:
  std::mutex mutex_;
  int free_;  // guarded by mutex_
};

// The steps of RunInOrder. `start(i)` prepares item i before it is handed to a worker and
// returns false to start no more items; `work(i, spare)` does the item's work on a worker
// thread, where `spare` lends the threads of workers that have nothing left to do; `finish(i)`
// takes the item's result, in order of i, and returns false to start no more items; `wait()`
// runs about every `waitInterval` while the calling thread waits for a worker.
struct TInOrderSteps {
  std::function<bool(std::size_t)> start;
  std::function<void(std::size_t, TThreadBudget& spare)> work;
  std::function<bool(std::size_t)> finish;
  std::function<void()> wait;
  int waitIntervalMs = 100;
};

// Runs items 0 ... count - 1 on `threads` worker threads, starting them in order, with at most
// twice as many items in hand (started, not yet finished) as there are workers; with
// `threads` <= 1, each item's three steps run one after the other on the calling thread. Once
// a step says to start no more, the items already started are still worked and finished. An
// exception from `work(i)` is raised by RunInOrder in place of finish(i), and one from
// `start`, `finish` or `wait` at once; either way only after the workers have ended, and no
// item after it is finished.
void RunInOrder(std::size_t count, int threads, const TInOrderSteps& steps);

}  // namespace zentova
