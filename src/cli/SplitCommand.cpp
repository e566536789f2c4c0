// zentova-cli split: scans files and saves every loud stretch as an MP4 file of its own,
// with the source's tags, through the same batch core as the desktop program.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/Command.h"
#include "cli/ScanOptions.h"
#include "cli/ScanReports.h"
#include "cli/SegmentLists.h"
#include "mp4cut/Batch.h"
#include "mp4cut/ProgramFiles.h"

namespace zentova::cli {
namespace {
namespace fs = std::filesystem;

volatile std::sig_atomic_t g_interrupted = 0;
struct sigaction g_previousInterrupt {};

extern "C" void OnInterrupt(int) {
  g_interrupted = 1;
  // A second Ctrl-C goes to the handler that was there before: it removes the temporary files
  // of the saves in progress and ends the program (mp4tag/TempFiles.h); a cut in progress
  // still either finishes or leaves nothing, as the cutter writes under a temporary name.
  ::sigaction(SIGINT, &g_previousInterrupt, nullptr);
}

// Installs the Ctrl-C handler for the lifetime of the object.
class InterruptGuard {
 public:
  InterruptGuard() {
    g_interrupted = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &g_previousInterrupt);
  }
  ~InterruptGuard() { ::sigaction(SIGINT, &g_previousInterrupt, nullptr); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};


// Reports files as they finish, in the order they were given: in text, a line per output as
// it is done; in JSON, the files' objects one after the other, so that nothing of a file is
// kept once it has been printed.
class CliBatchHost : public TBatchHost {
 public:
  CliBatchHost(std::vector<std::string> files, ScanOptions options, std::string folder, fs::path cutter, bool dryRun,
               bool json, int jobs)
      : files_(std::move(files)),
        options_(options),
        folder_(std::move(folder)),
        cutter_(std::move(cutter)),
        dryRun_(dryRun),
        json_(json),
        jobs_(jobs),
        progress_(StderrIsTerminal()) {}

  std::string OutputFolder() override { return folder_; }
  std::vector<fs::path> SelectedCutters() override { return {cutter_}; }
  TScanParameters ScanParameters() override { return options_.Parameters(); }
  int Threads() override { return jobs_; }
  std::optional<fs::path> BatchFile(std::size_t index) override {
    if (index >= files_.size()) return std::nullopt;
    return fs::path(files_[index]);
  }
  // --segments: the list's segments in place of a scan.
  void SetListedSources(std::vector<ListedSource> listed) { listed_ = std::move(listed); }
  // --by-chapters: each file's chapters in place of a scan, read when the batch comes to it.
  void SetByChapters() { byChapters_ = true; }
  std::optional<TAudioSegments> GivenSegments(std::size_t index, TScanFileInfo& info) override {
    if (byChapters_) {
      if (listed_.size() <= index) listed_.resize(index + 1);
      std::string note;
      listed_[index] = SourceFromChapters(files_[index], note);
      if (!note.empty()) {
        progress_.Finish();
        std::cerr << "zentova-cli: " << files_[index] << ": note: " << note << "\n";
      }
    }
    if (index >= listed_.size()) return std::nullopt;
    info = listed_[index].info;
    return ToAudioSegments(listed_[index].entries);
  }
  std::vector<TPartText> GivenSegmentTexts(std::size_t index) override {
    std::vector<TPartText> texts;
    if (index < listed_.size())
      for (const TSegmentListEntry& e : listed_[index].entries) texts.push_back({e.Label, e.Performer});
    return texts;
  }
  void SetPartTags(TPartTagOptions tags) { partTags_ = std::move(tags); }
  TPartTagOptions PartTags() override { return partTags_; }
  void BeginBatchFile(std::size_t index) override {
    current_ = index;
    phase_ = jobs_ > 1 ? "" : " scan";
  }
  // The scan opened the file: the only place that learns why it could not.
  void BatchFileScanned(std::size_t index, const TAudioSegments&, const TScanFileInfo& info) override {
    phase_ = jobs_ > 1 ? "" : dryRun_ ? " plan" : " cut";
    std::error_code ec;
    if (fs::is_directory(files_[index], ec)) {
      fileError_ = "is a folder, not a file";
    } else if (!info.opened) {
      fileError_ = info.error;
    }
    if (!fileError_.empty()) {
      ++problems_;
      progress_.Finish();
      std::cerr << "zentova-cli: " << files_[index] << ": " << fileError_ << "\n";
    }
  }
  // The threshold chosen and the warnings on parts: on standard error beside the outputs, or in
  // the file's JSON object.
  void BatchFileReport(std::size_t index, const TScanReport& report) override {
    if (json_) {
      fileReport_ = nlohmann::json::object();
      AddReportJson(fileReport_, report);
      return;
    }
    progress_.Finish();
    if (const std::string threshold = DescribeThreshold(report); !threshold.empty())
      std::cerr << "zentova-cli: " << files_[index] << ": " << threshold << "\n";
    WarnAboutParts(files_[index], report);
  }
  void SetCurrentProgress(int position, int maximum) override {
    if (maximum <= 0) return;
    const std::string name = fs::path(files_[current_]).filename().string();
    const bool counting = !phase_.empty() && phase_ != " scan";
    progress_.Show("file " + std::to_string(current_ + 1) + "/" + std::to_string(files_.size()) + " " + name + phase_ +
                       (counting ? " " + std::to_string(position) + "/" + std::to_string(maximum) : ""),
                   position * 100 / maximum);
  }
  void SetBatchProgress(int, int) override {}
  void ProcessMessages() override {}
  bool AbortRequested() override { return g_interrupted != 0; }
  void ClearAbort() override { g_interrupted = 0; }
  bool DryRun() override { return dryRun_; }

