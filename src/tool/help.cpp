// help.cpp - the help text and the bash completion, both made from the one table of commands and options
//
// main.cpp declares every command and option once, with CLI11; the help
// that `vrk COMMAND --help` prints and the completion script installed for
// bash are both read off those declarations, so the two cannot disagree.
#include "help.h"

#include <ctype.h>

#include <map>
#include <set>
#include <sstream>

namespace {

class plain_formatter : public CLI::Formatter {
public:
    plain_formatter() { column_width(30); }

    // The value's name as the option declares it, or else the option's own
    // long name in capitals (--stub STUB), never the parser's type (TEXT).
    std::string make_option_opts(const CLI::Option *opt) const override
    {
        std::string type = opt->get_type_name();
        if (opt->get_positional() || opt->get_type_size() == 0 || opt->get_expected_max() == 0 || type.empty())
            return "";
        if (type == "TEXT" || type == "INT" || type == "UINT" || type == "FLOAT") {
            type = opt->get_lnames().empty() ? "VALUE" : opt->get_lnames().front();
            for (char &c : type)
                c = c == '-' ? '_' : (char)toupper((unsigned char)c);
        }
        return " " + type;
    }

    // The description wrapped to 80 columns beside the names, on the next
    // line when the names fill their column.
    std::string make_option(const CLI::Option *opt, bool is_positional) const override
    {
        const size_t width = 80, indent = get_column_width();
        std::string left = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
        std::string out = left;
        size_t column = left.size();
        if (column + 1 >= indent) {
            out += "\n";
            column = 0;
        }
        std::istringstream words(make_option_desc(opt));
        std::string word;
        bool first = true;
        while (words >> word) {
            if (!first && column + 1 + word.size() > width) {
                out += "\n";
                column = 0;
            }
            if (column < indent) {
                out += std::string(indent - column, ' ');
                column = indent;
            } else {
                out += " ";
                column++;
            }
            out += word;
            column += word.size();
            first = false;
        }
        return out + "\n";
    }

    // FILE... or [FILE...] on the usage line, by whether it is required.
    std::string make_option_usage(const CLI::Option *opt) const override
    {
        std::string name = opt->get_name(true);
        if (opt->get_expected_max() == CLI::detail::expected_max_vector_size)
            name += "...";
        return opt->get_required() ? name : "[" + name + "]";
    }
};

// The long and short names of opt ("-C --directory").
std::vector<std::string> words_of(const CLI::Option *opt)
{
    std::vector<std::string> words;
    for (const auto &s : opt->get_snames())
        words.push_back("-" + s);
    for (const auto &l : opt->get_lnames())
        words.push_back("--" + l);
    return words;
}

std::string joined(const std::vector<std::string> &words)
{
    std::string out;
    for (const auto &w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

}  // namespace

std::shared_ptr<CLI::Formatter> plain_help_formatter() { return std::make_shared<plain_formatter>(); }

std::string bash_completion(CLI::App &app, const std::map<std::string, std::vector<std::string>> &values)
{
    std::vector<std::string> commands, top;
    for (const CLI::Option *opt : app.get_options())
        if (!opt->get_positional())
            for (const auto &w : words_of(opt))
                top.push_back(w);
    std::ostringstream cases, choices;
    std::set<std::string> chosen;  // options whose values are listed in choices, once each
    for (CLI::App *sub : app.get_subcommands({})) {
        commands.push_back(sub->get_name());
        std::vector<std::string> words, folders, files, valued;
        bool members = false;
        for (const CLI::Option *opt : sub->get_options()) {
            // NAME after ARCHIVE: the archive's members.
            if (opt->get_positional()) {
                members = members || opt->get_name() == "NAME";
                continue;
            }
            std::vector<std::string> w = words_of(opt);
            words.insert(words.end(), w.begin(), w.end());
            if (opt->get_type_size() == 0 || opt->get_expected_max() == 0 || opt->get_type_name().empty())
                continue;
            valued.insert(valued.end(), w.begin(), w.end());
            // An option's value: one of its words where it has a list (none
            // for a number), a folder for DIR, a file for the rest.
            if (auto it = values.find(opt->get_type_name()); it != values.end()) {
                if (chosen.insert(joined(w)).second) {
                    std::string pattern = joined(w);
                    for (char &c : pattern)
                        c = c == ' ' ? '|' : c;
                    choices << "    " << pattern << ")\n"
                            << "        mapfile -t COMPREPLY < <(compgen -W '" << joined(it->second)
                            << "' -- \"$cur\")\n"
                            << "        return ;;\n";
                }
                continue;
            }
            std::vector<std::string> &kind = opt->get_type_name() == "DIR" ? folders : files;
            kind.insert(kind.end(), w.begin(), w.end());
        }
        cases << "    " << sub->get_name() << ")\n"
              << "        options='" << joined(words) << "'\n"
              << "        folder_options='" << joined(folders) << "'\n"
              << "        file_options='" << joined(files) << "'\n"
              << "        value_options='" << joined(valued) << "'\n"
              << "        members=" << (members ? "1" : "''") << " ;;\n";
    }
    std::ostringstream out;
    out << "# bash completion for vrk, written by `vrk --bash-completion` from its table of options\n"
           "_vrk()\n"
           "{\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    local command='' i j options folder_options file_options value_options members archive=''\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        case ${COMP_WORDS[i]} in\n"
           "        " << [&] {
               std::string alternatives;
               for (const auto &c : commands)
                   alternatives += (alternatives.empty() ? "" : "|") + c;
               return alternatives;
           }() << ") command=${COMP_WORDS[i]}; break ;;\n"
           "        esac\n"
           "    done\n"
           "    case $command in\n"
           "    '')\n"
           "        mapfile -t COMPREPLY < <(compgen -W '" << joined(commands) << " " << joined(top) << "' -- \"$cur\")\n"
           "        return ;;\n"
        << cases.str()
        << "    esac\n"
           "    case $prev in\n"
        << choices.str()
        << "    esac\n"
           "    # The first operand is the archive; the members' names follow it,\n"
           "    # as `vrk list --names` gives them.\n"
           "    if [[ -n $members && $cur != -* ]]; then\n"
           "        for ((j = i + 1; j < COMP_CWORD; j++)); do\n"
           "            if [[ \" $value_options \" == *\" ${COMP_WORDS[j]} \"* ]]; then\n"
           "                ((j++))\n"
           "            elif [[ ${COMP_WORDS[j]} != -* ]]; then\n"
           "                archive=${COMP_WORDS[j]}\n"
           "                break\n"
           "            fi\n"
           "        done\n"
           "        if [[ -n $archive && \" $value_options \" != *\" $prev \"* ]]; then\n"
           "            local IFS=$'\\n'\n"
           "            mapfile -t COMPREPLY < <(compgen -W \"$(\"${COMP_WORDS[0]}\" list --names -- \"$archive\" 2>/dev/null)\" -- \"$cur\")\n"
           "            return\n"
           "        fi\n"
           "    fi\n"
           "    if [[ \" $folder_options \" == *\" $prev \"* ]]; then\n"
           "        mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")\n"
           "    elif [[ \" $file_options \" == *\" $prev \"* || $cur != -* ]]; then\n"
           "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
           "    else\n"
           "        mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
           "    fi\n"
           "}\n"
           "complete -o filenames -F _vrk vrk\n";
    return out.str();
}
