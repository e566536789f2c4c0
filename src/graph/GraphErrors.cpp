/*
 * Turns the exception in flight into text and hands it, with where it was caught, to a single
 * failure log that every caller shares; if memory runs out while reporting, a fixed line goes to
 * standard error instead.
 */
#include "graph/GraphErrors.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "graph/render/FailureLog.h"

namespace zentova::graph {

void ReportDroppedException(const char* where) noexcept {
  static render::TFailureLog handlerFailures;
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

}  // namespace zentova::graph
