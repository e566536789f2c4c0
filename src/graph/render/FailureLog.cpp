/*
 * Counts every reported failure under a mutex but writes only the first report of each where/what
 * pair to standard error. It then calls OnFirstReport outside the lock, so that handler may itself
 * call Report without deadlocking.
 */
#include "graph/render/FailureLog.h"

#include <cstdio>

namespace zentova::graph::render {

bool TFailureLog::Report(const std::string& where, const std::string& what, TFailureKind kind) {
  {
    std::lock_guard lock(FMutex);
    ++FCount;
    if (!FSeen.insert(where + '\n' + what).second) return false;
    std::fprintf(stderr, "graph display: %s failed: %s (further failures of this kind are not reported)\n",
                 where.c_str(), what.c_str());
  }
  if (OnFirstReport) OnFirstReport(where, what, kind);
  return true;
}

int TFailureLog::Count() const {
  std::lock_guard lock(FMutex);
  return FCount;
}

}  // namespace zentova::graph::render
