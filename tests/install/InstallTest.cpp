// The installed programs: `cmake --install` of this build under a temporary prefix, then used
// from there as a user would, with the build folder out of their reach.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>

#include "TestMedia.h"

namespace zentova::testing {
namespace {
namespace fs = std::filesystem;

// Fixture whose suite installs the build once into a temporary prefix; every test reads that one
// installation through Root(), and Cli runs the installed zentova-cli below whichever root it is
// given, so a test can also run it from a moved tree.
class Installed : public ::testing::Test {
 protected:
  // One installation for the suite; a test that moves it moves it back.
  static void SetUpTestSuite() {
    // Allocated with new so that it outlives the single tests of the suite; TearDownTestSuite
    // deletes it, which removes the installation.
    prefix_ = new TempDir();
    const auto r = zentova::testing::Run({ZENTOVA_CMAKE_COMMAND, "--install", ZENTOVA_BUILD_DIR, "--prefix", Root().string()});
    ASSERT_EQ(r.exitCode, 0) << r.standardOutput << r.standardError;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  // The installation sits in "usr" below the temporary folder, leaving room beside it for the
  // "elsewhere" that SplitWorksFromTheInstalledTree renames it to.
  static fs::path Root() { return prefix_->path() / "usr"; }
  // The arguments are taken by value so that the program path can be put in front of them:
  // {"--version"} becomes {root/bin/zentova-cli, "--version"}.
  static ProcessResult Cli(const fs::path& root, std::vector<std::string> args) {
    args.insert(args.begin(), (root / "bin" / "zentova-cli").string());
    return zentova::testing::Run(args);
  }
  static TempDir* prefix_;
};
TempDir* Installed::prefix_ = nullptr;

TEST_F(Installed, PutsEveryFileInItsPlace) {
  std::vector<std::string> files{"bin/zentova-cli",
                                 "libexec/zentova/GPAC/mp4box",
                                 "share/doc/zentova/README.md",
                                 "share/doc/zentova/PRIVACY.md",
                                 "share/doc/zentova/copyright",
                                 "share/man/man1/zentova-cli.1.gz",
                                 "share/bash-completion/completions/zentova-cli",
                                 "share/zsh/vendor-completions/_zentova-cli",
                                 "share/fish/vendor_completions.d/zentova-cli.fish"};
  // The desktop program's files are expected only in a build that has it; the icon loop adds nine
  // PNGs, one per size, each under hicolor/NxN/apps.
  if (ZENTOVA_WITH_GUI) {
    for (const char* f : {"bin/zentova", "share/applications/zentova.desktop", "share/man/man1/zentova.1.gz",
                          "share/metainfo/invalid.vantrel.zentova.metainfo.xml"})
      files.emplace_back(f);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
      files.push_back("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/zentova.png");
  }
  for (const std::string& f : files) EXPECT_TRUE(fs::is_regular_file(Root() / f)) << f;
  // The changelog is the Debian package's alone.
  EXPECT_FALSE(fs::exists(Root() / "share/doc/zentova/changelog.gz"));
  // Nothing lands in the program folder but the programs.
  std::set<std::string> bin;
  // A set of file names, so the comparison with the expected programs ignores the directory's
  // order.
  for (const auto& e : fs::directory_iterator(Root() / "bin")) bin.insert(e.path().filename().string());
  const std::set<std::string> programs =
      ZENTOVA_WITH_GUI ? std::set<std::string>{"zentova", "zentova-cli"} : std::set<std::string>{"zentova-cli"};
  EXPECT_EQ(bin, programs);
  const auto version = Cli(Root(), {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // rfind with start 0 is true only when the output begins with "zentova-cli ".
  EXPECT_EQ(version.standardOutput.rfind("zentova-cli ", 0), 0u) << version.standardOutput;
  if (ZENTOVA_WITH_GUI) {
    // Answered without a display.
    const auto gui = zentova::testing::Run({(Root() / "bin" / "zentova").string(), "--version"});
    EXPECT_EQ(gui.exitCode, 0) << gui.standardError;
    // The desktop program must print the same text after its own name, trailing newline included:
    // the CLI's output with its "zentova-cli " prefix cut off, after "zentova ".
    EXPECT_EQ(gui.standardOutput, "zentova " + version.standardOutput.substr(std::string("zentova-cli ").size()));
  }
}

// split finds the installed cutter from its own folder, also after the whole tree has moved.
TEST_F(Installed, SplitWorksFromTheInstalledTree) {
  // The recording is kept outside the prefix so it stays where it is when the tree is renamed.
  TempDir work;
  const fs::path talk = work / "talk.m4a";
  fs::copy_file(MakeRecording(StandardSpec("aac", 1, ".m4a")), talk);
  const fs::path moved = prefix_->path() / "elsewhere";
  // Two passes: first from the installed place, then from "elsewhere" after the rename, so the
  // cutter cannot be found through a path fixed at install time.
  for (const fs::path& root : {Root(), moved}) {
    SCOPED_TRACE(root);
    if (root == moved) fs::rename(Root(), moved);
    // Each pass writes to its own folder, named after the root ("usr", then "elsewhere"), so the
    // second pass cannot pass on the first pass's files.
    const fs::path out = work / root.filename();
    const auto r = Cli(root, {"split", "-o", out.string(), talk.string()});
    EXPECT_EQ(r.exitCode, 0) << r.standardError;
    // Outputs 001 to 003 must each exist and decode to at least one frame.
    for (int k = 1; k <= 3; ++k) EXPECT_GT(DecodeWithFfmpeg(out / ("talk - 00" + std::to_string(k) + ".m4a")).frames(), 0);
  }
  // Moves the tree back so the later tests of the suite find it at Root().
  fs::rename(moved, Root());
}

TEST_F(Installed, DesktopEntryValidates) {
  if (!ZENTOVA_WITH_GUI) GTEST_SKIP() << "built without the desktop program";
  const fs::path entry = Root() / "share/applications/zentova.desktop";
  const auto r = zentova::testing::Run({"desktop-file-validate", entry.string()});
  EXPECT_EQ(r.exitCode, 0) << r.standardOutput << r.standardError;
  // The validator may print nothing at all, hints included.
  EXPECT_EQ(r.standardOutput + r.standardError, "");
  const std::string text(reinterpret_cast<const char*>(ReadFileBytes(entry).data()), ReadFileBytes(entry).size());
  // Each key is searched with a newline on both sides so that only a whole line matches; such a
  // line can therefore never be the file's first line.
  EXPECT_NE(text.find("\nExec=zentova %F\n"), std::string::npos);
  EXPECT_NE(text.find("\nIcon=zentova\n"), std::string::npos);
  EXPECT_NE(text.find("\nMimeType=audio/mp4;audio/x-m4a;audio/x-m4b;video/mp4;video/x-m4v;\n"), std::string::npos);
}

// What software centres read: valid, and naming this version and the installed desktop entry.
TEST_F(Installed, MetainfoValidates) {
  if (!ZENTOVA_WITH_GUI) GTEST_SKIP() << "built without the desktop program";
  const fs::path metainfo = Root() / "share/metainfo/invalid.vantrel.zentova.metainfo.xml";
  // --no-net keeps appstreamcli from checking anything over the network.
  const auto r = zentova::testing::Run({"appstreamcli", "validate", "--no-net", metainfo.string()});
  EXPECT_EQ(r.exitCode, 0) << r.standardOutput << r.standardError;
  const auto bytes = ReadFileBytes(metainfo);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("<launchable type=\"desktop-id\">zentova.desktop</launchable>"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(Root() / "share/applications/zentova.desktop"));
  const std::string version = Cli(Root(), {"--version"}).standardOutput;
  // Takes the text after the last space, minus trailing newlines: for "name 12\n" rfind(' ') is 4
  // and the last non-newline is at 6, so substr(5, 2) gives "12".
  const std::string number = version.substr(version.rfind(' ') + 1, version.find_last_not_of('\n') - version.rfind(' '));
  EXPECT_NE(text.find("<release version=\"" + number + "\""), std::string::npos) << number;
}

// The words of `text` that start with "--" (options), e.g. "--min-silence" of "[--min-silence MS]".
std::set<std::string> LongOptions(const std::string& text) {
  std::set<std::string> options;
  // Scans every "--"; the word runs on over lowercase letters and '-' only, so "--min-silence MS"
  // gives "--min-silence", while a bare "--" or one followed by an uppercase letter or a digit
  // adds nothing.
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
    std::size_t end = at + 2;
    while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
    if (end > at + 2) options.insert(text.substr(at, end - at));
    // The next search starts at end, after the word just read, so "--a--b" is read as the single
    // word "--a--b".
    at = end - 2;
  }
  return options;
}

// The manual pages render without a warning and describe every command and every option the
// programs accept.
TEST_F(Installed, ManualPagesRenderAndCoverEveryOption) {
  // Renders a page file (-l) as plain ASCII at 80 columns through cat, with man's warnings on; any
  // text on stderr fails the page.
  auto render = [](const fs::path& page) {
    const auto r = zentova::testing::Run(
        {"env", "MANWIDTH=80", "man", "--warnings", "-E", "ascii", "-P", "cat", "-l", page.string()});
    EXPECT_EQ(r.exitCode, 0) << r.standardError;
    EXPECT_EQ(r.standardError, "") << page;
    return r.standardOutput;
  };
  const std::string cliPage = render(Root() / "share/man/man1/zentova-cli.1.gz");
  // The commands are the lines "  NAME  description" after "Subcommands:" in --help.
  const std::string help = Cli(Root(), {"--help"}).standardOutput;
  std::set<std::string> commands;
  // substr throws std::out_of_range when --help has no "Subcommands:" heading.
  std::istringstream lines(help.substr(help.find("Subcommands:")));
  // A command line starts with two spaces and then a lowercase letter; the name runs to the next
  // space, so "  split  Cut ..." gives "split".
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("  ", 0) == 0 && line.size() > 2 && std::islower(static_cast<unsigned char>(line[2])))
      commands.insert(line.substr(2, line.find(' ', 2) - 2));
  // At least four commands, so a help text that parses to nothing fails instead of passing
  // vacuously.
  EXPECT_GE(commands.size(), 4u) << help;
  for (const std::string& command : commands) {
    EXPECT_NE(cliPage.find("zentova-cli " + command), std::string::npos) << command;
    // Each long option printed by "<command> --help" must appear somewhere on the CLI page.
    for (const std::string& option : LongOptions(Cli(Root(), {command, "--help"}).standardOutput))
      EXPECT_NE(cliPage.find(option), std::string::npos) << command << " " << option;
  }
  for (const char* section : {"EXIT STATUS", "FILES", "SEGMENT LISTS", "SEE ALSO"})
    EXPECT_NE(cliPage.find(section), std::string::npos) << section;
  // The desktop program's page is checked for its options, its sections and the file names it
  // uses.
  if (ZENTOVA_WITH_GUI) {
    const std::string guiPage = render(Root() / "share/man/man1/zentova.1.gz");
    for (const char* text : {"--version", "--help", "EXIT STATUS", "FILES", "zentova.ini", "Last.list"})
      EXPECT_NE(guiPage.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace zentova::testing
