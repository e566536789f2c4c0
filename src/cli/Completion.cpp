/*
 * Turns the parser's tree into a bash, zsh or fish completion script. DescribeProgram walks the
 * top-level app and its visible subcommands, and DescribeCommand reads each option's CLI11 type
 * name into an OptionInfo that says what may follow it: nothing, a list of choices, file names, or
 * a value with nothing to offer. Each script writer then prints the same ProgramInfo in its
 * shell's syntax. Quoted and ZshEscaped keep descriptions and choices literal inside the generated
 * text. CompletionScript is the entry point: it describes the program first and then picks the
 * writer.
 */
#include "cli/Completion.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace zentova::cli {

namespace {

// What the parser's tree says about one command, in the terms the shells complete in.
enum class ValueKind { None, Other, Choice, Path };  // Other: nothing to offer (a number, ...)

// What one option takes and offers. `choices` is filled only for ValueKind::Choice, and even then
// it may be empty for an empty set.
struct OptionInfo {
  std::vector<std::string> shortNames;  // without '-'
  std::vector<std::string> longNames;   // without "--"
  std::string description;
  ValueKind value = ValueKind::None;
  std::vector<std::string> choices;
  std::string valueName;  // the type the help shows, e.g. INT or TEXT
};

// A positional argument. `many` is set when it takes more than one value, so zsh completes it for
// every remaining word.
struct OperandInfo {
  std::string name;
  bool many = false;
};

struct CommandInfoForShell {
  std::string name;  // empty for the program itself
  std::string description;
  std::vector<OptionInfo> options;
  std::vector<OperandInfo> operands;
};

// When there is no newline, find returns npos and substr(0, npos) keeps the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Flags return with ValueKind::None and an empty valueName, so the shells complete nothing after
// them.
OptionInfo DescribeOption(const CLI::Option& opt) {
  OptionInfo info;
  info.shortNames = opt.get_snames();
  info.longNames = opt.get_lnames();
  info.description = FirstLine(opt.get_description());
  if (opt.get_items_expected_max() == 0) return info;  // a flag
  // The type name as the help shows it: "TEXT:{text,json}" for a set the value is checked
  // against, "INT:INT in [1 - 1024]" for a range, "INT|auto[,...]" for a number or a word,
  // "MIN:MAX" for a value of its own form. Only text (CLI11's name for a string) is taken for
  // a path; a word in lower case beside a placeholder is offered as it stands.
  const std::string type = opt.get_type_name();
  // What follows a colon is the checks' description, unless it is a placeholder of its own
  // ("MIN:MAX": capitals alone).
  const auto colon = type.find(':');
  // For "MIN:MAX" this is true and the whole type is kept. For "INT:INT in [1 - 1024]" the space
  // and lower case make it false, so the name becomes "INT". With no colon, substr(0, npos) keeps
  // the whole type.
  const bool placeholderPair =
      colon != std::string::npos && colon + 1 < type.size() &&
      std::all_of(type.begin() + static_cast<std::ptrdiff_t>(colon) + 1, type.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  info.valueName = placeholderPair ? type : type.substr(0, colon);
  // For "TEXT:{text,json}", the text between ":{" and "}" is "text,json", which gives the choices
  // text and json. Without a closing brace the rest of the type is taken.
  if (const auto open = type.find(":{"); open != std::string::npos) {
    const auto close = type.find('}', open);
    std::stringstream set(type.substr(open + 2, close == std::string::npos ? std::string::npos : close - open - 2));
    for (std::string choice; std::getline(set, choice, ',');)
      if (!choice.empty()) info.choices.push_back(choice);
    info.value = ValueKind::Choice;
    return info;
  }
  // Only an exact match counts, and sets have already returned, so "TEXT:{...}" never becomes a
  // path.
  for (const char* path : {"TEXT", "FILE", "DIR", "PATH"})
    if (info.valueName == path) info.value = ValueKind::Path;
  if (info.value == ValueKind::Path) return info;
  // For "INT|auto[,...]", the part before '[' is "INT|auto". INT is dropped for its capitals and
  // auto is kept, so the option becomes a Choice offering only "auto".
  std::stringstream alternatives(info.valueName.substr(0, info.valueName.find('[')));
  for (std::string word; std::getline(alternatives, word, '|');)
    if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
      info.choices.push_back(word);
  // A plain "INT" or "MIN:MAX" yields no lower-case word and ends as Other.
  info.value = info.choices.empty() ? ValueKind::Other : ValueKind::Choice;
  return info;
}

// Options are split by position: named options go to `options`, and positionals go to `operands`
// with their display name.
CommandInfoForShell DescribeCommand(const CLI::App& app) {
  CommandInfoForShell command{app.get_name(), FirstLine(app.get_description()), {}, {}};
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->get_group().empty()) continue;  // hidden
    if (opt->nonpositional())
      command.options.push_back(DescribeOption(*opt));
    else
      command.operands.push_back({opt->get_name(true), opt->get_expected_max() > 1});
  }
  return command;
}

