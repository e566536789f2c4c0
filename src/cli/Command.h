#pragma once
// The subcommands of zentova-cli. Each command lives in a file of its own (*Command.cpp)
// and registers itself with a static `CommandRegistration`:
//
//   static CommandRegistration reg{"scan", "Find the loud stretches of files", AddScanCommand};
//
// where AddScanCommand declares the command's options on the subcommand it is given and
// returns the function that runs it. The function's result is the process exit code.

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace zentova::mp4tag {
struct TMP4SaveReport;
}

namespace zentova::cli {

using CommandRunner = std::function<int()>;
using CommandSetup = std::function<CommandRunner(CLI::App& subcommand)>;

struct CommandInfo {
  std::string name;
  std::string description;
  CommandSetup setup;
};

std::vector<CommandInfo>& Commands();

struct CommandRegistration {
  CommandRegistration(std::string name, std::string description, CommandSetup setup) {
    Commands().push_back({std::move(name), std::move(description), std::move(setup)});
  }
};

// True when standard error is a terminal (progress bars are drawn only then).
bool StderrIsTerminal();

// A number in fixed notation with `decimals` decimals and a '.' whatever the locale.
std::string FormatFixed(double value, int decimals = 3);

// How a save into an existing file went, for people: "written in place: ..." or "rewritten
// into a new file that replaced the old one: ...", with what moved.
std::string DescribeSave(const mp4tag::TMP4SaveReport& report);

// Draws "label [#####.....] 42%" on standard error, rewriting the same line.
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : enabled_(enabled) {}
  ~ProgressLine() { Finish(); }
  void Show(const std::string& label, int percent);
  void Finish();

 private:
  bool enabled_;
  bool shown_ = false;
  std::string last_;
};

}  // namespace zentova::cli
