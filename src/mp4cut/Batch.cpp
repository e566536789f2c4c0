#include "mp4cut/Batch.h"

#include <sys/stat.h>

#include <set>
#include <utility>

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

TScanParameters ScanParametersFromUserUnits(int minSilenceMs, int maxVolumePercent, int prependMs, int appendMs) {
  return {minSilenceMs / 1000.0, maxVolumePercent / 100.0, prependMs / 1000.0, appendMs / 1000.0};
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

int PerformScanResult(const fs::path& FileName, const TAudioSegmentList& AudioSegments, TBatchHost& host,
                      std::size_t fileIndex, const std::vector<fs::path>& otherSources) {
  if (AudioSegments.empty()) return 0;
  const bool dryRun = host.DryRun();
  if (!dryRun) {
    std::error_code ec;
    fs::create_directories(host.OutputFolder(), ec);  // a failure shows in the cuts that follow
  }
  SourceGuard guard(otherSources);
  guard.Add(FileName);

  const int total = static_cast<int>(AudioSegments.size());
  host.SetCurrentProgress(0, total);
  int saved = 0;
  for (int k = 1; k <= total; ++k) {
    const TAudioSegmentClass& segment = *AudioSegments[static_cast<std::size_t>(k - 1)];
    TOutputReport report;
    report.fileIndex = fileIndex;
    report.source = FileName;
    report.output = OutputFileNameFor(host.OutputFolder(), FileName, k);
    report.number = k;
    report.start = segment.StartPosition;
    report.duration = segment.Duration;

    if (dryRun) {
      report.ok = true;
      ++saved;
    } else if (guard.Protects(report.output)) {
      report.error = "not written: " + report.output.string() + " is a source file of this run";
    } else {
      for (const fs::path& cutter : host.SelectedCutters()) {
        report.ok = CutMP4Segment(FileName, segment.StartPosition, segment.StartPosition + segment.Duration, 0,
                                  report.output, false, cutter, &report.cut);
        report.error = report.ok ? report.cut.tagError : report.cut.cutterError;
      }
      if (report.ok) ++saved;
    }
    host.OutputFinished(report);
    host.SetCurrentProgress(k, total);
    host.ProcessMessages();
  }
  return saved;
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
  try {
    for (std::size_t i = 0; i < count; ++i) {
      const std::optional<fs::path> file = host.BatchFile(i);
      if (!file) break;  // the entry is gone: the list changed under the batch
      host.BeginBatchFile(i);
      const TScanParameters p = host.ScanParameters();
      TScanFileInfo info;
      std::optional<TAudioSegments> given = host.GivenSegments(i, info);
      const TAudioSegments segments =
          given ? std::move(*given)
                : ScanAudioForLoudParts(*file, p.MinSilenceLength, p.Threshold, p.PrependLength, p.AppendLength,
                                        [&host](int percent) { host.SetCurrentProgress(percent, 100); }, &info);
      host.BatchFileScanned(i, segments, info);
      TAudioSegmentList list;
      AudioSegmentsToList(segments, list);
      outcome.saved += PerformScanResult(*file, list, host, i, sources);
      ++outcome.files;
      host.SetBatchProgress(static_cast<int>(i + 1), maximum);
      host.ProcessMessages();
      if (host.AbortRequested()) break;
    }
  } catch (...) {
    closing();
    throw;
  }
  closing();
  return outcome;
}

}  // namespace zentova
