// Pictures of the windows for people to look at (saved into <build>/artifacts/), and the
// screen's DPI as the program detects it.
#include <QPixmap>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>

#include "AppTestSupport.h"
#include "GLDrivers.h"
#include "app/FormMain.h"
#include "app/FormSettings.h"
#include "app/Screen.h"

namespace zentova::app {
namespace {

std::filesystem::path ArtifactFolder() {
  const auto folder = zentova::testing::BinDir().parent_path() / "artifacts";
  std::filesystem::create_directories(folder);
  return folder;
}

class ScreenshotTest : public AppTest {
 protected:
  void TearDown() override {
    SetMonitorOverride({});
    AppTest::TearDown();
  }

  // The main window with three listed files, grabbed whole, again with one of them loaded, and
  // the settings window.
  void Shoot(const std::string& name) {
    const auto source = zentova::testing::MakeRecording(zentova::testing::StandardSpec("aac", 2, ".m4a"));
    const auto alac = zentova::testing::MakeRecording(zentova::testing::StandardSpec("alac", 1, ".m4b"));
    TFormMain form(ScreenDPI());
    for (const char* file : {"Interview - part one.m4a", "Lecture 03.m4a"}) {
      std::filesystem::copy_file(source, files_.path() / file);
      form.AddAudioFileToList(QString::fromStdString((files_.path() / file).string()));
    }
    std::filesystem::copy_file(alac, files_.path() / "Audiobook chapter 1.m4b");
    form.AddAudioFileToList(QString::fromStdString((files_.path() / "Audiobook chapter 1.m4b").string()));
    WaitUntilIdle(form);
    form.ListViewFiles->topLevelItem(1)->setSelected(true);
    form.resize(MulDiv(kFormMainDesignSize.width, ScalingDPI, 96), MulDiv(kFormMainDesignSize.height, ScalingDPI, 96));
    form.show();
    ProcessEvents();
    const QPixmap main = form.grab();
    EXPECT_EQ(main.size(), form.size());
    const auto mainFile = ArtifactFolder() / (name + ".png");
    ASSERT_TRUE(main.save(QString::fromStdString(mainFile.string())));
    // The selected file loaded: the upper box opens with the waveform display.
    form.loadFileButton->click();
    WaitUntilIdle(form);
    zentova::testing::KeepGLDriversLoaded();  // the display now draws with GL
    ProcessEvents();
    const auto loadedFile = ArtifactFolder() / (name + "-loaded.png");
    ASSERT_TRUE(form.grab().save(QString::fromStdString(loadedFile.string())));
    form.FormSettings->show();
    ProcessEvents();
    const auto settingsFile = ArtifactFolder() / (name + "-settings.png");
    ASSERT_TRUE(form.FormSettings->grab().save(QString::fromStdString(settingsFile.string())));
    form.FormSettings->hide();
    std::printf("saved %s\n", mainFile.c_str());
  }

  zentova::testing::TempDir files_;
};

TEST_F(ScreenshotTest, MainWindowAt96Dpi) {
  ScalingDPI = 96;
  Shoot("main-window-96dpi");
}

TEST_F(ScreenshotTest, MainWindowAt144DpiOnALargeMonitor) {
  SetMonitorOverride({2560, 1600});  // large enough for the window at 150 %
  ScalingDPI = 144;
  Shoot("main-window-144dpi");
  EXPECT_EQ(ScalingDPI, 144);
  EXPECT_EQ(dialogs::DialogScalingDPI, 144);
}

TEST_F(ScreenshotTest, AsTheScreenAsks) {
  // The X server's DPI (ZENTOVA_XVFB_DPI) scales the window, fitted to this 1920 x 1200 screen.
  ScalingDPI = ScreenDPI();
  const int asked = ScalingDPI;
  const int fitted = asked == 96 ? 96 : FitScalingToMonitor(asked, kFormMainDesignSize, MonitorUnderCursor());
  Shoot("main-window-screen-" + std::to_string(asked) + "dpi-shown-at-" + std::to_string(fitted));
  EXPECT_EQ(ScalingDPI, fitted);
}

TEST(ScreenDpiTest, MatchesTheXServer) {
  const char* asked = std::getenv("ZENTOVA_XVFB_DPI");
  if (!asked) GTEST_SKIP() << "the X server's DPI is known only when the tests started it";
  EXPECT_EQ(ScreenDPI(), std::atoi(asked));
}

}  // namespace
}  // namespace zentova::app
