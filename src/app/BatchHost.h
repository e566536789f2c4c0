#pragma once
// The main window as the host of the cut and the batch (mp4cut/Batch.h): its output folder,
// the cutter copy chosen in the settings window, the four parameters, the file list, the two
// progress bars, message processing between steps, the "Abort" flag and the message boxes.

#include "mp4cut/Batch.h"

namespace zentova::app {

class TFormMain;

class TFormMainBatchHost : public TBatchHost {
 public:
  explicit TFormMainBatchHost(TFormMain& form) : form_(form) {}

  std::string OutputFolder() override;
  std::vector<std::filesystem::path> SelectedCutters() override;
  TScanParameters ScanParameters() override;
  std::optional<std::filesystem::path> BatchFile(std::size_t index) override;
  void BeginBatchFile(std::size_t index) override;
  void SetCurrentProgress(int position, int maximum) override;
  void SetBatchProgress(int position, int maximum) override;
  void ProcessMessages() override;
  bool AbortRequested() override;
  void ClearAbort() override;
  void ShowInformation(const std::string& text) override;
  void ShowError(const std::string& text) override;

 private:
  TFormMain& form_;
};

}  // namespace zentova::app
