#pragma once
// Shell completion for zentova-cli, written from the parser's own tree of commands and options
// (the CLI::App that main builds), so that a script offers exactly what the parser takes: the
// commands, every option of each (short and long names), the choices of an option checked
// against a set (and words such as "auto" beside a number), file names for text values and
// operands, and nothing for numbers and other values of their own form.
// Commands and options in no group (hidden from --help) are left out. Pure functions, no errors.

#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace zentova::cli {

enum class Shell { Bash, Zsh, Fish };

// "bash", "zsh" or "fish"; nothing for any other name.
std::optional<Shell> ShellNamed(std::string_view name);

// The completion script of `program` (the name the shell completes) for `shell`.
std::string CompletionScript(const CLI::App& app, const std::string& program, Shell shell);

}  // namespace zentova::cli
