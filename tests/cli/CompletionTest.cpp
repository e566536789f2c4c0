// The shell completion of zentova-cli, as the build writes it, against what the program's
// --help says: each shell completes every command and every option of every command, and the
// choices of an option checked against a set. bash and fish complete for real; zsh's script
// runs with stand-ins for its completion system's functions, which print what they were given.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "TestMedia.h"

namespace zentova::testing {
namespace {

using Words = std::set<std::string>;

const std::filesystem::path kCompletionDir = ZENTOVA_COMPLETION_DIR;

std::string Output(const std::vector<std::string>& argv) {
  const ProcessResult r = Run(argv);
  EXPECT_TRUE(r.succeeded()) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.error
                             << r.standardError;
  return r.standardOutput;
}

Words Lines(const std::string& text) {
  Words lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.insert(line);
  return lines;
}

// What one command's --help lists: its option names and, for an option whose value is checked
// against a set ("TEXT:{text,json}"), the set.
struct Help {
  Words options;
  Words commands;  // the program's own help only
  std::map<std::string, Words> choices;
};

Help ParseHelp(const std::string& text) {
  Help help;
  std::string section;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == ':' && line.front() != ' ') {
      section = line;
      continue;
    }
    const auto start = line.find_first_not_of(' ');
    if (start == std::string::npos || start == 0) continue;
    const std::string first = line.substr(start, line.find(' ', start) - start);
    if (section == "Subcommands:") {
      help.commands.insert(first);
    } else if (section == "Options:" && first.starts_with("-")) {
      Words names;
      std::istringstream names_in(first);
      for (std::string name; std::getline(names_in, name, ',');) names.insert(name);
      help.options.insert(names.begin(), names.end());
      if (const auto open = line.find(":{"); open != std::string::npos) {
        Words set;
        std::istringstream set_in(line.substr(open + 2, line.find('}', open) - open - 2));
        for (std::string choice; std::getline(set_in, choice, ',');) set.insert(choice);
        for (const auto& name : names) help.choices[name] = set;
      }
    }
  }
  return help;
}

// The help of the program ("") and of each of its commands.
const std::map<std::string, Help>& HelpByCommand() {
  static const std::map<std::string, Help> helps = [] {
    const std::string cli = (BinDir() / "zentova-cli").string();
    std::map<std::string, Help> all{{"", ParseHelp(Output({cli, "--help"}))}};
    for (const auto& command : all[""].commands) all[command] = ParseHelp(Output({cli, command, "--help"}));
    return all;
  }();
  return helps;
}

TEST(CliCompletion, HelpIsReadAsTheCommandsAndOptionsItLists) {
  const auto& helps = HelpByCommand();
  for (const char* command : {"scan", "split", "tags", "copy-tags", "chapters"}) EXPECT_TRUE(helps.contains(command));
  EXPECT_TRUE(helps.at("").options.contains("--version"));
  EXPECT_TRUE(helps.at("split").options.contains("-o"));
  EXPECT_TRUE(helps.at("split").options.contains("--output-folder"));
  EXPECT_TRUE(helps.at("split").options.contains("--dry-run"));
  EXPECT_TRUE(helps.at("scan").options.contains("--min-silence"));
  EXPECT_EQ(helps.at("tags").choices.at("--format"), (Words{"text", "json"}));
  EXPECT_FALSE(helps.at("").commands.contains("completion")) << "the command that writes the scripts is hidden";
}

// The words bash offers for the command line `words` (the last one being completed).
Words BashCompletes(const std::vector<std::string>& words) {
  std::vector<std::string> argv{"bash", "-c",
                                "source \"$1\" && shift && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && "
                                "_zentova_cli; printf '%s\\n' \"${COMPREPLY[@]}\"",
                                "bash", (kCompletionDir / "bash" / "zentova-cli").string(), "zentova-cli"};
  argv.insert(argv.end(), words.begin(), words.end());
  return Lines(Output(argv));
}

// The words fish offers for the command line `line`, without their descriptions.
Words FishCompletes(const std::string& line) {
  Words words;
  const auto script = (kCompletionDir / "fish" / "zentova-cli.fish").string();
  for (const auto& entry : Lines(Output({"fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]", script, line})))
    words.insert(entry.substr(0, entry.find('\t')));
  return words;
}

TEST(CliCompletion, BashCompletesEveryCommandOptionAndChoice) {
  for (const auto& [command, help] : HelpByCommand()) {
    SCOPED_TRACE("command '" + command + "'");
    std::vector<std::string> words;
    if (!command.empty()) words.push_back(command);
    words.push_back("-");
    EXPECT_EQ(BashCompletes(words), help.options);
    for (const auto& [option, choices] : help.choices) {
      words.back() = option;
      words.push_back("");
      EXPECT_EQ(BashCompletes(words), choices) << option;
      words.back().assign(1, '=');  // --format= (assigning "=" trips GCC 12's -Wrestrict false positive)
      EXPECT_EQ(BashCompletes(words), choices) << option << "=";
      words.pop_back();
    }
  }
  EXPECT_EQ(BashCompletes({""}), HelpByCommand().at("").commands);
}

