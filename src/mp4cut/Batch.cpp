#include "mp4cut/Batch.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "analysis/Workers.h"
#include "mp4tag/MP4Tag.h"

namespace zentova {
namespace fs = std::filesystem;

const char* const kNoSegmentsText = "There are no segments specified.";
const char* const kNoInputFilesText = "Please add input files to the batch list first.";
const char* const kBatchFinishedText = "Batch processing finished.";
const char* const kBatchAbortedText = "Batch processing aborted by user.";

std::string ProcessingFinishedText(int saved) {
  return "Processing finished, " + std::to_string(saved) + " cut(s) saved.";
}

std::string FileNameWithoutExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::string ZeroFillNumber(long long n, int width) {
  std::string text = std::to_string(n);
  if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
  return text;
}

TScanParameters ScanParametersFromUserUnits(int minSilenceMs, double maxVolumePercent, int prependMs, int appendMs) {
  TScanParameters p;
  p.MinSilenceLength = minSilenceMs / 1000.0;
  p.Threshold = maxVolumePercent / 100.0;
  p.PrependLength = prependMs / 1000.0;
  p.AppendLength = appendMs / 1000.0;
  return p;
}

fs::path OutputFileNameFor(const std::string& outputFolder, const fs::path& source, long long number) {
  std::string folder = outputFolder;
  if (folder.empty() || folder.back() != '/') folder += '/';
  const std::string sourceText = source.string();
  const std::string name = source.filename().string();
  const std::size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  return fs::path(folder + FileNameWithoutExtension(sourceText) + " - " + ZeroFillNumber(number, 3) + extension);
}

namespace {

// The files an output must never replace, by identity (device and inode), so that another
// spelling of the same path or a link to it is caught too.
class SourceGuard {
 public:
  explicit SourceGuard(const std::vector<fs::path>& sources) {
    for (const fs::path& s : sources) Add(s);
  }
  void Add(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) ids_.insert({st.st_dev, st.st_ino});
  }
  bool Protects(const fs::path& p) const {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && ids_.count({st.st_dev, st.st_ino}) > 0;
  }

 private:
  std::set<std::pair<dev_t, ino_t>> ids_;
};

}  // namespace

namespace {

// What one file of a batch needs from the host, read on the calling thread before it starts.
struct FileJob {
  std::size_t index = 0;
  fs::path file;
  TScanParameters parameters;
  std::string outputFolder;
  std::vector<fs::path> cutters;
  bool dryRun = false;
  // Segments decided beforehand (a segment list), cut instead of scanning, and what is known
  // of the file.
  std::optional<TAudioSegments> given;
  std::vector<TPartText> givenTexts;
  TScanFileInfo givenInfo;
  // The tags every output gets on top of the source's.
  TPartTagOptions partTags;
  TTitlePattern titlePattern;
};

FileJob JobFromHost(TBatchHost& host, std::size_t index, fs::path file) {
  FileJob job;
  job.index = index;
  job.file = std::move(file);
  job.outputFolder = host.OutputFolder();
  job.cutters = host.SelectedCutters();
  job.dryRun = host.DryRun();
  job.partTags = host.PartTags();
  try {
    job.titlePattern = TTitlePattern::Parse(job.partTags.titlePattern);
  } catch (const TTitlePatternError& e) {
    throw EMP4CutError("Error: title pattern \"" + job.partTags.titlePattern + "\": " + e.what());
  }
  return job;
}

TCutSource& PreparedSource(std::optional<TCutSource>& source, const FileJob& job, const fs::path& cutter,
                           double playtime);

// The tags of output `number` (1-based) of `total` of a job, from its source's (read then, when
// the job asks for tags of its own).
TTagChanges OutputTagChanges(const FileJob& job, std::optional<TCutSource>& source, const fs::path& cutter,
                             double playtime, const TAudioSegmentClass& segment, int number, int total) {
  if (!job.partTags.Any()) return {};
  return PartTagChanges(job.partTags, job.titlePattern, PreparedSource(source, job, cutter, playtime).Tag().GetText("©nam"),
                        {segment.Label, segment.Performer}, number, total);
}

// Where the work on one file reports to: the host itself when it runs on the calling thread,
// or a record that the calling thread hands to the host later.
class FileEvents {
 public:
  virtual ~FileEvents() = default;
  // `report` is null for given segments.
  virtual void Scanned(const TAudioSegments& segments, const TScanFileInfo& info, const TScanReport* report) = 0;
  virtual void Progress(int position, int maximum) = 0;
  // One output is done: written, failed or planned.
  virtual void Output(TOutputReport report, int position, int maximum) = 0;
};

class HostEvents final : public FileEvents {
 public:
  HostEvents(TBatchHost& host, std::size_t index) : host_(host), index_(index) {}
  void Scanned(const TAudioSegments& segments, const TScanFileInfo& info, const TScanReport* report) override {
    host_.BatchFileScanned(index_, segments, info);
    if (report) host_.BatchFileReport(index_, *report);
  }
  void Progress(int position, int maximum) override { host_.SetCurrentProgress(position, maximum); }
  void Output(TOutputReport report, int position, int maximum) override {
    host_.OutputFinished(report);
    host_.SetCurrentProgress(position, maximum);
    host_.ProcessMessages();
  }

