// The folder dialog: the plug-in path (with a stand-in plug-in built by the tests) and the
// stand-in dialog with its remembered folder.
#include <dlfcn.h>

#include <algorithm>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "TestDirwellPlugin.h"
#include "ScopedEnv.h"
#include "TestMedia.h"
#include "dialogs/DirwellDialog.h"
#include "dialogs/IniFile.h"

namespace zentova::dialogs {
namespace {

using zentova::testing::TempDir;

// Used both as the dialog's GUID and, in the fallback tests, as the name of its settings file.
constexpr const char* kGuidText = "{C1A0B228-6935-4C7C-999A-8FC0B620C089}";

// Points the data folder at a fresh folder for one test.
class DataFolderScope {
 public:
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  // Declared after dir_, so it is built from an existing folder and restores XDG_DATA_HOME before
  // that folder is removed.
  zentova::testing::ScopedEnv env_{"XDG_DATA_HOME", dir_.path().string()};
};

TEST(DirwellTypesTest, GuidTextToBinary) {
  const auto guid = ParseGUID(kGuidText);
  ASSERT_TRUE(guid);
  // D1, D2 and D3 come from the first three groups. D4 takes the eight bytes of the last two
  // groups in text order.
  EXPECT_EQ(guid->D1, 0xC1A0B228u);
  EXPECT_EQ(guid->D2, 0x6935u);
  EXPECT_EQ(guid->D3, 0x4C7Cu);
  const std::uint8_t d4[8] = {0x99, 0x9A, 0x8F, 0xC0, 0xB6, 0x20, 0xC0, 0x89};
  EXPECT_TRUE(std::equal(std::begin(d4), std::end(d4), guid->D4));
  EXPECT_EQ(ParseGUID("C1A0B228-6935-4C7C-999A-8FC0B620C089"), guid);  // braces are optional
  // Rejected: empty text, a last group one digit short, '+' in place of '-', and a non-hex 'G'.
  for (const char* bad : {"", "{C1A0B228-6935-4C7C-999A-8FC0B620C08}", "{C1A0B228+6935-4C7C-999A-8FC0B620C089}",
                          "{G1A0B228-6935-4C7C-999A-8FC0B620C089}"})
    EXPECT_FALSE(ParseGUID(bad)) << bad;
}

TEST(DirwellTypesTest, StyleTexts) {
  EXPECT_STREQ(DWStyleText(dwsWindows), "Windows");
  EXPECT_STREQ(DWStyleText(dwsAmakrits), "Amakrits");
  EXPECT_STREQ(DWStyleText(dwsMetropolisUIBlack), "Metropolis UI Black");
  EXPECT_STREQ(DWStyleText(dwsTabletDark), "TabletDark");
  EXPECT_STREQ(DWStyleText(dwsTurquoiseGray), "Turquoise Gray");
  // Turquoise Gray is the last style, so the loop below covers every value from 0 to kDWStyleCount
  // - 1.
  EXPECT_EQ(dwsTurquoiseGray + 1, kDWStyleCount);
  // Every value name is "dws" and its text without blanks: the texts are distinct and blank-free once squeezed.
  std::set<std::string> seen;
  for (int i = 0; i < kDWStyleCount; ++i) {
    std::string text = DWStyleText(static_cast<TDWStyle>(i));
    ASSERT_FALSE(text.empty());
    std::erase(text, ' ');
    EXPECT_TRUE(seen.insert(text).second) << text;
  }
}

TEST(DirwellTypesTest, VclFiltersBecomeQtNameFilters) {
  // A parenthesised list in the description is replaced by the pattern part, joined with blanks.
  // The ',' in the description's own list does not survive.
  EXPECT_EQ(QtNameFilters(QStringLiteral("MPEG 4 Files (*.mp4;*.m4a;*.m4b;*.m4v,*.alac)|*.mp4;*.m4a;*.m4b;*.m4v;*.alac")),
            QStringList{QStringLiteral("MPEG 4 Files (*.mp4 *.m4a *.m4b *.m4v *.alac)")});
  // Each description|pattern pair becomes one Qt filter, with the pattern appended in parentheses.
  EXPECT_EQ(QtNameFilters(QStringLiteral("Audio|*.m4a|All files|*")),
            (QStringList{QStringLiteral("Audio (*.m4a)"), QStringLiteral("All files (*)")}));
  EXPECT_TRUE(QtNameFilters(QString()).isEmpty());
}

// ---- the plug-in ----

class DirwellPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library under test loads the test plug-in by its path.
    library_ = std::make_unique<DirwellLibrary>(std::vector<std::string>{TEST_DIRWELL_PLUGIN});
    ASSERT_TRUE(library_->Loaded());
    // Opens the same file again to reach the plug-in's test-only functions. dlopen returns the
    // already loaded copy, so the record shows the calls the library made.
    handle_ = ::dlopen(TEST_DIRWELL_PLUGIN, RTLD_NOW);
    ASSERT_NE(handle_, nullptr);
    record_ = reinterpret_cast<TestDirwellRecordFunction>(::dlsym(handle_, "TestDirwell_Record"));
    reset_ = reinterpret_cast<TestDirwellResetFunction>(::dlsym(handle_, "TestDirwell_Reset"));
    ASSERT_TRUE(record_ && reset_);
    // Every test starts in confirm mode with a cleared record; the individual tests switch mode
    // with reset_.
    reset_(tdmConfirm);
    dialog_.Library = library_.get();
    dialog_.DialogType = dwdtFolderDialog;
    dialog_.DialogGUID = kGuidText;
    // DialogScalingDPI is process-wide, so it is cleared here and in TearDown so that no test's
    // value leaks into the next.
    DialogScalingDPI = 0;
  }
  void TearDown() override {
    DialogScalingDPI = 0;
    // Drops only this test's own reference to the plug-in.
    if (handle_) ::dlclose(handle_);
  }

