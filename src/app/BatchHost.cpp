/*
 * The main window's batch host. Every control value is read afresh, under a mutex, from the
 * TSharedControlValues copy. Progress and the entry in hand are forwarded through optional
 * callbacks in TWindowLinks. Problems and message boxes are collected in vectors for the window to
 * take when the run ends, and the problems gathered by BatchFileScanned and OutputFinished are
 * placed below the information text.
 */
#include "app/BatchHost.h"

namespace zentova::app {

std::string TextWithListedLines(const std::string& heading, const std::vector<std::string>& lines) {
  std::string text = heading;
  // For example, 13 lines give the heading, the first 10 lines, then "... and 3 more.".
  for (std::size_t i = 0; i < lines.size() && i < kListedProblems; ++i) text += "\n" + lines[i];
  if (lines.size() > kListedProblems) text += "\n... and " + std::to_string(lines.size() - kListedProblems) + " more.";
  return text;
}

std::string ClosingTextWithProblems(const std::string& closing, const std::vector<std::string>& problems) {
  if (problems.empty()) return closing;
  // With two problems the text reads the closing, a blank line, "2 problem(s):", then one line per
  // problem.
  return TextWithListedLines(closing + "\n\n" + std::to_string(problems.size()) + " problem(s):", problems);
}

void TSharedControlValues::Set(TControlValues values) {
  std::lock_guard lock(mutex_);
  // The whole TControlValues is swapped and copied under the lock, so a reader never sees a
  // half-renewed set.
  values_ = std::move(values);
}

TControlValues TSharedControlValues::Get() const {
  std::lock_guard lock(mutex_);
  return values_;
}

std::string TWindowBatchHost::OutputFolder() { return links_.controls->Get().outputFolder; }

std::vector<std::filesystem::path> TWindowBatchHost::SelectedCutters() { return links_.controls->Get().cutters; }

TScanParameters TWindowBatchHost::ScanParameters() { return links_.controls->Get().parameters; }
TPartTagOptions TWindowBatchHost::PartTags() { return links_.controls->Get().partTags; }

std::optional<std::filesystem::path> TWindowBatchHost::BatchFile(std::size_t index) {
  // An index past the list gives nullopt, which BatchFileScanned shows as "?".
  if (index >= links_.files.size()) return std::nullopt;
  return links_.files[index];
}

void TWindowBatchHost::BeginBatchFile(std::size_t index) {
  if (links_.beginFile) links_.beginFile(index);
}

void TWindowBatchHost::BatchFileScanned(std::size_t index, const TAudioSegments&, const TScanFileInfo& info) {
  // Only sources that could not be read are recorded; the segments are not looked at.
  if (info.opened) return;
  const std::optional<std::filesystem::path> file = BatchFile(index);
  problems_.push_back((file ? file->filename().string() : std::string("?")) + ": not read: " + info.error);
}

void TWindowBatchHost::OutputFinished(const TOutputReport& report) {
  const std::string name = report.output.filename().string();
  if (!report.ok) {
    // The reason is chosen in order: the report's own error, then an empty cutter selection, then
    // a generic line.
    const std::string why = !report.error.empty()       ? report.error
                            : SelectedCutters().empty() ? "no cutter is chosen in the settings"
                                                        : "the cutter wrote nothing";
    problems_.push_back(name + ": not saved: " + why);
  } else if (!report.error.empty()) {
    problems_.push_back(name + ": " + report.error);  // saved, but its tags are not
  }
}

void TWindowBatchHost::SetCurrentProgress(int position, int maximum) {
  if (links_.currentProgress) links_.currentProgress(position, maximum);
}

void TWindowBatchHost::SetBatchProgress(int position, int maximum) {
  if (links_.batchProgress) links_.batchProgress(position, maximum);
}

// links_.abort is dereferenced without a check, so the window must always set it.
bool TWindowBatchHost::AbortRequested() { return links_.abort->load(); }
// The window clears the flag as it starts the batch, so that an "Abort" pressed before the
// worker has begun is not lost.
void TWindowBatchHost::ClearAbort() {}

void TWindowBatchHost::ShowInformation(const std::string& text) {
  // Only information boxes carry the collected problems; ShowError keeps its text as given.
  messages_.push_back({MessageKind::Information, ClosingTextWithProblems(text, problems_)});
}

void TWindowBatchHost::ShowError(const std::string& text) { messages_.push_back({MessageKind::Error, text}); }

}  // namespace zentova::app
