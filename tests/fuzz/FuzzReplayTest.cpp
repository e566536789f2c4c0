// Every input the fuzzers ever broke a target with, run again through that target on every
// test run (fuzz/regressions/<target>/). A broken invariant aborts the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "FuzzTargets.h"
#include "TestMedia.h"

namespace zentova::fuzz {
namespace {

TEST(FuzzRegressionTest, EveryKeptInputRunsCleanThroughItsTarget) {
  const std::filesystem::path root = ZENTOVA_FUZZ_REGRESSIONS;
  const std::map<std::string, std::function<int(const std::uint8_t*, std::size_t)>> targets = {
      {"load", FuzzLoadTag},   {"save", FuzzSaveTag}, {"sampletables", FuzzSampleTables},
      {"cutter", FuzzCutter},  {"demuxer", FuzzDemuxer}, {"chapters", FuzzChapters},
      {"segmentlist", FuzzSegmentList}};
  ASSERT_TRUE(std::filesystem::is_directory(root / "load")) << root;
  for (const auto& [folder, target] : targets) {
    if (!std::filesystem::is_directory(root / folder)) continue;  // nothing kept for it yet
    for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
      if (!entry.is_regular_file() || entry.path().filename().string().front() == '.') continue;
      SCOPED_TRACE(entry.path().string());
      const auto bytes = zentova::testing::ReadFileBytes(entry.path());
      EXPECT_EQ(target(bytes.data(), bytes.size()), 0);
    }
  }
}

}  // namespace
}  // namespace zentova::fuzz
