/*
 * Implements the Qt-backed Interaction and a process-wide pointer choosing which Interaction the
 * windows use. CurrentInteraction returns the installed one, or else a single function-local
 * QtInteraction.
 */
#include "app/Interaction.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace zentova::app {

void QtInteraction::ShowMessage(QWidget* parent, MessageKind kind, const QString& text, MessageButton button) {
  // Error maps to the Critical icon and Information to the Information icon; only the chosen
  // button is shown.
  QMessageBox box(kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::Information,
                  QStringLiteral("Zentova"), text,
                  button == MessageButton::Ok ? QMessageBox::Ok : QMessageBox::Cancel, parent);
  box.exec();
}

bool QtInteraction::Ask(QWidget* parent, const QString& text) {
  // Uses QMessageBox::question's default Yes and No buttons; any answer but Yes counts as no.
  return QMessageBox::question(parent, QStringLiteral("Zentova"), text) == QMessageBox::Yes;
}

QStringList QtInteraction::ChooseFiles(QWidget* parent, const QStringList& nameFilters) {
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters(nameFilters);
  dialog.setSizeGripEnabled(true);
  return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

void QtInteraction::OpenDocument(const QString& file) { QDesktopServices::openUrl(QUrl::fromLocalFile(file)); }

namespace {
QtInteraction& QtOne() {
  static QtInteraction interaction;
  return interaction;
}
Interaction*& Current() {
  static Interaction* current = nullptr;
  return current;
}
}  // namespace

Interaction& CurrentInteraction() { return Current() ? *Current() : QtOne(); }

// The pointer is only stored, not owned, so the caller keeps the object alive while it is
// installed.
Interaction* SetInteraction(Interaction* interaction) {
  Interaction* previous = Current();
  Current() = interaction;
  return previous;
}

}  // namespace zentova::app