 private:
  TBatchHost& host_;
  std::size_t index_;
};

// The report of output `number` (1-based) of a job, before it is cut.
TOutputReport PlannedOutput(const FileJob& job, const TAudioSegmentClass& segment, int number) {
  TOutputReport report;
  report.fileIndex = job.index;
  report.source = job.file;
  report.output = OutputFileNameFor(job.outputFolder, job.file, number);
  report.number = number;
  report.start = segment.StartPosition;
  report.duration = segment.Duration;
  return report;
}

std::string ProtectedOutputError(const fs::path& output) {
  return "not written: " + output.string() + " is a source file of this run";
}

// The source of a job's cuts, prepared at the first cut: the faults that make every cut
// impossible are raised then, in the order a single cut meets them.
TCutSource& PreparedSource(std::optional<TCutSource>& source, const FileJob& job, const fs::path& cutter,
                           double playtime) {
  if (!source) {
    std::error_code ec;
    if (!fs::is_regular_file(cutter, ec)) throw EMP4CutError("Error: file not found: " + cutter.string());
    source.emplace(job.file, playtime);
  }
  return *source;
}

// Cuts the segments with runs of our cutter that take many ranges each, reporting every output
// as the cutter finishes it. A run ends where its bounds are reached and before an output that
// may not be written, so that the outputs are reported in their order.
int CutFileSegmentsInRuns(const FileJob& job, const TAudioSegmentList& segments, double playtime,
                          const SourceGuard& guard, FileEvents& events) {
  const fs::path& cutter = job.cutters.front();
  const int total = static_cast<int>(segments.size());
  std::optional<TCutSource> source;
  int saved = 0;
  std::vector<TRangeCut> run;
  std::size_t runBytes = 0;
  int firstInRun = 1;
  auto cutRun = [&] {
    if (run.empty()) return;
    CutMP4Segments(PreparedSource(source, job, cutter, playtime), run, cutter,
                   [&](std::size_t index, bool ok, TCutReport& cut) {
                     const int number = firstInRun + static_cast<int>(index);
                     TOutputReport report = PlannedOutput(job, *segments[static_cast<std::size_t>(number - 1)], number);
                     report.ok = ok;
                     report.cut = std::move(cut);
                     report.error = ok ? report.cut.tagError : report.cut.cutterError;
                     if (ok) ++saved;
                     events.Output(std::move(report), number, total);
                   });
    run.clear();
    runBytes = 0;
  };
  for (int k = 1; k <= total; ++k) {
    const TAudioSegmentClass& segment = *segments[static_cast<std::size_t>(k - 1)];
    const fs::path output = OutputFileNameFor(job.outputFolder, job.file, k);
    if (guard.Protects(output)) {
      cutRun();
      TOutputReport report = PlannedOutput(job, segment, k);
      report.error = ProtectedOutputError(output);
      events.Output(std::move(report), k, total);
      continue;
    }
    TRangeCut range{segment.StartPosition, segment.StartPosition + segment.Duration, output,
                    OutputTagChanges(job, source, cutter, playtime, segment, k, total)};
    if (!run.empty() && (run.size() == kMaxRangesPerCutterRun ||
                         runBytes + ArgumentBytes(range) > kMaxArgumentBytesPerCutterRun))
      cutRun();
    if (run.empty()) firstInRun = k;
    runBytes += ArgumentBytes(range);
    run.push_back(std::move(range));
  }
  cutRun();
  return saved;
}

// Cuts the segments of a file for a job; `playtime` is the source's when the caller knows it.
// Our own cutter takes many segments in each run; any other program is run once per segment.
int CutFileSegments(const FileJob& job, const TAudioSegmentList& segments, double playtime,
                    const std::vector<fs::path>& otherSources, FileEvents& events) {
  if (segments.empty()) return 0;
  if (!job.dryRun) {
    std::error_code ec;
    fs::create_directories(job.outputFolder, ec);  // a failure shows in the cuts that follow
  }
  SourceGuard guard(otherSources);
  guard.Add(job.file);

  const int total = static_cast<int>(segments.size());
  events.Progress(0, total);
  if (!job.dryRun && job.cutters.size() == 1 && IsOurCutter(job.cutters.front()))
    return CutFileSegmentsInRuns(job, segments, playtime, guard, events);

  std::optional<TCutSource> source;  // read at the first cut, for all of them
  int saved = 0;
  for (int k = 1; k <= total; ++k) {
    const TAudioSegmentClass& segment = *segments[static_cast<std::size_t>(k - 1)];
    TOutputReport report = PlannedOutput(job, segment, k);
    if (job.dryRun) {
      report.ok = true;
    } else if (guard.Protects(report.output)) {
      report.error = ProtectedOutputError(report.output);
    } else {
      for (const fs::path& cutter : job.cutters) {
        const TTagChanges changes = OutputTagChanges(job, source, cutter, playtime, segment, k, total);
        report.ok = CutMP4Segment(PreparedSource(source, job, cutter, playtime), segment.StartPosition,
                                  segment.StartPosition + segment.Duration, 0, report.output, cutter, &report.cut,
                                  changes);
        report.error = report.ok ? report.cut.tagError : report.cut.cutterError;
      }
    }
    if (report.ok) ++saved;
    events.Output(std::move(report), k, total);
  }
  return saved;
}

// Scans and cuts one file of a batch; extra threads for the scan's lanes come from `lanes`.
int ProcessBatchFile(const FileJob& job, TThreadBudget& lanes, const std::vector<fs::path>& sources,
                     FileEvents& events, const std::function<void()>& beforeCutting = {}) {
  TScanWork work;
  work.threads = &lanes;
  TScanOutcome scan;
  if (job.given) {
    scan.segments = *job.given;
    scan.info = job.givenInfo;
  } else {
    scan = ScanWithParameters(job.file, job.parameters, [&events](int percent) { events.Progress(percent, 100); },
                              work);
  }
  const TAudioSegments& segments = scan.segments;
  const TScanFileInfo& info = scan.info;
  events.Scanned(segments, info, job.given ? nullptr : &scan.report);
  TAudioSegmentList list;
  AudioSegmentsToList(segments, list);
  for (std::size_t k = 0; k < list.size() && k < job.givenTexts.size(); ++k) {
    list[k]->Label = job.givenTexts[k].label;
    list[k]->Performer = job.givenTexts[k].performer;
  }
  if (beforeCutting) beforeCutting();
  return CutFileSegments(job, list, info.length, sources, events);
}

// What a file worked on another thread did, kept for the calling thread to report.
class RecordedEvents final : public FileEvents {
 public:
  void Scanned(const TAudioSegments& segments, const TScanFileInfo& info, const TScanReport* report) override {
    segments_ = segments;
    info_ = info;
    if (report) report_ = *report;
  }
  void Progress(int position, int maximum) override {
    progress_.store(Pack(position, maximum), std::memory_order_relaxed);
  }
  void Output(TOutputReport report, int position, int maximum) override {
    outputs_.push_back(std::move(report));
    Progress(position, maximum);
  }
  // Read by the calling thread while the file is being worked.
  std::pair<int, int> CurrentProgress() const {
    const std::uint64_t packed = progress_.load(std::memory_order_relaxed);
    return {static_cast<int>(packed >> 32), static_cast<int>(packed & 0xffffffffu)};
  }
  // Once the file is done: what the host would have heard had it been worked on the calling thread.
  void Replay(TBatchHost& host, std::size_t index) const {
    HostEvents to(host, index);
    to.Scanned(segments_, info_, report_ ? &*report_ : nullptr);
    if (!outputs_.empty()) to.Progress(0, static_cast<int>(outputs_.size()));
    for (std::size_t k = 0; k < outputs_.size(); ++k)
      to.Output(outputs_[k], static_cast<int>(k + 1), static_cast<int>(outputs_.size()));
  }

