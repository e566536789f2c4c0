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

}  // namespace zentova::graph
