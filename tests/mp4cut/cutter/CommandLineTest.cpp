// The command lines the cutter accepts and the ones it refuses, and its reading of seconds.
#include <gtest/gtest.h>

#include "mp4cut/cutter/CommandLine.h"

namespace zentova::cutter {
namespace {

// Takes the vector by value so that the brace lists in the tests can be passed directly. Refused
// forms surface as UsageError thrown by ParseCommandLine.
Command Parse(std::vector<std::string_view> args) { return ParseCommandLine(args); }

// One accepted argument list with the kind, verbosity, inputs and output it must parse into.
// Inputs and output are compared as strings, so the table needs no path objects.
struct Accepted {
  std::vector<std::string_view> args;
  Command::Kind kind;
  bool verbose;
  std::vector<std::string> inputs;
  std::string output;
};

class AcceptedCommandLine : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedCommandLine, ParsesIntoItsParts) {
  const Accepted& c = GetParam();
  const Command command = Parse(c.args);
  EXPECT_EQ(command.kind, c.kind);
  EXPECT_EQ(command.verbose, c.verbose);
  std::vector<std::string> inputs;
  for (const auto& p : command.inputs) inputs.push_back(p.string());
  EXPECT_EQ(inputs, c.inputs);
  EXPECT_EQ(command.output.string(), c.output);
}

using K = Command::Kind;
// Placement is positional. After -splitx come the range, an optional -v, the input, then -out and
// the output; with -cat, each -cat takes the next word as an input and the last word is the
// output. In {"-splitx","1:2","-v","-out","-x.m4a"}, "-v" must be the input because -out follows
// it at once, so verbose stays false.
INSTANTIATE_TEST_SUITE_P(
    Forms, AcceptedCommandLine,
    ::testing::Values(
        // What the caller builds.
        Accepted{{"-splitx", "1.000:2.000", "-v", "in.m4a", "-out", "out.m4a"}, K::kSplit, true, {"in.m4a"}, "out.m4a"},
        Accepted{{"-splitx", "1:2", "in.m4a", "-out", "out.m4a"}, K::kSplit, false, {"in.m4a"}, "out.m4a"},
        Accepted{{"-v", "-splitx", "1:2", "in.m4a", "-out", "out.m4a"}, K::kSplit, true, {"in.m4a"}, "out.m4a"},
        // Paths that look like options stand where the form puts them.
        Accepted{{"-splitx", "1:2", "-v", "-out", "-out", "-v"}, K::kSplit, true, {"-out"}, "-v"},
        Accepted{{"-splitx", "1:2", "-v", "-out", "-x.m4a"}, K::kSplit, false, {"-v"}, "-x.m4a"},
        Accepted{{"-cat", "a.m4a", "-cat", "b.m4a", "o.m4a"}, K::kConcatenate, false, {"a.m4a", "b.m4a"}, "o.m4a"},
        Accepted{{"-cat", "a", "-cat", "b", "-v", "o"}, K::kConcatenate, true, {"a", "b"}, "o"},
        Accepted{{"-cat", "-cat", "-cat", "-v", "-cat"}, K::kConcatenate, false, {"-cat", "-v"}, "-cat"},
        Accepted{{"-cat", "a", "-cat", "b", "-cat", "c", "o"}, K::kConcatenate, false, {"a", "b", "c"}, "o"},
        Accepted{{"-h"}, K::kHelp, false, {}, ""}, Accepted{{"--help"}, K::kHelp, false, {}, ""},
        Accepted{{"--version"}, K::kVersion, false, {}, ""}));

// The range must arrive as exact nanoseconds: 1234.56789 s is 1234567890000 ns and 1234.568 s is
// 1234568000000 ns. Rounding of the low digits in the fractional part would break the equality.
TEST(CommandLine, KeepsTheRangeExactly) {
  const Command command = Parse({"-splitx", "1234.56789:1234.568", "a", "-out", "b"});
  EXPECT_EQ(command.start, 1'234'567'890'000);
  EXPECT_EQ(command.end, 1'234'568'000'000);
}

// -splits: a range or output the one-range form would refuse makes that range fail, not the
// command line.
TEST(CommandLine, TakesManyRangesEachWithItsOwnOutput) {
  // Trace: "-v" sets verbose, "-splits" picks the form and "-out" is the input. The rest pair up
  // as range and output: "1:2.5"→"-v" is accepted; "2:1"→"b" is refused as reversed; "3:4"→"" is
  // refused for its empty output; "x"→"c" is refused as not START:END; "0:1"→"-splits" is
  // accepted. That makes five ranges, three of them refused, while the command line as a whole
  // still parses.
  const Command command = Parse({"-v", "-splits", "-out", "1:2.5", "-v", "2:1", "b", "3:4", "", "x", "c", "0:1", "-splits"});
  EXPECT_EQ(command.kind, Command::Kind::kSplitMany);
  EXPECT_TRUE(command.verbose);
  ASSERT_EQ(command.inputs.size(), 1u);
  EXPECT_EQ(command.inputs[0], "-out");
  ASSERT_EQ(command.ranges.size(), 5u);
  EXPECT_EQ(command.ranges[0].start, 1'000'000'000);
  EXPECT_EQ(command.ranges[0].end, 2'500'000'000);
  EXPECT_EQ(command.ranges[0].output, "-v");
  EXPECT_EQ(command.ranges[0].refused, "");
  EXPECT_NE(command.ranges[1].refused.find("not after its start"), std::string::npos);
  EXPECT_NE(command.ranges[2].refused.find("output path is empty"), std::string::npos);
  EXPECT_NE(command.ranges[3].refused.find("START:END"), std::string::npos);
  EXPECT_EQ(command.ranges[4].output, "-splits");
  EXPECT_EQ(command.ranges[4].refused, "");
}

// Each argument list must raise UsageError. The lists cover missing parts, extra words, a
// misspelled -out, a comma, reversed, equal, dashed and three-part range, empty paths, -splits
// without ranges, with a range lacking its output or with an empty input, -cat with one input or a
// missing or extra output, an unknown option, and --help followed by a word.
class RefusedCommandLine : public ::testing::TestWithParam<std::vector<std::string_view>> {};

TEST_P(RefusedCommandLine, IsAUsageError) {
  EXPECT_THROW(Parse(GetParam()), UsageError);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RefusedCommandLine,
    ::testing::Values(std::vector<std::string_view>{}, std::vector<std::string_view>{"-v"},
                      std::vector<std::string_view>{"in.m4a"}, std::vector<std::string_view>{"-splitx"},
                      std::vector<std::string_view>{"-splitx", "1:2"},
                      std::vector<std::string_view>{"-splitx", "1:2", "in", "out"},
                      std::vector<std::string_view>{"-splitx", "1:2", "in", "-o", "out"},
                      std::vector<std::string_view>{"-splitx", "1:2", "-v", "in", "-out", "out", "extra"},
                      std::vector<std::string_view>{"-splitx", "1,5:2", "in", "-out", "out"},
                      std::vector<std::string_view>{"-splitx", "2:1", "in", "-out", "out"},
                      std::vector<std::string_view>{"-splitx", "2:2", "in", "-out", "out"},
                      std::vector<std::string_view>{"-splitx", "1-2", "in", "-out", "out"},
                      std::vector<std::string_view>{"-splitx", "1:2:3", "in", "-out", "out"},
                      std::vector<std::string_view>{"-splitx", "1:2", "", "-out", "out"},
                      std::vector<std::string_view>{"-splitx", "1:2", "in", "-out", ""},
                      std::vector<std::string_view>{"-splits"}, std::vector<std::string_view>{"-splits", "in"},
                      std::vector<std::string_view>{"-splits", "in", "1:2"},
                      std::vector<std::string_view>{"-splits", "in", "1:2", "o", "2:3"},
                      std::vector<std::string_view>{"-splits", "", "1:2", "o"},
                      std::vector<std::string_view>{"-cat", "a", "o"},
                      std::vector<std::string_view>{"-cat", "a", "-cat", "b"},
                      std::vector<std::string_view>{"-cat", "a", "-cat", "b", "o", "p"},
                      std::vector<std::string_view>{"-add", "a", "o"}, std::vector<std::string_view>{"--help", "x"}));

// A text to read and its expected nanoseconds, or nullopt where the text must be refused.
struct Seconds {
  const char* text;
  std::optional<Nanoseconds> value;
};

class SecondsText : public ::testing::TestWithParam<Seconds> {};

TEST_P(SecondsText, ReadsAsExactNanoseconds) { EXPECT_EQ(ParseSeconds(GetParam().text), GetParam().value); }

// Rounding is to the nearest nanosecond. "0.0000000014" is 1.4 ns and gives 1; "0.0000000015" is
// 1.5 ns and gives 2; "3600.1234567891" keeps nine fractional digits once the tenth is rounded
// off. Only digits with at most one point are read, and the point may lead or trail. Signs,
// commas, exponents, inf, nan, leading spaces, a lone point and 1e20 s, whose nanoseconds
// overflow, all give nullopt.
INSTANTIATE_TEST_SUITE_P(
    Texts, SecondsText,
    ::testing::Values(Seconds{"12", 12'000'000'000}, Seconds{"12.500", 12'500'000'000}, Seconds{".5", 500'000'000},
                      Seconds{"0012.", 12'000'000'000}, Seconds{"0.000000001", 1}, Seconds{"0.0000000014", 1},
                      Seconds{"0.0000000015", 2}, Seconds{"3600.1234567891", 3'600'123'456'789},
                      Seconds{"", std::nullopt}, Seconds{".", std::nullopt}, Seconds{"-1", std::nullopt},
                      Seconds{"+1", std::nullopt}, Seconds{"1,5", std::nullopt}, Seconds{"1e3", std::nullopt},
                      Seconds{"inf", std::nullopt}, Seconds{"nan", std::nullopt}, Seconds{" 1", std::nullopt},
                      Seconds{"99999999999999999999", std::nullopt}));

}  // namespace
}  // namespace zentova::cutter
