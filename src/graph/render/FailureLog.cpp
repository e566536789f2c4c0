#include "graph/render/FailureLog.h"

#include <cstdio>
#include <exception>
#include <new>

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

void ReportDroppedException(const char* where) noexcept {
  static TFailureLog handlerFailures;
  try {
    std::string what;
    try {
      throw;
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
      what = "an exception that is not a standard one";
    }
    handlerFailures.Report(where, what);
  } catch (const std::bad_alloc&) {
    std::fputs("graph display: a failure could not be reported (out of memory)\n", stderr);
  }
}

}  // namespace zentova::graph::render
