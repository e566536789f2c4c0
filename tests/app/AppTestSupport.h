#pragma once
// What the window tests share: an Interaction that records message boxes instead of
// blocking, and a fixture that gives every test its own data folder and executable folder.

#include <QApplication>
#include <QSignalSpy>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ScopedEnv.h"
#include "TestMedia.h"
#include "app/AppPaths.h"
#include "app/FormMain.h"
#include "app/Icons.h"
#include "app/Interaction.h"
#include "app/Scaling.h"
#include "dialogs/DirwellDialog.h"

namespace zentova::app {

struct RecordedMessage {
  MessageKind kind;
  QString text;
  MessageButton button;
};

class RecordingInteraction : public Interaction {
 public:
  void ShowMessage(QWidget*, MessageKind kind, const QString& text, MessageButton button) override {
    messages.push_back({kind, text, button});
    if (onMessage) onMessage();
  }
  bool Ask(QWidget*, const QString& text) override {
    questions << text;
    return answer;
  }
  QStringList ChooseFiles(QWidget*, const QStringList& nameFilters) override {
    filtersAsked = nameFilters;
    return chosenFiles;
  }
  void OpenDocument(const QString& file) override { openedDocuments << file; }

  std::vector<RecordedMessage> messages;
  std::function<void()> onMessage;
  QStringList questions;
  bool answer = true;
  QStringList chosenFiles;
  QStringList filtersAsked;
  QStringList openedDocuments;
};

// A fresh data folder (XDG_DATA_HOME), an executable folder with a cutter file in it (so
// start-up finds one), the recording Interaction, 96 DPI and FreeImage loaded.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(exeFolder_.path() / "GPAC");
    std::ofstream(exeFolder_.path() / "GPAC" / "mp4box") << "#!/bin/sh\nexit 1\n";
    SetExecutableFile(exeFolder_.path() / "zentova");
    previous_ = SetInteraction(&interaction);
    ScalingDPI = 96;
    dialogs::DialogScalingDPI = 0;
    if (!ProcessFreeImage()) LoadProcessFreeImage();
  }
  void TearDown() override {
    SetInteraction(previous_);
    ScalingDPI = 96;
    dialogs::DialogScalingDPI = 0;
  }

  std::filesystem::path SettingsFile() const { return data_.path() / "Vantrel" / "Zentova" / "zentova.ini"; }
  std::filesystem::path LastList() const { return data_.path() / "Vantrel" / "Zentova" / "Last.list"; }

  void WriteSettings(const std::string& text) {
    std::filesystem::create_directories(SettingsFile().parent_path());
    std::ofstream(SettingsFile()) << text;
  }

  zentova::testing::TempDir data_;
  zentova::testing::ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().string()};
  zentova::testing::ScopedEnv audioDriver_{"SDL_AUDIODRIVER", "dummy"};  // real output, no sound card
  zentova::testing::TempDir exeFolder_;
  RecordingInteraction interaction;
  Interaction* previous_ = nullptr;
};

// Lets queued events (posted calls, layouts) run.
inline void ProcessEvents() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Waits until the window's work (loads, scans, cuts, batches, files being added) has ended and
// been shown, by its workDone signal.
inline void WaitUntilIdle(TFormMain& form, int timeoutMs = 120000) {
  QSignalSpy done(&form, &TFormMain::workDone);
  while (!form.Idle()) ASSERT_TRUE(done.wait(timeoutMs)) << "the window's work did not end";
}

}  // namespace zentova::app