struct ProgramInfo {
  std::string name;
  CommandInfoForShell top;
  std::vector<CommandInfoForShell> commands;
};

// Only the direct subcommands that have a help group are described; nested subcommands are not
// walked.
ProgramInfo DescribeProgram(const CLI::App& app, const std::string& program) {
  ProgramInfo info{program, DescribeCommand(app), {}};
  info.top.name.clear();  // the parser names the program after argv[0]
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App* s) { return !s->get_group().empty(); }))
    info.commands.push_back(DescribeCommand(*sub));
  return info;
}

// A word in single quotes for sh-like shells (bash, zsh) and fish.
std::string Quoted(const std::string& text, bool fish = false) {
  // Quotes the text for sh or fish. In sh a quote closes, is escaped and reopens: it's becomes
  // 'it'\''s'. Fish takes 'it\'s' and needs backslashes doubled, which sh single quotes keep
  // literal.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += fish ? "\\'" : "'\\''";
    else if (c == '\\' && fish)
      out += "\\\\";
    else
      out += c;
  }
  return out + "'";
}

// Short names come before long ones, for example {"-j", "--jobs"}. These are the words typed on
// the command line and also the case patterns in bash.
std::vector<std::string> OptionWords(const OptionInfo& o) {
  std::vector<std::string> words;
  for (const auto& s : o.shortNames) words.push_back("-" + s);
  for (const auto& l : o.longNames) words.push_back("--" + l);
  return words;
}

// The separator goes only between words, so an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& words, const std::string& separator) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : separator) + w;
  return out;
}

// The bash function's name: the program's, with what a name cannot hold replaced.
std::string FunctionName(const std::string& program) {
  // For example, "zentova-cli" becomes "_zentova_cli".
  std::string name = "_";
  for (char c : program) name += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
  return name;
}