 private:
  static std::uint64_t Pack(int position, int maximum) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(position)) << 32) | static_cast<std::uint32_t>(maximum);
  }
  TAudioSegments segments_;
  TScanFileInfo info_;
  std::optional<TScanReport> report_;
  std::vector<TOutputReport> outputs_;
  std::atomic<std::uint64_t> progress_{0};
};

// Files whose outputs take the same names (the same stem and extension, whatever folders they
// come from) must be cut one after the other, in the list's order, as one thread would.
class NameTurns {
 public:
  explicit NameTurns(std::size_t count) : keys_(count), done_(count, 0) {}
  void SetKey(std::size_t index, const fs::path& file) {
    const std::string name = file.filename().string();
    const std::size_t dot = name.rfind('.');
    std::lock_guard lock(mutex_);
    keys_[index] = FileNameWithoutExtension(file.string()) + '\0' + (dot == std::string::npos ? "" : name.substr(dot));
  }
  void WaitForTurn(std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      for (std::size_t i = 0; i < index; ++i)
        if (!done_[i] && keys_[i] == keys_[index]) return false;
      return true;
    });
  }
  void Done(std::size_t index) {
    std::lock_guard lock(mutex_);
    done_[index] = 1;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> keys_;  // guarded by mutex_
  std::vector<char> done_;         // guarded by mutex_
};

}  // namespace

