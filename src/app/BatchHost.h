#pragma once
// The main window as the host of the cut and the batch (mp4cut/Batch.h): its output folder,
// the cutter copy chosen in the settings window, the four parameters, the file list, the two
// progress bars, message processing between steps, the "Abort" flag and the message boxes.
// What went wrong on the way (a source that could not be read, an output the cutter did not
// write, tags that could not be saved) is collected and shown below the closing text.

#include <string>
#include <vector>

#include "mp4cut/Batch.h"

namespace zentova::app {

class TFormMain;

// At most this many problems are listed in a closing box; the rest are counted.
inline constexpr std::size_t kListedProblems = 10;

// The closing text with the problems below it.
std::string ClosingTextWithProblems(const std::string& closing, const std::vector<std::string>& problems);

class TFormMainBatchHost : public TBatchHost {
 public:
  explicit TFormMainBatchHost(TFormMain& form) : form_(form) {}

  std::string OutputFolder() override;
  std::vector<std::filesystem::path> SelectedCutters() override;
  TScanParameters ScanParameters() override;
  std::optional<std::filesystem::path> BatchFile(std::size_t index) override;
  void BeginBatchFile(std::size_t index) override;
  void BatchFileScanned(std::size_t index, const TAudioSegments& segments, const TScanFileInfo& info) override;
  void OutputFinished(const TOutputReport& report) override;
  void SetCurrentProgress(int position, int maximum) override;
  void SetBatchProgress(int position, int maximum) override;
  void ProcessMessages() override;
  bool AbortRequested() override;
  void ClearAbort() override;
  void ShowInformation(const std::string& text) override;
  void ShowError(const std::string& text) override;

 private:
  TFormMain& form_;
  std::vector<std::string> problems_;  // one line each: the file's name and what went wrong
};

}  // namespace zentova::app