  DataFolderScope data_;
  std::unique_ptr<DirwellLibrary> library_;
  void* handle_ = nullptr;
  TestDirwellRecordFunction record_ = nullptr;
  TestDirwellResetFunction reset_ = nullptr;
  // Declared after library_, so the dialog is destroyed before the library it points to.
  TDirwellDialog dialog_;
};

TEST_F(DirwellPluginTest, FolderDialogGetsItsParametersAndAnswersThroughTheHook) {
  dialog_.FileName = QStringLiteral("/out/Zentova/");
  int selectedNames = 0;
  QString hovered;
  dialog_.OnSelectFileNames = [&](TDirwellDialog&) { ++selectedNames; };
  dialog_.OnSelectFileName = [&](TDirwellDialog&, const QString& name, void*) { hovered = name; };

  ASSERT_TRUE(dialog_.Execute());
  const TestDirwellRecord& r = *record_();
  EXPECT_EQ(r.calls, 1);
  // 2 is the folder function here; the open dialog below reports 0.
  EXPECT_EQ(r.lastFunction, 2);  // the folder function
  EXPECT_EQ(r.fileName, u"/out/Zentova/");
  EXPECT_EQ(r.params.DialogType, dwdtFolderDialog);
  EXPECT_EQ(r.params.DialogGUID, *ParseGUID(kGuidText));
  EXPECT_EQ(r.params.FilterIndex, 0);
  EXPECT_EQ(r.params.ParentWindow, 0u);
  EXPECT_EQ(r.params.User, &dialog_);
  EXPECT_EQ(r.params.Appearance, nullptr);             // no skin
  EXPECT_EQ(r.params.AdditionalParameters, nullptr);   // no scaling
  EXPECT_EQ(r.params.FileInfoHookProc, nullptr);
  // The plug-in calls the hook four times and records each answer of 1.
  EXPECT_EQ(r.hookAnswers, 4);  // window, select, results, closing: each answered 1
  EXPECT_EQ(r.freeCalls, 1);    // the results went back to the plug-in
  // The window value reported by the plug-in is stored on the dialog.
  EXPECT_EQ(dialog_.DialogWindow, 0x5150u);
  EXPECT_EQ(dialog_.FileName, QStringLiteral("/out/Zentova/chosen/"));
  EXPECT_EQ(dialog_.Files, QStringList{QStringLiteral("/out/Zentova/chosen/")});
  EXPECT_EQ(selectedNames, 1);
  EXPECT_EQ(hovered, QStringLiteral("hovered.m4a"));
}

