// zentova-cli scan, run as a user runs it.
#include <cmath>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TalkMedia.h"
#include "TestMedia.h"

namespace zentova::testing {
namespace {

// Runs zentova-cli from the build's binary directory with `args` after the program path, and
// returns its exit code and both outputs.
ProcessResult Cli(std::vector<std::string> args) {
  args.insert(args.begin(), (BinDir() / "zentova-cli").string());
  return Run(args);
}

// Splits text at newlines, keeping empty lines but adding none after a final newline: "a\n\nb\n"
// gives "a", "", "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// There are four operands: a missing file, a file that is not a recording, a directory and a good
// recording. Exit code 1 reports that some file failed, while all four still appear in argument
// order, the first three with an error and no segments.
TEST(CliScan, JsonDescribesEveryFileAndKeepsGoingPastBadOnes) {
  TempDir dir;
  const auto good = MakeRecording(StandardSpec("alac", 2, ".m4a"));
  // The bytes are 3000 copies of one value under an .m4a name, so the extension alone does not
  // make the file readable.
  WriteFileBytes(dir / "garbage.m4a", std::vector<std::uint8_t>(3000, 0x11));
  const auto r = Cli({"scan", "--format", "json", (dir / "missing.m4a").string(), (dir / "garbage.m4a").string(),
                      dir.path().string(), good.string()});
  EXPECT_EQ(r.exitCode, 1);
  const auto json = nlohmann::json::parse(r.standardOutput);
  const auto& files = json.at("files");
  ASSERT_EQ(files.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(files[i].contains("error")) << files[i];
    EXPECT_FALSE(files[i].contains("segments")) << files[i];
  }
  const auto& ok = files[3];
  EXPECT_EQ(ok.at("file"), good.string());
  EXPECT_EQ(ok.at("channels"), 2);
  EXPECT_EQ(ok.at("sample_rate"), 44100);
  EXPECT_DOUBLE_EQ(ok.at("length").get<double>(), 10.0);
  ASSERT_EQ(ok.at("segments").size(), StandardTones().size());
  // Each segment starts 0.1 s before its tone, within 2 ms. This is the offset that the part-rules
  // test below calls the prepend length.
  for (size_t i = 0; i < StandardTones().size(); ++i)
    EXPECT_NEAR(ok["segments"][i]["start"].get<double>(), StandardTones()[i].start - 0.1, 0.002);
  // The reasons reach standard error too, one line per file.
  EXPECT_EQ(Lines(r.standardError).size(), 3u) << r.standardError;
}

TEST(CliScan, TextCsvAndLabelsAgreeWithJson) {
  const auto file = MakeRecording(StandardSpec("aac", 1, ".m4b")).string();
  // This JSON run is the reference that the labels, CSV and text runs are checked against.
  const auto json = nlohmann::json::parse(Cli({"scan", "--format", "json", file}).standardOutput);
  const auto& segments = json["files"][0]["segments"];

  const auto labels = Cli({"scan", "--format", "labels", file});
  ASSERT_EQ(labels.exitCode, 0);
  const auto labelLines = Lines(labels.standardOutput);
  ASSERT_EQ(labelLines.size(), segments.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    double start = 0, end = 0;
    char label[32] = {};
    // A label line is start, tab, end, tab, name. %31s stops the name at 31 characters, leaving
    // room in the 32-byte buffer for its terminator, and all three fields must parse.
    ASSERT_EQ(std::sscanf(labelLines[i].c_str(), "%lf\t%lf\t%31s", &start, &end, label), 3) << labelLines[i];
    EXPECT_NEAR(start, segments[i]["start"].get<double>(), 1e-6);
    // The length is compared at twice the start's tolerance, because it is the difference of two
    // printed numbers.
    EXPECT_NEAR(end - start, segments[i]["duration"].get<double>(), 2e-6);
    // Labels count from one: the first segment is "001", the third "003".
    EXPECT_EQ(std::string(label), "00" + std::to_string(i + 1));
  }

  const auto csv = Lines(Cli({"scan", "--format", "csv", file}).standardOutput);
  // The CSV has one header line and then one line per segment.
  ASSERT_EQ(csv.size(), segments.size() + 1);
  EXPECT_EQ(csv[0], "file,number,start,end,duration");

  const auto text = Cli({"scan", file});
  EXPECT_EQ(text.exitCode, 0);
  // The standard recording has as many stretches as StandardTones has tones, and the text counts
  // three.
  EXPECT_NE(text.standardOutput.find("3 loud stretch(es)"), std::string::npos) << text.standardOutput;
}

TEST(CliScan, ParametersChangeTheResult) {
  const auto file = MakeRecording(StandardSpec("alac", 1, ".m4a")).string();
  // Each call adds the options after --format json, puts the file last, expects exit 0 and returns
  // the first file's segments.
  auto segments = [&](std::vector<std::string> options) {
    std::vector<std::string> args = {"scan", "--format", "json"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(file);
    const auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 0) << r.standardError;
    return nlohmann::json::parse(r.standardOutput)["files"][0]["segments"];
  };
  // The pauses are 1.0 and 1.5 s long: a longer minimum silence joins everything.
  EXPECT_EQ(segments({"--min-silence", "1600"}).size(), 1u);
  // 0 % makes everything loud: one stretch over the whole file.
  const auto all = segments({"--max-volume", "0", "--append", "0", "--prepend", "0"});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_DOUBLE_EQ(all[0]["start"].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(all[0]["duration"].get<double>(), 10.0);
  // Above full scale nothing is loud.
  EXPECT_EQ(segments({"--max-volume", "150"}).size(), 0u);
  // A zero minimum silence splits at every zero crossing of the tones.
  EXPECT_GT(segments({"--min-silence", "0"}).size(), 100u);
}

TEST(CliScan, BadArgumentsExitWithTwo) {
  const auto file = MakeRecording(StandardSpec("alac", 1, ".m4a")).string();
  // Each argument list must exit with 2 and write something to standard error. The list covers a
  // missing file operand, an unknown format, a negative time, a word as a number, an empty list
  // element, a value out of range, text glued to "auto", --target-length values that are not a
  // valid MIN:MAX range, and an unknown command. On failure only the list's size is printed to
  // tell the cases apart.
  for (const auto& args : std::vector<std::vector<std::string>>{{"scan"},
                                                                {"scan", "--format", "xml", file},
                                                                {"scan", "--min-silence", "-5", file},
                                                                {"scan", "--max-volume", "ten", file},
                                                                {"scan", "--max-volume", "5,,10", file},
                                                                {"scan", "--append", "0,4000000", file},
                                                                {"scan", "--max-volume", "auto5", file},
                                                                {"scan", "--target-length", "20", file},
                                                                {"scan", "--target-length", "9:5", file},
                                                                {"scan", "--target-length", "0:0", file},
                                                                {"scan", "--target-length", "1:30:2", file},
                                                                {"scan", "--target-length", "1:75:2:00", file},
                                                                {"scan", "--target-length", "a:b", file},
                                                                {"scan", "--min-length", "-1", file},
                                                                {"frobnicate"}}) {
    const auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 2) << args.size();
    EXPECT_FALSE(r.standardError.empty());
  }
}

// A sweep answers every combination as a scan with those values alone does, in the order of
// the lists with the last one varying fastest; also combinations its index leaves to a decode
// (a minimum silence of 0 ms, a volume of 0 %).
TEST(CliScan, SweepAnswersWhatSeparateScansAnswer) {
  RecordingSpec spec = StandardSpec("aac", 2, ".m4a");
  // The tones differ in length and level, one lasting only 50 ms, so that the 18 combinations
  // below do not all give the same segments.
  spec.tones = {{0.5, 1.5, 0.5, 440}, {1.7, 2.0, 0.08, 300}, {2.4, 3.5, 0.3, 220, 1}, {4.0, 4.05, 0.9, 200},
                {4.6, 6.0, 0.04, 700}, {7.0, 9.9, 0.25, 150}};
  const auto file = MakeRecording(spec).string();
  const std::vector<std::string> minSilence = {"0", "300", "1000"}, maxVolume = {"0", "5", "25"},
                                 append = {"-100", "200"};
  // Builds a comma list: {"0", "300", "1000"} becomes "0,300,1000".
  auto join = [](const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& v : values) text += (text.empty() ? "" : ",") + v;
    return text;
  };
  const auto sweep = Cli({"scan", "--format", "json", "--min-silence", join(minSilence), "--max-volume",
                          join(maxVolume), "--prepend", "50", "--append", join(append), file});
  ASSERT_EQ(sweep.exitCode, 0) << sweep.standardError;
  const auto scans = nlohmann::json::parse(sweep.standardOutput)["files"][0].at("scans");
  // There are 3 × 3 × 2 = 18 scans.
  ASSERT_EQ(scans.size(), minSilence.size() * maxVolume.size() * append.size());
  // k walks the scans in nested-loop order, append varying fastest: scans[0] is 0 ms, 0 %, -100 ms
  // and scans[1] is 0 ms, 0 %, 200 ms.
  std::size_t k = 0;
  for (const std::string& m : minSilence)
    for (const std::string& v : maxVolume)
      for (const std::string& a : append) {
        const auto& scan = scans[k++];
        EXPECT_EQ(scan.at("min_silence_ms"), std::stoi(m));
        EXPECT_EQ(scan.at("max_volume_percent"), std::stoi(v));
        EXPECT_EQ(scan.at("prepend_ms"), 50);
        EXPECT_EQ(scan.at("append_ms"), std::stoi(a));
        // Each combination is rerun alone with the same prepend. Its segments must compare equal
        // as JSON, so every value must match exactly.
        const auto single = Cli({"scan", "--format", "json", "--min-silence", m, "--max-volume", v, "--prepend", "50",
                                 "--append", a, file});
        EXPECT_EQ(scan.at("segments"), nlohmann::json::parse(single.standardOutput)["files"][0].at("segments"))
            << m << " ms, " << v << " %, " << a << " ms";
      }

