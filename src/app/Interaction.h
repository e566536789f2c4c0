#pragma once
// Everything by which the windows ask the user something or hand something to the desktop:
// message boxes, the open dialog, opening a document. The program uses the Qt versions;
// tests put a recorder in their place so that nothing blocks.

#include <QString>
#include <QStringList>

#include <vector>

class QWidget;

namespace zentova::app {

enum class MessageKind { Error, Information };
enum class MessageButton { Ok, Cancel };

class Interaction {
 public:
  virtual ~Interaction() = default;
  // A modal message box with one button.
  virtual void ShowMessage(QWidget* parent, MessageKind kind, const QString& text, MessageButton button) = 0;
  // A yes/no question; true for yes.
  virtual bool Ask(QWidget* parent, const QString& text) = 0;
  // The open dialog for source files (multiple selection); empty when cancelled.
  virtual QStringList ChooseFiles(QWidget* parent, const QStringList& nameFilters) = 0;
  // Opens a document with the desktop's default handler.
  virtual void OpenDocument(const QString& file) = 0;
};

// The real thing: QMessageBox, QFileDialog, QDesktopServices.
class QtInteraction : public Interaction {
 public:
  void ShowMessage(QWidget* parent, MessageKind kind, const QString& text, MessageButton button) override;
  bool Ask(QWidget* parent, const QString& text) override;
  QStringList ChooseFiles(QWidget* parent, const QStringList& nameFilters) override;
  void OpenDocument(const QString& file) override;
};

// The one the windows use (QtInteraction unless replaced).
Interaction& CurrentInteraction();
// Replaces it; returns the previous one. Null restores the Qt one.
Interaction* SetInteraction(Interaction* interaction);

}  // namespace zentova::app