TEST_F(DirwellPluginTest, CancelChoosesNothing) {
  reset_(tdmCancel);
  dialog_.FileName = QStringLiteral("/out/");
  EXPECT_FALSE(dialog_.Execute());
  // Cancelling through the plug-in keeps FileName as given. The fallback path below empties it
  // instead.
  EXPECT_TRUE(dialog_.Files.isEmpty());
  EXPECT_EQ(dialog_.FileName, QStringLiteral("/out/"));
  // The plug-in's results are handed back for freeing even when the dialog is cancelled.
  EXPECT_EQ(record_()->freeCalls, 1);
}

TEST_F(DirwellPluginTest, SeveralFilesComeFromTheNameList) {
  reset_(tdmTwoFiles);
  dialog_.DialogType = dwdtOpenDialog;
  dialog_.Filter = QStringLiteral("Audio|*.m4a");
  ASSERT_TRUE(dialog_.Execute());
  EXPECT_EQ(record_()->lastFunction, 0);
  EXPECT_EQ(record_()->filters, u"Audio|*.m4a");
  EXPECT_EQ(dialog_.Files, (QStringList{QStringLiteral("/in/first.m4a"), QStringLiteral("/in/second.m4b")}));
  // With several files, FileName takes the first entry of the list.
  EXPECT_EQ(dialog_.FileName, QStringLiteral("/in/first.m4a"));
}

struct ScalingCase {
  int instanceDpi;
  int processDpi;
  // A DPI of 0 means not set.
  const char16_t* expected;  // nullptr: no additional parameters
};

void PrintTo(const ScalingCase& c, std::ostream* os) { *os << "instance " << c.instanceDpi << ", process " << c.processDpi; }

class DirwellScalingTest : public DirwellPluginTest, public ::testing::WithParamInterface<ScalingCase> {};

TEST_P(DirwellScalingTest, PassesTheDpiThatApplies) {
  dialog_.UIDPIScaling = GetParam().instanceDpi;
  DialogScalingDPI = GetParam().processDpi;
  ASSERT_TRUE(dialog_.Execute());
  if (GetParam().expected) {
    EXPECT_EQ(record_()->additionalParameters, GetParam().expected);
  } else {
    EXPECT_EQ(record_()->params.AdditionalParameters, nullptr);
  }
}

// The instance DPI wins when set; otherwise the process DPI applies. With both at 0, no additional
// parameters are passed at all.
INSTANTIATE_TEST_SUITE_P(Dpi, DirwellScalingTest,
                         ::testing::Values(ScalingCase{0, 0, nullptr}, ScalingCase{0, 144, u"UIDPIScaling=144"},
                                           ScalingCase{120, 0, u"UIDPIScaling=120"},
                                           ScalingCase{120, 144, u"UIDPIScaling=120"}));

TEST_F(DirwellPluginTest, ASkinTravelsAsAnAppearanceRecordUntilClosing) {
  dialog_.Style = dwsCarbon;
  ASSERT_TRUE(dialog_.Execute());
  EXPECT_EQ(record_()->themeName, u"Carbon");
  // The plug-in sees the skin's name, and the appearance record is released once the dialog has
  // closed.
  EXPECT_TRUE(record_()->appearanceGoneAfterClosing);
}

TEST(DirwellLibraryTest, APluginWithoutEveryFunctionCountsAsAbsent) {
  const DirwellLibrary incomplete({TEST_DIRWELL_INCOMPLETE_PLUGIN});
  EXPECT_FALSE(incomplete.Loaded());
  // The first candidate that is complete wins; missing files are passed over.
  const DirwellLibrary library({"/nonexistent/libDirwell.so", TEST_DIRWELL_INCOMPLETE_PLUGIN, TEST_DIRWELL_PLUGIN});
  EXPECT_TRUE(library.Loaded());
  EXPECT_EQ(library.LoadedFrom(), TEST_DIRWELL_PLUGIN);
  EXPECT_EQ(DirwellLibrary::DefaultCandidates("/opt/zentova"),
            (std::vector<std::string>{"/opt/zentova/libDirwell.so", "libDirwell.so"}));
}

// ---- without the plug-in ----

class DirwellFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // FallbackDialog() returns a process-wide function; it is saved here and restored in TearDown
    // so the replacements made by the tests do not leak.
    saved_ = FallbackDialog();
    // No library, so Execute takes the fallback path.
    dialog_.Library = nullptr;
    dialog_.DialogType = dwdtFolderDialog;
    dialog_.DialogGUID = kGuidText;
  }
  void TearDown() override { FallbackDialog() = saved_; }

  DataFolderScope data_;
  FallbackDialogFunction saved_;
  TDirwellDialog dialog_;
  std::vector<FallbackRequest> requests_;
};

