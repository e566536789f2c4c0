#pragma once
// The graph display's errors. Operations of the display that fail raise EGraphDisplayError with
// the text a user is shown (an allocation that cannot be had, a sample setting that is not
// possible, a device that cannot be started); an index outside one of its lists raises
// EListError (GraphItems.h). Failures of single frames on the render thread are not raised:
// they go to the display's failure log, and GPU failures to the host's OnGPUError.

#include <stdexcept>

namespace zentova::graph {

class EGraphDisplayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// For the display's widgets and their handlers on the user-interface thread, which must not let
// an exception escape into Qt's event loop: call inside a catch block; the exception in flight
// is reported once per kind (`where` and its text) on standard error and the handler goes on.
void ReportDroppedException(const char* where) noexcept;

}  // namespace zentova::graph