  void OutputFinished(const TOutputReport& report) override {
    if (report.ok) ++saved_;
    if (!report.ok || !report.error.empty()) ++problems_;
    if (json_) {
      nlohmann::json out{{"path", report.output.string()}, {"start", report.start}, {"duration", report.duration},
                         {"ok", report.ok}};
      if (!report.error.empty()) out["error"] = report.error;
      outputs_.push_back(std::move(out));
      return;
    }
    progress_.Finish();
    if (dryRun_) {
      std::cout << report.output.string() << "\tstart " << FormatFixed(report.start) << "\tduration "
                << FormatFixed(report.duration) << "\n";
    } else if (report.ok) {
      std::cout << "saved " << report.output.string() << " (" << FormatFixed(report.start) << " s + "
                << FormatFixed(report.duration) << " s)";
      if (!report.error.empty()) std::cout << " — warning: " << report.error;
      std::cout << "\n";
    } else {
      std::cout << "FAILED " << report.output.string() << ": " << report.error << "\n";
    }
    std::cout.flush();
  }
  void BatchFileFinished(std::size_t index) override { PrintFile(index); }

  void ShowInformation(const std::string& text) override {
    progress_.Finish();
    if (!json_) std::cerr << text << "\n";
  }
  void ShowError(const std::string& text) override {
    progress_.Finish();
    std::cerr << "zentova-cli: " << text << "\n";
  }

  int Saved() const { return saved_; }
  bool AnyProblem() const { return problems_ > 0; }

  // Ends the JSON report: the file in hand when the batch stopped, and the files it did not
  // reach (with no outputs).
  void FinishJson() {
    if (!json_) return;
    while (printed_ < files_.size()) PrintFile(printed_);
    if (printed_ == 0) std::cout << "{\"files\":[";
    std::cout << "],\"saved\":" << saved_ << "}\n";
    std::cout.flush();
  }

 private:
  void PrintFile(std::size_t index) {
    if (json_) {
      nlohmann::json f{{"file", files_[index]}, {"outputs", std::move(outputs_)}};
      if (!fileError_.empty()) f["error"] = fileError_;
      f.update(fileReport_);
      std::cout << (printed_ == 0 ? "{\"files\":[" : ",") << f.dump();
    }
    outputs_ = nlohmann::json::array();
    fileReport_ = nlohmann::json::object();
    fileError_.clear();
    printed_ = index + 1;
  }