TEST_F(DirwellFallbackTest, AChosenFolderGetsADelimiterAndIsRemembered) {
  const std::filesystem::path out = data_.dir() / "Out";
  std::filesystem::create_directory(out);
  FallbackDialog() = [&](QWidget*, const FallbackRequest& request) {
    requests_.push_back(request);
    // The answer reports success with one folder and filter index 0.
    return FallbackAnswer{true, {QString::fromStdString(out.string())}, 0};
  };
  dialog_.FileName = QStringLiteral("/somewhere/else/");
  ASSERT_TRUE(dialog_.Execute());
  // The folder comes back with a trailing '/' added.
  const QString expected = QString::fromStdString(out.string()) + '/';
  EXPECT_EQ(dialog_.FileName, expected);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_TRUE(requests_[0].Title.isEmpty());       // no title
  // A folder dialog does not start from the given FileName: no preset folder is passed.
  EXPECT_TRUE(requests_[0].InitialDir.isEmpty());  // and no preset folder

  const std::filesystem::path file =
      data_.dir() / "Vantrel" / "Dirwell" / "App settings" / (std::string(kGuidText) + ".ini");
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(DirwellSettingsFile(kGuidText), file);
  const IniFile ini(file);
  // The remembered folder is stored with its trailing '/', and the filter index with the answer's
  // value of 0.
  EXPECT_EQ(ini.ReadString("", "Folder", ""), expected.toStdString());
  EXPECT_EQ(ini.ReadInteger("", "Filter index", -1), 0);
}

TEST_F(DirwellFallbackTest, CancellingGivesNoFileNameAndRemembersNothing) {
  FallbackDialog() = [](QWidget*, const FallbackRequest&) { return FallbackAnswer{}; };
  dialog_.FileName = QStringLiteral("/out/");
  EXPECT_FALSE(dialog_.Execute());
  EXPECT_TRUE(dialog_.FileName.isEmpty());
  // A cancelled dialog writes no settings file.
  EXPECT_FALSE(std::filesystem::exists(DirwellSettingsFile(kGuidText)));
}

TEST_F(DirwellFallbackTest, ErrorsInsideCountAsCancelledAndAreSaidOnStandardError) {
  FallbackDialog() = [](QWidget*, const FallbackRequest&) -> FallbackAnswer { throw std::runtime_error("broken"); };
  ::testing::internal::CaptureStderr();
  // The exception thrown by the fallback does not escape Execute; it returns false and the message
  // appears on standard error.
  EXPECT_FALSE(dialog_.Execute());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("broken"), std::string::npos);
}

TEST_F(DirwellFallbackTest, OpenDialogStartsWhereTheUserWasLastTime) {
  ASSERT_TRUE(WriteDirwellLastSettings(kGuidText, {"/music/talks/", 2}));
  FallbackDialog() = [&](QWidget*, const FallbackRequest& request) {
    requests_.push_back(request);
    return FallbackAnswer{};
  };
  dialog_.DialogType = dwdtOpenDialog;
  dialog_.Filter = QStringLiteral("Audio|*.m4a|All|*");
  // With FilterIndex -1 and no InitialDir, the remembered folder and filter index fill in for
  // them.
  dialog_.FilterIndex = -1;
  dialog_.MaxFiles = 10;
  dialog_.Execute();
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].InitialDir, QStringLiteral("/music/talks/"));
  EXPECT_EQ(requests_[0].FilterIndex, 2);
  // A MaxFiles above 1 asks for multiple files.
  EXPECT_TRUE(requests_[0].MultipleFiles);
  // Two description|pattern pairs give two name filters.
  EXPECT_EQ(requests_[0].NameFilters.size(), 2);

  // A given folder and filter index win over the remembered ones.
  dialog_.InitialDir = QStringLiteral("/given/");
  dialog_.FilterIndex = 1;
  // The fallback keeps cancelling, so only the recorded second request matters, not the return
  // value.
  dialog_.Execute();
  EXPECT_EQ(requests_[1].InitialDir, QStringLiteral("/given/"));
  EXPECT_EQ(requests_[1].FilterIndex, 1);
}

}  // namespace
}  // namespace zentova::dialogs