TEST(CliCompletion, BashCompletesFileNamesForOperandsAndPaths) {
  TempDir dir;
  WriteFileBytes(dir / "talk.m4a", {1});
  const std::string prefix = (dir / "ta").string();
  const Words file{(dir / "talk.m4a").string()};
  EXPECT_EQ(BashCompletes({"split", prefix}), file);
  EXPECT_EQ(BashCompletes({"split", "-o", prefix}), file);
  EXPECT_EQ(BashCompletes({"copy-tags", "a.m4a", prefix}), file);
  // A number, or a value of a form of its own, is not a file name; a word beside a number is offered.
  EXPECT_EQ(BashCompletes({"scan", "--min-silence", prefix}), Words{});
  EXPECT_EQ(BashCompletes({"split", "--target-length", prefix}), Words{});
  EXPECT_EQ(BashCompletes({"split", "--max-volume", ""}), Words{"auto"});
}

TEST(CliCompletion, FishCompletesEveryCommandOptionAndChoice) {
  for (const auto& [command, help] : HelpByCommand()) {
    SCOPED_TRACE("command '" + command + "'");
    const std::string line = "zentova-cli " + (command.empty() ? "" : command + " ");
    // Fish offers the short names on "-" and the long ones on "--".
    Words offered = FishCompletes(line + "-");
    offered.merge(FishCompletes(line + "--"));
    EXPECT_EQ(offered, help.options);
    for (const auto& [option, choices] : help.choices)
      EXPECT_EQ(FishCompletes(line + option + " "), choices) << option;
  }
  EXPECT_EQ(FishCompletes("zentova-cli "), HelpByCommand().at("").commands);
}

// Runs the zsh script with stand-ins for _arguments and _describe: the first hands the
// function the state `state`, and the option descriptions of the last call are printed, or
// the commands _describe was given.
Words ZshSpecs(const std::string& command, const std::string& state) {
  const std::string script =
      "_arguments() {\n"
      "  while [[ $1 == -? ]]; do [[ $1 == -C ]] && state=$stub_state; shift; done\n"
      "  specs=(\"$@\")\n"
      "}\n"
      "_describe() { described=(\"${(@P)4}\") }\n"
      "words=(zentova-cli) stub_state=\n"
      "source $1\n"  // an autoloaded file's body: defines the function and calls it once
      "specs=() described=() words=($2) stub_state=$3\n"
      "_zentova-cli\n"
      "if (( $#described )); then print -l -- $described; else print -l -- $specs; fi\n";
  return Lines(Output({"zsh", "-f", "-c", script, "zsh", (kCompletionDir / "zsh" / "_zentova-cli").string(),
                       command, state}));
}

// The option one description given to _arguments names: "(-j --jobs)--jobs=[...]:INT: " is --jobs.
Words ZshOptions(const Words& specs) {
  Words options;
  for (std::string spec : specs) {
    if (spec.starts_with("(")) spec.erase(0, spec.find(')') + 1);
    if (!spec.starts_with("-")) continue;
    options.insert(spec.substr(0, spec.find_first_of("=+[")));
  }
  return options;
}

TEST(CliCompletion, ZshCompletesEveryCommandAndOption) {
  for (const auto& [command, help] : HelpByCommand()) {
    SCOPED_TRACE("command '" + command + "'");
    const Words specs = ZshSpecs(command, command.empty() ? "" : "argument");
    EXPECT_EQ(ZshOptions(specs), help.options);
    // Every option with a set of choices offers exactly them: "...--format=[...]:TEXT:(text json)".
    for (const auto& [option, choices] : help.choices)
      for (const auto& spec : specs) {
        if (spec.find(")" + option + (option.starts_with("--") ? "=[" : "+[")) == std::string::npos) continue;
        const auto open = spec.rfind(":(");
        ASSERT_TRUE(open != std::string::npos && spec.ends_with(")")) << spec;
        Words offered;
        std::istringstream in(spec.substr(open + 2, spec.size() - open - 3));
        for (std::string word; in >> word;) offered.insert(word);
        EXPECT_EQ(offered, choices) << spec;
      }
  }
  Words commands;
  for (const auto& entry : ZshSpecs("", "command"))
    commands.insert(entry.substr(0, entry.find(':')));
  EXPECT_EQ(commands, HelpByCommand().at("").commands);
  // A value of a form of its own is hinted whole: "MIN\:MAX" (print shows it unescaped), not "MIN".
  const Words split = ZshSpecs("split", "argument");
  EXPECT_TRUE(std::any_of(split.begin(), split.end(), [](const std::string& spec) {
    return spec.find(")--target-length=[") != std::string::npos && spec.find(":MIN:MAX:") != std::string::npos;
  })) << "no hint MIN:MAX for --target-length";
  // And the script is one zsh reads without a syntax error.
  EXPECT_TRUE(testing::Run({"zsh", "-n", (kCompletionDir / "zsh" / "_zentova-cli").string()}).succeeded());
}

}  // namespace
}  // namespace zentova::testing
