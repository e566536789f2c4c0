#include "app/BatchHost.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTreeWidget>

#include "app/FormMain.h"
#include "app/FormSettings.h"
#include "app/Interaction.h"

namespace zentova::app {

std::string ClosingTextWithProblems(const std::string& closing, const std::vector<std::string>& problems) {
  if (problems.empty()) return closing;
  std::string text = closing + "\n\n" + std::to_string(problems.size()) + " problem(s):";
  for (std::size_t i = 0; i < problems.size() && i < kListedProblems; ++i) text += "\n" + problems[i];
  if (problems.size() > kListedProblems)
    text += "\n... and " + std::to_string(problems.size() - kListedProblems) + " more.";
  return text;
}

namespace {
void SetBar(QProgressBar* bar, int position, int maximum) {
  bar->setRange(0, std::max(maximum, 1));
  bar->setValue(position);
}
}  // namespace

std::string TFormMainBatchHost::OutputFolder() { return QFile::encodeName(form_.EditOtputFolder->text()).toStdString(); }

std::vector<std::filesystem::path> TFormMainBatchHost::SelectedCutters() {
  std::vector<std::filesystem::path> cutters;
  if (form_.FormSettings->RadioButtonGPACLatest->isChecked()) cutters.push_back(form_.MP4BoxPath);
  if (form_.FormSettings->RadioButtonGPACLegacy->isChecked()) cutters.push_back(form_.MP4BoxLegacyPath);
  return cutters;
}

TScanParameters TFormMainBatchHost::ScanParameters() {
  return ScanParametersFromUserUnits(form_.MinSilenceLength(), form_.MaxSilenceVolume(), form_.PrependLength(),
                                     form_.AppendLength());
}

std::optional<std::filesystem::path> TFormMainBatchHost::BatchFile(std::size_t index) {
  const QTreeWidgetItem* item = form_.ListViewFiles->topLevelItem(static_cast<int>(index));
  if (!item) return std::nullopt;
  return std::filesystem::path(QFile::encodeName(item->text(0)).toStdString());
}

void TFormMainBatchHost::BeginBatchFile(std::size_t index) {
  form_.ListViewFiles->clearSelection();
  if (QTreeWidgetItem* item = form_.ListViewFiles->topLevelItem(static_cast<int>(index)))
    form_.ListViewFiles->scrollToItem(item, QAbstractItemView::EnsureVisible);
}

void TFormMainBatchHost::BatchFileScanned(std::size_t index, const TAudioSegments&, const TScanFileInfo& info) {
  if (info.opened) return;
  const std::optional<std::filesystem::path> file = BatchFile(index);
  problems_.push_back((file ? file->filename().string() : std::string("?")) + ": not read: " + info.error);
}

void TFormMainBatchHost::OutputFinished(const TOutputReport& report) {
  const std::string name = report.output.filename().string();
  if (!report.ok) {
    const std::string why = !report.error.empty()       ? report.error
                            : SelectedCutters().empty() ? "no cutter is chosen in the settings"
                                                        : "the cutter wrote nothing";
    problems_.push_back(name + ": not saved: " + why);
  } else if (!report.error.empty()) {
    problems_.push_back(name + ": " + report.error);  // saved, but its tags are not
  }
}

void TFormMainBatchHost::SetCurrentProgress(int position, int maximum) {
  SetBar(form_.ProgressBarCurrent, position, maximum);
}

void TFormMainBatchHost::SetBatchProgress(int position, int maximum) {
  SetBar(form_.ProgressBarBatch, position, maximum);
}

// Keeps the window painted and lets "Abort" be pressed; the commands that would change the
// list or start another run are disabled meanwhile.
void TFormMainBatchHost::ProcessMessages() { QApplication::processEvents(); }

bool TFormMainBatchHost::AbortRequested() { return form_.AbortBatch; }
void TFormMainBatchHost::ClearAbort() { form_.AbortBatch = false; }

void TFormMainBatchHost::ShowInformation(const std::string& text) {
  CurrentInteraction().ShowMessage(&form_, MessageKind::Information,
                                   QString::fromStdString(ClosingTextWithProblems(text, problems_)), MessageButton::Ok);
}

void TFormMainBatchHost::ShowError(const std::string& text) {
  CurrentInteraction().ShowMessage(&form_, MessageKind::Error, QString::fromStdString(text), MessageButton::Cancel);
}

}  // namespace zentova::app
