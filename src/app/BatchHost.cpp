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
  CurrentInteraction().ShowMessage(&form_, MessageKind::Information, QString::fromStdString(text), MessageButton::Ok);
}

void TFormMainBatchHost::ShowError(const std::string& text) {
  CurrentInteraction().ShowMessage(&form_, MessageKind::Error, QString::fromStdString(text), MessageButton::Cancel);
}

}  // namespace zentova::app