  std::vector<std::string> files_;
  ScanOptions options_;
  std::string folder_;
  fs::path cutter_;
  bool dryRun_;
  bool json_;
  int jobs_;
  ProgressLine progress_;
  std::vector<ListedSource> listed_;
  bool byChapters_ = false;
  TPartTagOptions partTags_;
  std::size_t current_ = 0;
  std::string phase_;
  // The file being reported: its outputs (JSON) and why it could not be read.
  nlohmann::json outputs_ = nlohmann::json::array();
  std::string fileError_;
  nlohmann::json fileReport_ = nlohmann::json::object();
  std::size_t printed_ = 0;  // files reported in full
  int saved_ = 0;
  int problems_ = 0;
};

CommandRunner AddSplitCommand(CLI::App& app) {
  struct State {
    ScanOptions options;
    std::string outputFolder = ".";
    std::string cutter;
    bool dryRun = false;
    std::string format = "text";
    std::string segments;
    TPartTagOptions partTags;
    bool byChapters = false;
    int jobs = 1;
    std::vector<std::string> files;
  };
  auto state = std::make_shared<State>();
  AddScanOptions(app, state->options);
  AddJobsOption(app, state->jobs);
  app.add_option("-o,--output-folder", state->outputFolder, "Folder for the outputs (created when missing)")
      ->capture_default_str();
  app.add_option("--mp4box", state->cutter,
                 "The cutter program (default: GPAC/mp4box beside this program, else the installed one)");
  app.add_flag("--dry-run", state->dryRun, "Print the planned outputs and write nothing");
  app.add_option("--format", state->format, "Output format")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  CLI::Option* byChapters = app.add_flag(
      "--by-chapters", state->byChapters,
      "Cut at the file's chapters instead of scanning: one output per chapter, titled with the chapter's title and "
      "numbered n/N");
  app.add_option("--segments", state->segments,
                 "Cut the segments of this list instead of scanning: a label track, or what scan writes as "
                 "labels, CSV, JSON or a cue sheet (the files it names when no FILE is given)")
      ->excludes(byChapters);
  app.add_flag("--number-tracks", state->partTags.numberTracks,
               "Number the outputs of each file n/N in their track number (trkn)");
  app.add_option_function<std::string>(
         "--titles",
         [state](const std::string& pattern) {
           try {
             TTitlePattern::Parse(pattern);
           } catch (const TTitlePatternError& e) {
             throw CLI::ValidationError("--titles", e.what());
           }
           state->partTags.titlePattern = pattern;
         },
         "Title every output (its ©nam) from PATTERN: {title} is the source's title, {n} and {N} the output's number "
         "and the file's count of outputs, {label} the segment's label or chapter title; {{ and }} are braces")
      ->type_name("PATTERN");
  app.add_option("files", state->files, "MPEG-4 audio files");

  return [state, &app]() {
    std::vector<ListedSource> listed;
    if (!state->segments.empty()) {
      // The whole list is read and checked against the files before anything is cut.
      try {
        listed = SourcesFromSegmentList(state->segments, state->files, true);
      } catch (const std::runtime_error& e) {
        std::cerr << "zentova-cli: " << e.what() << "\n";
        return 2;
      }
      state->files.clear();
      for (const ListedSource& source : listed) state->files.push_back(source.file);
      // A cue sheet's titles and performers go into the tags when numbers or titles are asked for.
      if (!listed.empty() && listed.front().format == TSegmentListFormat::Cue && state->partTags.Any())
        state->partTags.labelsAsTitles = true;
      if (AnyScanOptionGiven(app))
        std::cerr << "zentova-cli: note: the scan options are not used with --segments\n";
    } else if (state->byChapters) {
      if (state->files.empty()) {
        std::cerr << "zentova-cli split: give the files to split at their chapters\n";
        return 2;
      }
      if (AnyScanOptionGiven(app))
        std::cerr << "zentova-cli: note: the scan options are not used with --by-chapters\n";
      state->partTags.numberTracks = true;
      state->partTags.labelsAsTitles = true;
    } else if (state->files.empty()) {
      std::cerr << "zentova-cli split: give the files to split (or a segment list with --segments)\n";
      return 2;
    } else {
      WarnAboutScanOptions(state->options);
    }
    const fs::path cutter = state->cutter.empty() ? DefaultCutterPath() : fs::path(state->cutter);
    CliBatchHost host(state->files, state->options, state->outputFolder, cutter, state->dryRun,
                      state->format == "json", state->jobs);
    host.SetListedSources(std::move(listed));
    host.SetPartTags(state->partTags);
    if (state->byChapters) host.SetByChapters();
    InterruptGuard interrupts;
    int code = 0;
    try {
      const TBatchOutcome outcome = ProcessTheBatchList(host, state->files.size());
      if (outcome.aborted) code = 1;
    } catch (const std::exception& e) {
      std::cerr << "zentova-cli: " << e.what() << "\n";
      code = 1;
    }
    if (state->format == "json") host.FinishJson();
    else if (!state->dryRun) std::cerr << ProcessingFinishedText(host.Saved()) << "\n";
    if (host.AnyProblem()) code = 1;
    return code;
  };
}

CommandRegistration registration{"split", "Save every loud stretch of MPEG-4 audio files as a file of its own",
                                 AddSplitCommand};

}  // namespace
}  // namespace zentova::cli
