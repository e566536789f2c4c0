#pragma once
// The main window as the host of the cut and the batch (mp4cut/Batch.h), which run on the
// window's worker thread.
//
// The host reads the window's controls from TSharedControlValues, a copy the window renews
// whenever one of them changes (so the output folder and the parameters are still read afresh
// for every output and every file), and the batch's files from the list as it stood when the
// batch began (the list commands are disabled meanwhile). It hands what the window shows
// meanwhile (the bars, the entry in hand) to the window's thread as it happens, and keeps the
// message boxes for the window to show once the run has ended. What went wrong on the way (a
// source that could not be read, an output the cutter did not write, tags that could not be
// saved) is collected and shown below the closing text.
//
// Thread rules: TSharedControlValues may be used from any thread. TWindowBatchHost is made
// on the window's thread and then used by the worker alone until the run has ended; its
// links are called on the worker and must hand their work to the window's thread.
// Errors: nothing here raises; ShowError keeps the text like any other message.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/Interaction.h"
#include "mp4cut/Batch.h"

namespace zentova::app {

// At most this many problems are listed in a closing box; the rest are counted.
inline constexpr std::size_t kListedProblems = 10;

// The closing text with the problems below it.
std::string ClosingTextWithProblems(const std::string& closing, const std::vector<std::string>& problems);
// `heading`, then the first kListedProblems lines, then how many more there are.
std::string TextWithListedLines(const std::string& heading, const std::vector<std::string>& lines);

// What the cut and the batch read of the window's controls.
struct TControlValues {
  std::string outputFolder;
  std::vector<std::filesystem::path> cutters;  // the cutter copies chosen in the settings, in order
  TScanParameters parameters;
  TPartTagOptions partTags;  // the tags the outputs get of their own (settings window)
};

class TSharedControlValues {
 public:
  void Set(TControlValues values);
  TControlValues Get() const;

 private:
  mutable std::mutex mutex_;
  TControlValues values_;  // guarded by mutex_
};

// A message box the run asked for.
struct TRunMessage {
  MessageKind kind;
  std::string text;
};

// How the host reaches the window.
struct TWindowLinks {
  const TSharedControlValues* controls = nullptr;
  std::vector<std::filesystem::path> files;  // the batch's files
  const std::atomic<bool>* abort = nullptr;  // the window's "Abort" flag
  std::function<void(int position, int maximum)> currentProgress;
  std::function<void(int position, int maximum)> batchProgress;
  std::function<void(std::size_t index)> beginFile;  // select entry `index` and scroll it into view
};

class TWindowBatchHost : public TBatchHost {
 public:
  explicit TWindowBatchHost(TWindowLinks links) : links_(std::move(links)) {}

  std::string OutputFolder() override;
  std::vector<std::filesystem::path> SelectedCutters() override;
  TScanParameters ScanParameters() override;
  TPartTagOptions PartTags() override;
  std::optional<std::filesystem::path> BatchFile(std::size_t index) override;
  void BeginBatchFile(std::size_t index) override;
  void BatchFileScanned(std::size_t index, const TAudioSegments& segments, const TScanFileInfo& info) override;
  void OutputFinished(const TOutputReport& report) override;
  void SetCurrentProgress(int position, int maximum) override;
  void SetBatchProgress(int position, int maximum) override;
  void ProcessMessages() override {}  // the window's thread is never held up
  bool AbortRequested() override;
  void ClearAbort() override;
  void ShowInformation(const std::string& text) override;
  void ShowError(const std::string& text) override;

  // The message boxes asked for so far, in order; called once the run has ended.
  std::vector<TRunMessage> TakeMessages() { return std::move(messages_); }

 private:
  TWindowLinks links_;
  std::vector<std::string> problems_;  // one line each: the file's name and what went wrong
  std::vector<TRunMessage> messages_;
};

}  // namespace zentova::app
