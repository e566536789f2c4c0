// zentova-cli: the command-line twin of the desktop program.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>

#include <unistd.h>

#include "cli/Command.h"
#include "cli/Completion.h"
#include "mp4tag/SafeSave.h"
#include "mp4tag/TempFiles.h"

namespace zentova::cli {

// A function-local static, so registrations made during the static initialization of other files
// can add to it before main reads it, whatever order those files are initialized in.
std::vector<CommandInfo>& Commands() {
  static std::vector<CommandInfo> commands;
  return commands;
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string FormatFixed(double value, int decimals) {
  char text[512];
  // Fixed notation with the asked-for decimals; if the buffer were too small, to_string's
  // six-decimal form is used instead.
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(text, end) : std::to_string(value);
}

std::string DescribeSave(const mp4tag::TMP4SaveReport& r) {
  if (r.InPlace)
    return "written in place: the new moov box (" + std::to_string(r.MoovSize) +
           " bytes) took the place of the old one and its padding; no media data moved";
  std::string text = "rewritten into a new file that replaced the old one: the new moov box has " +
                     std::to_string(r.MoovSize) + " bytes";
  if (r.BytesMoved > 0)
    return text + " (the old region " + std::to_string(r.RegionSize) + "); " + std::to_string(r.BytesMoved) +
           " bytes of media data moved by " + std::to_string(r.Shift) + " bytes and the chunk and fragment offsets with them";
  return text + "; no media data moved";
}

void ProgressLine::Show(const std::string& label, int percent) {
  if (!enabled_) return;
  // Clamped to 0..100; for example 45 percent fills 45*30/100 = 13 of the 30 cells.
  percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  constexpr int kWidth = 30;
  const int filled = percent * kWidth / 100;
  std::string line = label + " [" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
                     std::to_string(percent) + "%";
  // An unchanged line is not redrawn, so frequent progress calls do not flood the terminal.
  if (line == last_) return;
  // \r returns to the start of the line and ESC [K erases to its end, so a shorter label leaves no
  // characters behind.
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
  last_ = std::move(line);
  shown_ = true;
}

// Erases only a line that was drawn, and forgets the last text so the next Show draws even an
// identical line.
void ProgressLine::Finish() {
  if (shown_) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }
  shown_ = false;
  last_.clear();
}

}  // namespace zentova::cli

int main(int argc, char** argv) {
  using namespace zentova::cli;
  // Ended by a signal it can catch, a save leaves no temporary file behind.
  zentova::mp4tag::RemoveTemporariesOnSignals();
  CLI::App app{"zentova-cli: splits MPEG-4 audio at its silences"};
  app.set_version_flag("--version", "zentova-cli " ZENTOVA_VERSION, "Print the version and exit");
  app.footer("Run 'zentova-cli COMMAND --help' for a command's options; 'man zentova-cli' for the whole manual.\n"
             "Exit status: 0 success, 1 some work failed, 2 bad arguments.");
  app.require_subcommand(1);
  std::map<CLI::App*, CommandRunner> runners;
  for (CommandInfo& command : Commands()) {
    CLI::App* sub = app.add_subcommand(command.name, command.description);
    runners[sub] = command.setup(*sub);
  }
  // Hidden (in no group): the shell completion scripts, written at build time from this very
  // tree of commands and options so that they always offer what the parser takes.
  std::string completionShell;
  std::string completionOutput;
  CLI::App* completion = app.add_subcommand("completion", "Print the shell completion script")->group("");
  completion->add_option("shell", completionShell, "bash, zsh or fish")
      ->required()
      ->check(CLI::IsMember({"bash", "zsh", "fish"}));
  completion->add_option("-o,--output", completionOutput, "Write it into this file instead");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the error and returns a code; any non-zero code becomes 2, to
    // match the exit status in the footer.
    const int code = app.exit(e);
    // Bad arguments exit with 2; --help exits with 0.
    return code == 0 ? 0 : 2;
  }
  if (completion->parsed()) {
    // The dereference relies on the IsMember check above, which limits the shell to the three
    // names.
    const std::string script = CompletionScript(app, "zentova-cli", *ShellNamed(completionShell));
    if (completionOutput.empty()) {
      std::cout << script;
      return std::cout.flush() ? 0 : 1;
    }
    std::ofstream out(completionOutput, std::ios::binary | std::ios::trunc);
    out << script;
    // Closing flushes the stream, so the state check afterwards also catches a failed write.
    out.close();
    if (out) return 0;
    std::cerr << "zentova-cli: " << completionOutput << ": cannot be written\n";
    return 1;
  }
  // At most one subcommand is parsed; if none of the registered ones was, the exit status is 2.
  for (auto& [sub, run] : runners)
    if (sub->parsed()) return run();
  return 2;
}
