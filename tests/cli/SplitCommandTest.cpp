// zentova-cli split, run as a user runs it, with the real cutter and with one that fails.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ScopedEnv.h"
#include "TestMedia.h"

namespace zentova::testing {
namespace {
namespace fs = std::filesystem;

ProcessResult Cli(std::vector<std::string> args) {
  args.insert(args.begin(), (BinDir() / "zentova-cli").string());
  return Run(args);
}

class CliSplit : public ::testing::Test {
 protected:
  void SetUp() override {
    talk_ = dir_ / "Größe talk #1 (final).m4a";
    fs::copy_file(MakeRecording(StandardSpec("alac", 2, ".m4a")), talk_);
  }
  std::vector<std::string> Files(const fs::path& folder) const {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir_;
  fs::path talk_;
};

TEST_F(CliSplit, SavesEveryLoudStretchAndReportsItAsJson) {
  const fs::path out = dir_ / "out dir";
  const auto r = Cli({"split", "--format", "json", "-o", out.string(), talk_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.standardError;
  const auto json = nlohmann::json::parse(r.standardOutput);
  EXPECT_EQ(json.at("saved"), 3);
  const auto& outputs = json.at("files").at(0).at("outputs");
  ASSERT_EQ(outputs.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    const std::string name = "Größe talk #1 (final) - 00" + std::to_string(k + 1) + ".m4a";
    EXPECT_EQ(outputs[k].at("path"), (out / name).string());
    EXPECT_TRUE(outputs[k].at("ok").get<bool>());
    EXPECT_NEAR(outputs[k].at("start").get<double>(), StandardTones()[k].start - 0.1, 0.002);
    // Each output holds its stretch, whose ends the cutter gets to the millisecond.
    const Pcm pcm = DecodeWithFfmpeg(out / name);
    EXPECT_NEAR(static_cast<double>(pcm.frames()) / 44100, outputs[k].at("duration").get<double>(), 0.001 + 1.0 / 44100);
  }
  EXPECT_EQ(Files(out).size(), 3u);
}

TEST_F(CliSplit, DryRunPlansAndWritesNothing) {
  const fs::path out = dir_ / "planned";
  const auto r = Cli({"split", "--dry-run", "-o", out.string(), talk_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.standardError;
  EXPECT_NE(r.standardOutput.find((out / "Größe talk #1 (final) - 003.m4a").string()), std::string::npos)
      << r.standardOutput;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(CliSplit, AFailingCutterMakesTheExitCodeOne) {
  ScopedEnv mode("ZENTOVA_FAKE_CUTTER_MODE", "fail");
  const fs::path out = dir_ / "out";
  const auto r = Cli({"split", "--format", "json", "--mp4box", (BinDir() / "zentova-fake-cutter").string(), "-o",
                      out.string(), talk_.string()});
  EXPECT_EQ(r.exitCode, 1);
  const auto json = nlohmann::json::parse(r.standardOutput);
  EXPECT_EQ(json.at("saved"), 0);
  for (const auto& o : json["files"][0]["outputs"]) {
    EXPECT_FALSE(o.at("ok").get<bool>());
    EXPECT_NE(o.at("error").get<std::string>().find("not what it should be"), std::string::npos);
  }
  EXPECT_TRUE(Files(out).empty());
}

TEST_F(CliSplit, BadFilesAreReportedAndTheRestIsDone) {
  const fs::path out = dir_ / "out";
  WriteFileBytes(dir_ / "noise.m4a", std::vector<std::uint8_t>(2048, 0x77));
  const auto r = Cli({"split", "--format", "json", "-o", out.string(), (dir_ / "noise.m4a").string(), talk_.string()});
  EXPECT_EQ(r.exitCode, 1);
  const auto json = nlohmann::json::parse(r.standardOutput);
  EXPECT_TRUE(json["files"][0].contains("error"));
  EXPECT_EQ(json.at("saved"), 3);
}

TEST_F(CliSplit, ArgumentErrors) {
  EXPECT_EQ(Cli({"split"}).exitCode, 2);
  EXPECT_EQ(Cli({"split", "--format", "csv", talk_.string()}).exitCode, 2);
  EXPECT_EQ(Cli({"split", "--append", "x", talk_.string()}).exitCode, 2);
  const auto missing = Cli({"split", "--mp4box", (dir_ / "nowhere").string(), "-o", (dir_ / "o").string(),
                            talk_.string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.standardError.find("Error: file not found: "), std::string::npos) << missing.standardError;
}

// Ctrl-C during the first file: that file is finished, the others are not started, and no
// half-written output is left.
TEST_F(CliSplit, InterruptStopsAfterTheCurrentFile) {
  ScopedEnv mode("ZENTOVA_FAKE_CUTTER_MODE", "interrupt");
  ScopedEnv real("ZENTOVA_FAKE_CUTTER_REAL", (BinDir() / "GPAC" / "mp4box").string());
  ScopedEnv marker("ZENTOVA_FAKE_CUTTER_MARKER", (dir_ / "interrupted").string());
  const fs::path second = dir_ / "second.m4a";
  fs::copy_file(talk_, second);
  const fs::path out = dir_ / "out";
  const auto r = Cli({"split", "--format", "json", "--mp4box", (BinDir() / "zentova-fake-cutter").string(), "-o",
                      out.string(), talk_.string(), second.string()});
  EXPECT_EQ(r.exitCode, 1);
  const auto json = nlohmann::json::parse(r.standardOutput);
  EXPECT_EQ(json.at("saved"), 3);
  EXPECT_TRUE(json["files"][1]["outputs"].empty());
  const auto names = Files(out);
  ASSERT_EQ(names.size(), 3u);
  for (const auto& name : names) {
    EXPECT_EQ(name.rfind("Größe talk", 0), 0u) << name;
    EXPECT_GT(DecodeWithFfmpeg(out / name).frames(), 0);
  }
}

}  // namespace
}  // namespace zentova::testing