// The generated function first finds the first earlier word that names a command. It then sets
// `options` for that command and completes the value of an option named by $prev. Otherwise it
// offers options after a '-', command names while no command has been typed, and files after that.
std::string BashScript(const ProgramInfo& p) {
  std::ostringstream s;
  const std::string fn = FunctionName(p.name);
  std::vector<std::string> names;
  for (const auto& c : p.commands) names.push_back(c.name);
  s << "# bash completion for " << p.name << ", written by '" << p.name
    << " completion bash' from its own options.\n"
    << fn << "() {\n"
    << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i\n"
    << "  # --option=value: the shell splits at '='.\n"
    << "  if [[ $cur == = ]]; then\n"
    << "    cur=\n"
    << "  elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then\n"
    << "    prev=${COMP_WORDS[COMP_CWORD-2]}\n"
    << "  fi\n"
    << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
    << "    case ${COMP_WORDS[i]} in\n"
    << "      " << Joined(names, "|") << ") command=${COMP_WORDS[i]}; break ;;\n"
    << "    esac\n"
    << "  done\n"
    << "  local options\n"
    << "  case $command in\n";
  // The program itself comes first, with an empty name, and is printed as the pattern '' so that
  // an empty $command selects the top-level options.
  std::vector<const CommandInfoForShell*> all{&p.top};
  for (const auto& c : p.commands) all.push_back(&c);
  for (const auto* c : all) {
    std::vector<std::string> words;
    for (const auto& o : c->options)
      for (auto& w : OptionWords(o)) words.push_back(std::move(w));
    s << "    " << (c->name.empty() ? "''" : c->name) << ") options=" << Quoted(Joined(words, " ")) << " ;;\n";
  }
  s << "  esac\n"
    << "  # The value of an option.\n"
    << "  case $command:$prev in\n";
  // The case key is "command:option": ":--format" at the top level and "scan:--format" inside
  // scan. Flags get no entry because nothing follows them.
  for (const auto* c : all)
    for (const auto& o : c->options) {
      if (o.value == ValueKind::None) continue;
      std::vector<std::string> patterns;
      for (const auto& w : OptionWords(o)) patterns.push_back(c->name + ":" + w);
      s << "    " << Joined(patterns, "|") << ")\n";
      // Other sets an empty COMPREPLY and returns, so no file names are offered for a number.
      if (o.value == ValueKind::Choice)
        s << "      mapfile -t COMPREPLY < <(compgen -W " << Quoted(Joined(o.choices, " ")) << " -- \"$cur\")\n";
      else if (o.value == ValueKind::Path)
        s << "      compopt -o filenames 2>/dev/null\n"
          << "      mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
      else
        s << "      COMPREPLY=()\n";
      s << "      return ;;\n";
    }
  // Reached when $prev takes no value, which also covers a $prev that is a flag.
  s << "  esac\n"
    << "  if [[ $cur == -* ]]; then\n"
    << "    mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
    << "  elif [[ -z $command ]]; then\n"
    << "    mapfile -t COMPREPLY < <(compgen -W " << Quoted(Joined(names, " ")) << " -- \"$cur\")\n"
    << "  else\n"
    << "    compopt -o filenames 2>/dev/null\n"
    << "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
    << "  fi\n"
    << "}\n"
    << "complete -F " << fn << " " << p.name << "\n";
  return s.str();
}