int PerformScanResult(const fs::path& FileName, const TAudioSegmentList& AudioSegments, TBatchHost& host,
                      std::size_t fileIndex, const std::vector<fs::path>& otherSources) {
  if (AudioSegments.empty()) return 0;
  HostEvents events(host, fileIndex);
  return CutFileSegments(JobFromHost(host, fileIndex, FileName), AudioSegments, 0, otherSources, events);
}

void PerformTheCut(const fs::path& FileName, const TAudioSegmentList& AudioSegments, TBatchHost& host) {
  if (AudioSegments.empty()) {
    host.ShowError(kNoSegmentsText);
    return;
  }
  const int saved = PerformScanResult(FileName, AudioSegments, host);
  host.ShowInformation(ProcessingFinishedText(saved));
}

TBatchOutcome ProcessTheBatchList(TBatchHost& host, std::size_t count) {
  TBatchOutcome outcome;
  if (count == 0) {
    host.ShowError(kNoInputFilesText);
    return outcome;
  }
  host.ClearAbort();
  const int maximum = static_cast<int>(count);
  host.SetBatchProgress(0, maximum);

  std::vector<fs::path> sources;
  for (std::size_t i = 0; i < count; ++i)
    if (auto p = host.BatchFile(i)) sources.push_back(*p);

  auto closing = [&] {
    host.SetBatchProgress(0, maximum);
    outcome.aborted = host.AbortRequested();
    host.ShowInformation(outcome.aborted ? kBatchAbortedText : kBatchFinishedText);
  };

  const int threads = host.Threads();
  const bool parallel = threads > 1;
  std::vector<FileJob> jobs(count);
  std::vector<int> saved(count, 0);  // written by work(i), read by finish(i)
  std::vector<std::unique_ptr<RecordedEvents>> records(parallel ? count : 0);
  NameTurns turns(count);
  std::size_t current = 0;  // the first file not yet reported
  bool begun = false;       // the host has heard BeginBatchFile(current)
  auto begin = [&](std::size_t index) {
    if (begun) return;
    host.BeginBatchFile(index);
    begun = true;
  };
  auto afterFile = [&](std::size_t index, int saved) {
    outcome.saved += saved;
    ++outcome.files;
    host.BatchFileFinished(index);
    host.SetBatchProgress(static_cast<int>(index + 1), maximum);
    host.ProcessMessages();
    current = index + 1;
    begun = false;
    return !host.AbortRequested();
  };

  TInOrderSteps steps;
  steps.start = [&](std::size_t i) {
    if (parallel && host.AbortRequested()) return false;
    const std::optional<fs::path> file = host.BatchFile(i);
    if (!file) return false;  // the entry is gone: the list changed under the batch
    jobs[i] = JobFromHost(host, i, *file);
    jobs[i].parameters = host.ScanParameters();
    jobs[i].given = host.GivenSegments(i, jobs[i].givenInfo);
    if (jobs[i].given) jobs[i].givenTexts = host.GivenSegmentTexts(i);
    if (!parallel) {
      begin(i);
      return true;
    }
    records[i] = std::make_unique<RecordedEvents>();
    turns.SetKey(i, *file);
    return true;
  };
  steps.work = [&](std::size_t i, TThreadBudget& spare) {
    if (!parallel) {
      // On the calling thread: the host hears of every step as it happens.
      HostEvents events(host, i);
      saved[i] = ProcessBatchFile(jobs[i], threads == 1 ? spare : TThreadBudget::Machine(), sources, events);
      return;
    }
    try {
      saved[i] = ProcessBatchFile(jobs[i], spare, sources, *records[i], [&] { turns.WaitForTurn(i); });
    } catch (...) {  // raised again by RunInOrder in the file's place, after its turn is given up
      turns.Done(i);
      throw;
    }
    turns.Done(i);
  };
  steps.finish = [&](std::size_t i) {
    jobs[i] = FileJob{};
    if (parallel) {
      begin(i);
      records[i]->Replay(host, i);
      records[i].reset();
    }
    return afterFile(i, saved[i]);
  };
  steps.wait = [&] {
    // The first file not yet reported is the one the host shows.
    if (!parallel || current >= count || !records[current]) return;
    begin(current);
    const auto [position, maximum] = records[current]->CurrentProgress();
    if (maximum > 0) host.SetCurrentProgress(position, maximum);
    host.ProcessMessages();
  };

  try {
    RunInOrder(count, parallel ? threads : 1, steps);
  } catch (...) {
    closing();
    throw;
  }
  closing();
  return outcome;
}

}  // namespace zentova
