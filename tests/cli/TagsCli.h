#pragma once
// Running zentova-cli from the tests of its tag commands.
#include <string>
#include <vector>

#include "TestMedia.h"

namespace zentova::testing {

inline ProcessResult Cli(std::vector<std::string> args) {
  args.insert(args.begin(), (BinDir() / "zentova-cli").string());
  return Run(args);
}

}  // namespace zentova::testing