  // Text: a table row per combination; CSV: the parameters in every row.
  const auto text = Lines(Cli({"scan", "--max-volume", "5,25", "--append", "0,100", file}).standardOutput);
  // Two lines open the table, a title saying "4 scans" and a column header, and then comes one row
  // per combination of 2 volumes × 2 appends.
  ASSERT_EQ(text.size(), 2u + 4u);
  EXPECT_NE(text[0].find("4 scans"), std::string::npos) << text[0];
  EXPECT_NE(text[1].find("stretches"), std::string::npos) << text[1];
  const auto csv = Lines(Cli({"scan", "--format", "csv", "--max-volume", "5,25", file}).standardOutput);
  EXPECT_EQ(csv.at(0), "file,min_silence_ms,max_volume_percent,prepend_ms,append_ms,number,start,end,duration");
  // Labels hold one set of segments only.
  EXPECT_EQ(Cli({"scan", "--format", "labels", "--max-volume", "5,25", file}).exitCode, 2);
}

// Runs scan as JSON with `options` before `file`, expects exit 0, and returns that file's entry.
nlohmann::json ScanJson(std::vector<std::string> options, const std::string& file) {
  std::vector<std::string> args = {"scan", "--format", "json"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(file);
  const auto r = Cli(args);
  EXPECT_EQ(r.exitCode, 0) << r.standardError;
  return nlohmann::json::parse(r.standardOutput)["files"][0];
}

// --max-volume auto: the threshold chosen from the file's levels, said in text and JSON, the
// same as one value of a sweep; and the fallback said where the levels give none.
TEST(CliScan, AutomaticThresholdIsSaid) {
  TalkSpec spec;
  spec.speechPeakDb = -16;
  spec.noiseRmsDb = -60;
  const TalkRecording talk = MakeTalkRecording(spec);
  const std::string file = talk.file.string();
  const auto automatic = ScanJson({"--max-volume", "auto"}, file);
  // With the threshold read from the levels, each paragraph of the talk is one segment.
  EXPECT_EQ(automatic.at("segments").size(), talk.paragraphs.size()) << automatic;
  const double percent = automatic.at("max_volume_percent").get<double>();
  EXPECT_GT(percent, 0);
  EXPECT_LT(percent, 10);
  const auto& chosen = automatic.at("max_volume_auto");
  EXPECT_FALSE(chosen.at("fallback").get<bool>());
  // The chosen threshold lies strictly between the noise floor and the speech level.
  EXPECT_LT(chosen.at("noise_floor_dbfs").get<double>(), chosen.at("threshold_dbfs").get<double>());
  EXPECT_LT(chosen.at("threshold_dbfs").get<double>(), chosen.at("speech_level_dbfs").get<double>());
  // In the sweep "10,auto", the fixed value carries no max_volume_auto. The auto row must equal
  // the standalone automatic run, percent and segments alike.
  const auto sweep = ScanJson({"--max-volume", "10,auto"}, file).at("scans");
  ASSERT_EQ(sweep.size(), 2u);
  EXPECT_FALSE(sweep[0].contains("max_volume_auto"));
  EXPECT_EQ(sweep[0].at("max_volume_percent"), 10);
  EXPECT_EQ(sweep[1].at("max_volume_percent"), automatic.at("max_volume_percent"));
  EXPECT_EQ(sweep[1].at("segments"), automatic.at("segments"));

  const auto text = Cli({"scan", "--max-volume", "auto", file});
  EXPECT_NE(Lines(Cli({"scan", "--max-volume", "auto,5", file}).standardOutput).at(2).find(" % auto"),
            std::string::npos);
  EXPECT_NE(text.standardOutput.find("maximum silence volume "), std::string::npos) << text.standardOutput;
  EXPECT_NE(text.standardOutput.find("(chosen: noise floor "), std::string::npos) << text.standardOutput;

  // One tone from end to end has no quiet mode.
  RecordingSpec tone = StandardSpec("aac", 1, ".m4a");
  tone.tones = {{0, 10, 0.5, 440}};
  const std::string toneFile = MakeRecording(tone).string();
  const auto fallback = ScanJson({"--max-volume", "auto"}, toneFile);
  // The tone gives no threshold, so 10 % is used and a non-empty reason is given.
  EXPECT_EQ(fallback.at("max_volume_percent"), 10);
  EXPECT_TRUE(fallback.at("max_volume_auto").at("fallback").get<bool>());
  EXPECT_FALSE(fallback.at("max_volume_auto").at("reason").get<std::string>().empty());
  EXPECT_NE(Cli({"scan", "--max-volume", "auto", toneFile}).standardOutput.find("10 % (fallback"), std::string::npos);
  // Where standard output is for programs, the threshold goes to standard error.
  const auto labels = Cli({"scan", "--format", "labels", "--max-volume", "auto", toneFile});
  // With labels, standard output holds only the labels, so the threshold note must appear on
  // standard error.
  EXPECT_NE(labels.standardError.find("10 % (fallback"), std::string::npos) << labels.standardError;
}

// --target-length and --min-length reach the scan: parts in range cut at the pauses between the
// paragraphs, the same in seconds and in m:ss; cuts inside a stretch warned about, per part, on
// standard error in text and in the JSON; a least length longer than the file gives one part.
TEST(CliScan, PartRulesAndTheirWarnings) {
  TalkSpec spec;
  spec.noiseRmsDb = -65;
  spec.pauses = {1.3, 0.9, 1.6, 1.1, 1.4};
  const TalkRecording talk = MakeTalkRecording(spec);
  const std::string file = talk.file.string();
  // The length of the second paragraph sets the scale for the ranges below.
  const double paragraph = talk.paragraphs[1].second - talk.paragraphs[1].first;
  // Room for two paragraphs and their pause, not three.
  const double low = std::round(1.5 * paragraph * 1000) / 1000, high = std::round(2.6 * paragraph * 1000) / 1000;
  // std::to_string prints six decimals, so the range reads like "6.300000:10.920000".
  const std::string seconds = std::to_string(low) + ":" + std::to_string(high);
  const auto parts = ScanJson({"--max-volume", "auto", "--target-length", seconds}, file);
  const auto& segments = parts.at("segments");
  ASSERT_GE(segments.size(), 2u) << parts;
  EXPECT_FALSE(parts.contains("warnings")) << parts;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const double start = segments[i].at("start").get<double>(), length = segments[i].at("duration").get<double>();
    // The last part gets whatever remains, so only the earlier parts must fall inside the range.
    if (i + 1 < segments.size()) {
      EXPECT_GE(length, low - 1e-6) << i;
      EXPECT_LE(length, high + 1e-6) << i;
    }
    // Every part begins at a paragraph (less the prepend length).
    EXPECT_TRUE(std::any_of(talk.paragraphs.begin(), talk.paragraphs.end(),
                            [&](const auto& p) { return std::abs(p.first - 0.1 - start) < 0.02; }))
        << start;
  }
  // Converts seconds to m:ss.sss, so 70.5 becomes "1:10.500". %06.3f pads the seconds to two whole
  // digits, so 5.25 becomes "05.250".
  auto minutes = [](double s) {
    const int whole = static_cast<int>(s / 60);
    char text[32];
    std::snprintf(text, sizeof text, "%d:%06.3f", whole, s - whole * 60);
    return std::string(text);
  };
  // The same range in minutes and seconds must cut the same segments.
  const auto same = ScanJson({"--max-volume", "auto", "--target-length", minutes(low) + ":" + minutes(high)}, file);
  EXPECT_EQ(same.at("segments"), segments);

  // Parts shorter than a paragraph must be cut inside the paragraphs.
  const std::string tooShort = "1:" + std::to_string(paragraph / 2);
  const auto cut = ScanJson({"--max-volume", "auto", "--target-length", tooShort}, file);
  ASSERT_TRUE(cut.contains("warnings")) << cut;
  // Each warning names a part from 1 to the number of segments and says it cut at the quietest
  // point.
  for (const auto& w : cut.at("warnings")) {
    EXPECT_GE(w.at("part").get<std::size_t>(), 1u);
    EXPECT_LE(w.at("part").get<std::size_t>(), cut.at("segments").size());
    EXPECT_NE(w.at("text").get<std::string>().find("quietest"), std::string::npos) << w;
  }
  const auto text = Cli({"scan", "--max-volume", "auto", "--target-length", tooShort, file});
  // In text mode each warning is one line on standard error, in the form "…: part N: cut inside".
  EXPECT_EQ(Lines(text.standardError).size(), cut.at("warnings").size()) << text.standardError;
  EXPECT_NE(text.standardError.find(": part " + std::to_string(cut["warnings"][0]["part"].get<int>()) + ": cut inside"),
            std::string::npos)
      << text.standardError;

  // No crumbs: every part at least as long as asked, and a file shorter than that is one part.
  const auto joined = ScanJson({"--max-volume", "auto", "--min-length", std::to_string(int(high * 1000))}, file);
  ASSERT_GE(joined.at("segments").size(), 2u);
  for (const auto& s : joined.at("segments")) EXPECT_GE(s.at("duration").get<double>(), high - 1e-6) << s;
  // 3600000 ms is one hour, longer than the recording, so the whole file stays one part.
  const auto whole = ScanJson({"--max-volume", "auto", "--min-length", "3600000"}, file);
  EXPECT_EQ(whole.at("segments").size(), 1u);
}

// --jobs N prints what --jobs 1 prints, files in the order of the arguments.
TEST(CliScan, JobsPrintWhatOneThreadPrints) {
  TempDir dir;
  WriteFileBytes(dir / "garbage.m4a", std::vector<std::uint8_t>(3000, 0x11));
  // The unreadable file among good ones makes both runs exit 1, so failures must also be reported
  // the same way and in the same place.
  const std::vector<std::string> files = {MakeRecording(StandardSpec("alac", 2, ".m4a")).string(),
                                          (dir / "garbage.m4a").string(),
                                          MakeRecording(StandardSpec("aac", 1, ".m4b")).string(),
                                          MakeRecording(StandardSpec("alac", 6, ".m4b")).string()};
  for (const char* format : {"json", "text", "labels"}) {
    // Index 4 is the value after --jobs, so copying and then replacing it gives the same command
    // with 3 threads.
    std::vector<std::string> one = {"scan", "--format", format, "--jobs", "1"}, three = one;
    three[4] = "3";
    one.insert(one.end(), files.begin(), files.end());
    three.insert(three.end(), files.begin(), files.end());
    const auto a = Cli(one), b = Cli(three);
    EXPECT_EQ(a.exitCode, 1);
    EXPECT_EQ(b.exitCode, 1);
    EXPECT_EQ(b.standardOutput, a.standardOutput) << format;
    // Standard error must match too, so the error lines come out in argument order even when the
    // files are scanned in parallel.
    EXPECT_EQ(b.standardError, a.standardError) << format;
  }
}

}  // namespace
}  // namespace zentova::testing