// Text inside an _arguments spec: a description ends at ']', a message at ':'.
std::string ZshEscaped(const std::string& text, std::string_view specials) {
  // Each backslash and each special character is preceded by a backslash, so "a [b]" as a
  // description becomes "a \[b\]".
  std::string out;
  for (char c : text) {
    if (c == '\\' || specials.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}
std::string ZshDescription(const std::string& text) { return ZshEscaped(text, "[]"); }
std::string ZshMessage(const std::string& text) { return ZshEscaped(text, ":"); }

// Each name of an option gets its own spec, led by an exclusion list of all its names, so zsh does
// not offer -j after --jobs. Long names take the value after "=" and short names after "+", and
// _arguments accepts either form joined or as the next word.
void ZshArguments(std::ostringstream& s, const CommandInfoForShell& c, const std::string& indent) {
  for (const auto& o : c.options) {
    const auto words = OptionWords(o);
    const std::string exclusions = "(" + Joined(words, " ") + ")";
    for (const auto& w : words) {
      std::string spec = exclusions + w;
      if (o.value != ValueKind::None) spec += w.starts_with("--") ? "=" : "+";
      spec += "[" + ZshDescription(o.description) + "]";
      // When valueName is empty, "value" is shown as the message.
      const std::string message = ZshMessage(o.valueName.empty() ? "value" : o.valueName);
      switch (o.value) {
        case ValueKind::None: break;
        // An action that is a single space shows the message and completes nothing.
        case ValueKind::Other: spec += ":" + message + ": "; break;
        case ValueKind::Choice: spec += ":" + message + ":(" + Joined(o.choices, " ") + ")"; break;
        case ValueKind::Path: spec += ":" + message + ":_files"; break;
      }
      s << " \\\n" << indent << Quoted(spec);
    }
  }
}

// In the generated function, -S stops option parsing at "--". The '1:...' spec sets the state
// "command" for the first word. The '*::...' spec narrows $words to the subcommand and its
// arguments, so $words[1] is the command name.
std::string ZshScript(const ProgramInfo& p) {
  std::ostringstream s;
  // Named as its file, the function takes the place of the autoloaded one on its first call.
  const std::string fn = "_" + p.name;
  s << "#compdef " << p.name << "\n"
    << "# zsh completion for " << p.name << ", written by '" << p.name << " completion zsh' from its own options.\n"
    << fn << "() {\n"
    << "  local curcontext=$curcontext state line ret=1\n"
    << "  typeset -A opt_args\n"
    << "  _arguments -C -S";
  ZshArguments(s, p.top, "    ");
  s << " \\\n    '1:command:->command' \\\n    '*::argument:->argument' && ret=0\n"
    << "  case $state in\n"
    << "    command)\n"
    << "      local -a commands=(";
  // _describe takes "name:description" pairs.
  for (const auto& c : p.commands) s << "\n        " << Quoted(c.name + ":" + c.description);
  s << "\n      )\n"
    << "      _describe -t commands command commands && ret=0 ;;\n"
    << "    argument)\n"
    << "      curcontext=${curcontext%:*:*}:" << p.name << "-$words[1]:\n"
    << "      case $words[1] in\n";
  for (const auto& c : p.commands) {
    s << "        " << c.name << ")\n          _arguments -S";
    ZshArguments(s, c, "            ");
    for (const auto& operand : c.operands)
      s << " \\\n            " << Quoted((operand.many ? "*:" : ":") + ZshMessage(operand.name) + ":_files");
    s << " && ret=0 ;;\n";
  }
  s << "      esac ;;\n"
    << "  esac\n"
    << "  return ret\n"
    << "}\n"
    << fn << " \"$@\"\n";
  return s.str();
}

// One complete line per option, shown only while `condition` holds. -x requires an argument and
// offers no files, -r requires one, and -F forces file names.
void FishOptions(std::ostringstream& s, const std::string& program, const CommandInfoForShell& c,
                 const std::string& condition) {
  for (const auto& o : c.options) {
    s << "complete -c " << program << " -n " << Quoted(condition, true);
    for (const auto& n : o.shortNames) s << " -s " << n;
    for (const auto& n : o.longNames) s << " -l " << n;
    switch (o.value) {
      case ValueKind::None: break;
      case ValueKind::Other: s << " -x"; break;
      case ValueKind::Choice: s << " -x -a " << Quoted(Joined(o.choices, " "), true); break;
      case ValueKind::Path: s << " -r -F"; break;
    }
    s << " -d " << Quoted(o.description, true) << "\n";
  }
}

// "-f" turns off file names for the whole program. They come back only through -F: for path
// options and for commands that have operands. The top-level options and the command names are
// offered only while no subcommand has been typed.
std::string FishScript(const ProgramInfo& p) {
  std::ostringstream s;
  std::vector<std::string> names;
  for (const auto& c : p.commands) names.push_back(c.name);
  s << "# fish completion for " << p.name << ", written by '" << p.name
    << " completion fish' from its own options.\n"
    << "complete -c " << p.name << " -f\n";
  FishOptions(s, p.name, p.top, "__fish_use_subcommand");
  for (const auto& c : p.commands)
    s << "complete -c " << p.name << " -n __fish_use_subcommand -a " << c.name << " -d "
      << Quoted(c.description, true) << "\n";
  for (const auto& c : p.commands) {
    const std::string condition = "__fish_seen_subcommand_from " + c.name;
    FishOptions(s, p.name, c, condition);
    if (!c.operands.empty()) s << "complete -c " << p.name << " -n " << Quoted(condition, true) << " -F\n";
  }
  return s.str();
}

}  // namespace

// Matches exact, case-sensitive names only.
std::optional<Shell> ShellNamed(std::string_view name) {
  if (name == "bash") return Shell::Bash;
  if (name == "zsh") return Shell::Zsh;
  if (name == "fish") return Shell::Fish;
  return std::nullopt;
}

std::string CompletionScript(const CLI::App& app, const std::string& program, Shell shell) {
  const ProgramInfo info = DescribeProgram(app, program);
  switch (shell) {
    case Shell::Bash: return BashScript(info);
    case Shell::Zsh: return ZshScript(info);
    case Shell::Fish: return FishScript(info);
  }
  // Reached only for a value outside the enum.
  return {};
}

}  // namespace zentova::cli
