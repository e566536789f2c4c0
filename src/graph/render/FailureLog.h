#pragma once
// TFailureLog: tells standard error about the first failure of each kind and keeps quiet about
// its repeats, for work that must go on after a failure (a frame is abandoned and the next one
// tries again) without flooding the terminal 100 times a second.
//
// Thread rules: any thread.

#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace zentova::graph::render {

// What failed: the GPU (a refused buffer, a failed clear, a lost context), or anything else (a
// host's handler that threw, for instance).
enum class TFailureKind { Other, Gpu };

class TFailureLog {
 public:
  // `where` names the work that failed, `what` the failure; the pair is the kind.
  // True when this is the first report of that kind (and it was written).
  bool Report(const std::string& where, const std::string& what, TFailureKind kind = TFailureKind::Other);
  // Called with the first report of each kind, on the reporting thread, outside the log's lock.
  // Set it before any thread reports.
  std::function<void(const std::string& where, const std::string& what, TFailureKind kind)> OnFirstReport;
  // How many failures were reported, repeats included.
  int Count() const;

 private:
  mutable std::mutex FMutex;
  std::set<std::string> FSeen;
  int FCount = 0;
};

}  // namespace zentova::graph::render
