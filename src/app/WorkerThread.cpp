/*
 * Carries calls between threads. TMailbox stores each posted call under its lock and queues one
 * Deliver per call, and Deliver runs them in order on the mailbox's thread. TWorkerThread's
 * jthread loops in Run: it waits on wake_ until a job arrives or the thread is stopped, then runs
 * the job and publishes its stop source as running_ so that Cancel can reach it.
 */
#include "app/WorkerThread.h"

namespace zentova::app {

void TMailbox::Post(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // One delivery for every call; the event carries nothing of ours.
  QMetaObject::invokeMethod(this, "Deliver", Qt::QueuedConnection);
}

void TMailbox::Deliver() {
  std::function<void()> call;
  {
    std::lock_guard lock(mutex_);
    if (calls_.empty()) return;
    call = std::move(calls_.front());
    calls_.pop_front();
  }
  // Runs outside the lock, so the call may Post again without deadlocking.
  call();
}

TWorkerThread::TWorkerThread() : thread_([this](std::stop_token stop) { Run(stop); }) {}

TWorkerThread::~TWorkerThread() { Shutdown(); }

void TWorkerThread::Shutdown() {
  // The running job is cancelled first so that it returns and the join below can finish.
  Cancel();
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void TWorkerThread::Post(Job job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(job), std::stop_source()});
  }
  wake_.notify_one();
}

void TWorkerThread::Cancel() {
  std::lock_guard lock(mutex_);
  running_.request_stop();
  for (Queued& queued : queue_) queued.stop.request_stop();
}

void TWorkerThread::Run(std::stop_token threadStop) {
  for (;;) {
    Queued next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, threadStop, [this] { return !queue_.empty(); });
      if (threadStop.stop_requested()) return;  // the jobs still waiting are dropped
      next = std::move(queue_.front());
      queue_.pop_front();
      // Set under the lock, so a Cancel that races with taking the job still reaches it.
      running_ = next.stop;
    }
    next.job(next.stop.get_token());
    std::lock_guard lock(mutex_);
    // An empty source, so a Cancel between jobs stops nothing that will run later.
    running_ = std::stop_source(std::nostopstate);
  }
}

}  // namespace zentova::app
