#pragma once
// The threads the window hands its long work to, and the way their results come back.
//
// TWorkerThread runs jobs one after the other on a thread of its own. Every job gets a stop
// token of its own; Cancel asks the running job and every waiting one to stop (a waiting job
// still runs, with its token already stopped, so that it can report that it did nothing).
//
// TMailbox runs calls posted from any thread on the thread it belongs to (the window's), in
// the order they were posted, each from the event loop. The calls, and what they carry, pass
// through the mailbox's own lock, so that a race detector sees them handed over (Qt's event
// queue, not built for one, would show as a race). A call still waiting when the mailbox is
// destroyed is dropped. Whoever posts must keep the mailbox alive while it may post (the
// window joins its workers before it goes).
//
// TLatestValue holds a value that a worker changes often (a progress) and the mailbox's
// thread shows: the latest value wins, and at most one call is on its way at a time, so a
// fast worker never floods the event queue.
//
// Thread rules: TWorkerThread's functions may be called from any thread except its own;
// its destructor cancels every job, waits for the running one to return and drops the rest.
// TMailbox::Post and TLatestValue::Set may be called from any thread.
//
// Errors: nothing here raises, except what std::thread raises when no thread can be made.
// A job or a call must not let an exception escape (it would end the program); the window's
// jobs catch what they expect and report it as a result.

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace zentova::app {

class TMailbox : public QObject {
  Q_OBJECT
 public:
  // Belongs to the thread of `parent`.
  explicit TMailbox(QObject* parent) : QObject(parent) {}
  void Post(std::function<void()> call);

 private slots:
  void Deliver();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;  // guarded by mutex_
};

class TWorkerThread {
 public:
  using Job = std::function<void(std::stop_token)>;

  TWorkerThread();
  ~TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  // Queues `job` after the jobs already given.
  void Post(Job job);
  // Asks the running job and the waiting ones to stop.
  void Cancel();
  // Cancels every job, waits for the running one to return and ends the thread; jobs still
  // waiting, or posted later, never run.
  void Shutdown();

 private:
  struct Queued {
    Job job;
    std::stop_source stop;
  };
  void Run(std::stop_token threadStop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Queued> queue_;     // guarded by mutex_
  std::stop_source running_;     // the running job's, guarded by mutex_
  std::jthread thread_;          // last: it starts once the rest is ready
};

template <typename T>
class TLatestValue {
 public:
  TLatestValue(TMailbox& mailbox, std::function<void(const T&)> show) : mailbox_(mailbox), show_(std::move(show)) {}

  void Set(const T& value) {
    {
      std::lock_guard lock(mutex_);
      value_ = value;
      if (posted_) return;
      posted_ = true;
    }
    mailbox_.Post([this] {
      T latest;
      {
        std::lock_guard lock(mutex_);
        posted_ = false;
        latest = value_;
      }
      show_(latest);
    });
  }

 private:
  TMailbox& mailbox_;
  std::function<void(const T&)> show_;
  std::mutex mutex_;
  T value_{};            // guarded by mutex_
  bool posted_ = false;  // guarded by mutex_
};

}  // namespace zentova::app
