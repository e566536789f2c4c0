// The INI store: keys as spelt, numbers and booleans as the settings file keeps them, and
// a file that is never left half-written.
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ScopedEnv.h"
#include "TestMedia.h"
#include "dialogs/IniFile.h"
#include "dialogs/SafeFile.h"

namespace zentova::dialogs {
namespace {

using zentova::testing::TempDir;

// Reads in binary mode so the checks compare the exact bytes on disk, with no newline translation.
std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of this statement, so the file is complete before any
// later line reads it back.
void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Counts every entry, folders included, so a temporary file left behind by a save shows up as one
// entry more than expected.
std::size_t FilesIn(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(IniFileTest, KeysWithBlanksAndDotsRoundTripAsSpelt) {
  TempDir dir;
  const auto file = dir / "sub" / "zentova.ini";  // the folder is made on writing
  {
    // The writer lives only in this block, so the read-back below depends on the saved file and
    // not on anything the writer still holds.
    IniFile ini(file);
    ini.WriteInteger("Settings", "Min. silence length", 500);
    ini.WriteInteger("Settings", "Append length", -100);
    ini.WriteString("Settings", "Output folder", "/home/ä ö/Out put/");
    ini.WriteBool("Settings", "Use latest included version of GPAC", true);
    ini.WriteBool("Settings", "Use a legacy old version of GPAC", false);
    ini.WriteInteger("Display", "Scaling", 144);
    // ASSERT stops the test on a failed save, because the substring checks below would otherwise
    // only report a missing file.
    ASSERT_TRUE(ini.UpdateFile());
  }
  const std::string text = ReadText(file);
  // Each expected line is searched for anywhere in the text. This fixes how keys and values are
  // spelt (booleans as 1 and 0, a leading minus on negatives) but not the order of sections or
  // keys.
  for (const char* line : {"[Settings]", "Min. silence length=500", "Append length=-100",
                           "Output folder=/home/ä ö/Out put/", "Use latest included version of GPAC=1",
                           "Use a legacy old version of GPAC=0", "[Display]", "Scaling=144"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

  // Every default differs from the stored value (0 against 500, true against false and so on), so
  // a lookup that misses cannot pass by accident.
  const IniFile again(file);
  EXPECT_EQ(again.ReadInteger("Settings", "Min. silence length", 0), 500);
  EXPECT_EQ(again.ReadInteger("Settings", "Append length", 0), -100);
  EXPECT_EQ(again.ReadString("Settings", "Output folder", ""), "/home/ä ö/Out put/");
  EXPECT_TRUE(again.ReadBool("Settings", "Use latest included version of GPAC", false));
  EXPECT_FALSE(again.ReadBool("Settings", "Use a legacy old version of GPAC", true));
  EXPECT_EQ(again.ReadInteger("Display", "Scaling", 0), 144);
}

TEST(IniFileTest, WritingKeepsWhatOthersWroteMeanwhile) {
  // Every writer opens the file afresh: two short-lived writers both leave their keys.
  TempDir dir;
  const auto file = dir / "zentova.ini";
  IniFile first(file);
  first.WriteInteger("Settings", "Min. silence length", 700);
  ASSERT_TRUE(first.UpdateFile());
  // second is constructed only after first has saved, so its file already holds first's key; if
  // second's save dropped keys it did not write, the first check below would read the default 0.
  IniFile second(file);
  second.WriteInteger("Settings", "Maximum vertex count", 750000);
  ASSERT_TRUE(second.UpdateFile());
  const IniFile reader(file);
  EXPECT_EQ(reader.ReadInteger("Settings", "Min. silence length", 0), 700);
  EXPECT_EQ(reader.ReadInteger("Settings", "Maximum vertex count", 0), 750000);
}

// One row of the parameterised number test: the text stored for key k and the value ReadInteger
// must return for it.
struct NumberCase {
  const char* stored;  // nullptr: no such key
  int expected;        // with the default 42
};

// Found by gtest through argument lookup; it names each case as stored -> expected in failure
// output, with (none) for a missing key.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << (c.stored ? c.stored : "(none)") << " -> " << c.expected; }

class IniNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(IniNumberTest, ReadsWholeNumbersOrTheDefault) {
  TempDir dir;
  const auto file = dir / "a.ini";
  // A null stored text writes the section without k, so a missing key is tested apart from a key
  // with an empty value.
  WriteText(file, GetParam().stored ? std::string("[S]\nk=") + GetParam().stored + "\n" : "[S]\n");
  EXPECT_EQ(IniFile(file).ReadInteger("S", "k", 42), GetParam().expected);
}

// Accepted values are whole decimal numbers in int range, with one optional sign and surrounding
// blanks. Trailing letters, a fraction, two signs or 2147483648 (one past the int maximum) all
// give the default 42. The lowest value is written as -2147483647 - 1 because the literal
// 2147483648 does not fit in an int.
INSTANTIATE_TEST_SUITE_P(Values, IniNumberTest,
                         ::testing::Values(NumberCase{nullptr, 42}, NumberCase{"0", 0}, NumberCase{"-10000", -10000},
                                           NumberCase{"+5", 5}, NumberCase{" 7 ", 7}, NumberCase{"", 42},
                                           NumberCase{"abc", 42}, NumberCase{"12abc", 42}, NumberCase{"1.5", 42},
                                           NumberCase{"+-3", 42}, NumberCase{"2147483647", 2147483647},
                                           NumberCase{"2147483648", 42}, NumberCase{"-2147483648", -2147483647 - 1}));

TEST(IniFileTest, MissingOrUnreadableFileReadsAsEmpty) {
  TempDir dir;
  EXPECT_EQ(IniFile(dir / "none.ini").ReadString("S", "k", "default"), "default");
  // A folder carrying the INI file's name cannot be read as a file; the store must answer with the
  // default rather than fail.
  std::filesystem::create_directory(dir / "folder.ini");
  EXPECT_EQ(IniFile(dir / "folder.ini").ReadInteger("S", "k", 3), 3);
}

// A failed save never replaces the old file, and leaves no temporary file behind.
TEST(SafeFileTest, AFailedRenameLeavesTheTargetAndNoLitter) {
  TempDir dir;
  std::filesystem::create_directory(dir / "target");  // a folder cannot be replaced by a file
  std::string error;
  const std::string text = "new";
  EXPECT_FALSE(WriteFileSafely(dir / "target", text, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "target"));
  // The single entry is the target folder itself, so the failed save left no temporary file in
  // dir.
  EXPECT_EQ(FilesIn(dir.path()), 1u);
}

TEST(SafeFileTest, AFullDiskKeepsTheOldContents) {
  TempDir dir;
  const auto file = dir / "zentova.ini";
  WriteText(file, "[Settings]\nMin. silence length=500\n");
  const std::string old = ReadText(file);

  // A file size limit makes every write past 16 bytes fail as a full disk would.
  struct rlimit saved {};
  // The old limits are saved so they can be restored after the save; only the soft limit rlim_cur
  // is lowered below.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; ignoring it
  // makes the write fail with an error instead.
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  tiny.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  IniFile ini(file);
  // 200 characters make the saved text larger than the 16-byte limit, whatever else the file
  // holds.
  ini.WriteString("Settings", "Output folder", std::string(200, 'x'));
  std::string error;
  // The result is kept, and the limit and handler are restored before any EXPECT runs, so the
  // checks and later tests run under the normal limit.
  const bool saved_ok = ini.UpdateFile(&error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(saved_ok);
  EXPECT_EQ(ReadText(file), old);
  // error is printed only when the count check fails, to show why a temporary file may have been
  // left.
  EXPECT_EQ(FilesIn(dir.path()), 1u) << error;
}

TEST(SafeFileTest, ReplacesTheWholeFile) {
  TempDir dir;
  const auto file = dir / "Last.list";
  // 1000 old bytes replaced by 5: the file must end up exactly "short", with no tail of the old
  // contents left.
  WriteText(file, std::string(1000, 'o'));
  const std::string text = "short";
  ASSERT_TRUE(WriteFileSafely(file, text));
  EXPECT_EQ(ReadText(file), "short");
  EXPECT_EQ(FilesIn(dir.path()), 1u);
}

TEST(UserDataFolderTest, HonoursXdgDataHomeOnlyWhenAbsolute) {
  {
    // ScopedEnv sets the variable for its own scope, so this block's value is gone before the
    // relative-path case.
    zentova::testing::ScopedEnv xdg("XDG_DATA_HOME", "/tmp/somewhere");
    EXPECT_EQ(UserDataFolder(), std::filesystem::path("/tmp/somewhere"));
  }
  zentova::testing::ScopedEnv xdg("XDG_DATA_HOME", "relative/path");
  const char* home = std::getenv("HOME");
  // A relative XDG_DATA_HOME is ignored in favour of $HOME/.local/share, or /tmp/.local/share when
  // HOME is unset or empty.
  EXPECT_EQ(UserDataFolder(), std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share");
}

}  // namespace
}  // namespace zentova::dialogs
