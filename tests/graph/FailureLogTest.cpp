// Work that must go on after a failure says so once per kind on standard error, never silently.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "graph/GraphErrors.h"
#include "graph/render/FailureLog.h"

namespace zentova::graph::render {
namespace {

// The search resumes one character after each hit, so overlapping occurrences are counted too.
int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(FailureLog, FirstFailureOfEachKindIsWrittenRepeatsAreCounted) {
  TFailureLog log;
  testing::internal::CaptureStderr();
  // Report returns true only when it writes. The kind and message are judged together: a repeated
  // message under a new kind is written again.
  EXPECT_TRUE(log.Report("frame", "device lost"));
  EXPECT_FALSE(log.Report("frame", "device lost"));
  EXPECT_TRUE(log.Report("frame", "out of memory"));
  EXPECT_TRUE(log.Report("upload", "device lost"));
  const std::string written = testing::internal::GetCapturedStderr();
  // Count includes the repeat that was not written: four reports, three lines.
  EXPECT_EQ(log.Count(), 4);
  EXPECT_EQ(Occurrences(written, "device lost"), 2) << written;
  EXPECT_EQ(Occurrences(written, "out of memory"), 1) << written;
}

TEST(FailureLog, DroppedExceptionsOfAHandlerAreNamedOnce) {
  // Stands in for an event handler that swallows every exception and reports it under the
  // handler's name.
  const auto dropInHandler = [](auto&& raise) {
    try {
      raise();
    } catch (...) {
      graph::ReportDroppedException("TestHandler");
    }
  };
  testing::internal::CaptureStderr();
  for (int repeat = 0; repeat < 3; ++repeat) {
    dropInHandler([] { throw std::runtime_error("lane index out of range"); });
    dropInHandler([] { throw 42; });
  }
  const std::string written = testing::internal::GetCapturedStderr();
  // Six dropped exceptions in three rounds yield two lines: one with the standard exception's text
  // and one calling the int not a standard one.
  EXPECT_EQ(Occurrences(written, "TestHandler"), 2) << written;
  EXPECT_EQ(Occurrences(written, "lane index out of range"), 1) << written;
  EXPECT_EQ(Occurrences(written, "not a standard one"), 1) << written;
}

}  // namespace
}  // namespace zentova::graph::render
