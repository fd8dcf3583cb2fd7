// help.h - the help text and the bash completion, both made from the one table of commands and options
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

// Help without the parser's own notes (TEXT, REQUIRED, Excludes): an
// option shows the name of its value (--from ARCHIVE), a flag nothing.
std::shared_ptr<CLI::Formatter> plain_help_formatter();

// A bash completion script for the commands and options of app: each
// command's options after it; after an option whose value's name is a key
// of values, the words listed there (none: nothing, as for a number);
// folders after one that takes a DIR; after a command's ARCHIVE operand,
// when NAME operands follow it, the archive's members; files everywhere else.
std::string bash_completion(CLI::App &app, const std::map<std::string, std::vector<std::string>> &values);
