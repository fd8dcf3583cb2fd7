// help.h - the help text and the bash completion, both made from the one table of commands and options
#pragma once

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

// Help without the parser's own notes (TEXT, REQUIRED, Excludes): an
// option shows the name of its value (--from ARCHIVE), a flag nothing.
std::shared_ptr<CLI::Formatter> plain_help_formatter();

// A bash completion script for the commands and options of app: each
// command's options after it, folders after -C, files everywhere else.
std::string bash_completion(CLI::App &app);
