// main.cpp - the vrk command line: subcommands, options, help, the messages for a wrong command, the exit status
//
// One table (commands) holds every command: its name, its summary, the
// routine that adds its operands and options, its -v help and footer, and
// the routine that runs it. The help, the bash completion, the finder of
// the command named on the line and the dispatch all read that table.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <map>

#include <CLI/CLI.hpp>

#include "help.h"
#include "inputs.h"
#include "run_guard.h"
#include "targets.h"
#include "tool.h"

// Declares the command line with CLI11, parses it and hands the collected values to one run_
// function, whose result becomes the exit status. The options write into local variables of main,
// which several subcommands share, so the whole table has to stand before the parse fills them. A
// scan ahead of the parse finds the subcommand's name, to report a mistyped one and to aim later
// messages. When the parse fails, the arguments are walked a second time against the same table to
// name an unknown option. A tool_failure or a lack of memory during the run becomes a message and
// status 1.
static const char version_text[] = "vrk " VRK_VERSION;

namespace {

// The option word of an argument ("--name" of "--name=value"; "-x" of a
// cluster "-xyz"), and whether CLI11 would take the next argument as its value.
bool known_option(CLI::App *app, CLI::App *sub, const std::string &word, bool *takes_next)
{
    *takes_next = false;
    // The subcommand's own options come first, then those of the app, which matches the
    // fallthrough set on the subcommands in main. With sub null, only the app's options are known.
    auto find = [&](const std::string &name) -> CLI::Option * {
        if (sub)
            if (CLI::Option *opt = sub->get_option_no_throw(name))
                return opt;
        return app->get_option_no_throw(name);
    };
    if (word.rfind("--", 0) == 0) {
        // Only the first '=' splits the word: "--name=A.TXT=b" is looked up as "--name". Without
        // one, eq is npos and substr gives the whole word. A value after '=' is already attached,
        // so the next argument is then not taken.
        size_t eq = word.find('=');
        CLI::Option *opt = find(word.substr(0, eq));
        if (!opt)
            return false;
        *takes_next = eq == std::string::npos && opt->get_items_expected_max() > 0;
        return true;
    }
    // A cluster of short flags, of which the last may take a value.
    for (size_t i = 1; i < word.size(); i++) {
        // Each letter is looked up as an option of its own, so "-yO" is tried as "-y" and then
        // "-O". One unknown letter makes the whole cluster unknown.
        CLI::Option *opt = find(std::string("-") + word[i]);
        if (!opt)
            return false;
        // Flags expect no items, so a positive maximum means this letter takes a value and the
        // rest of the word is that value. In "-j4" the 4 is not checked as a flag, and the next
        // argument stays free; in "-yC" the C is last, so the next argument is its value.
        if (opt->get_items_expected_max() > 0) {
            *takes_next = i + 1 == word.size();
            return true;
        }
    }
    return true;
}

// Walks the words of the line that look like options, up to "--" and past
// the command's name, each with whether the program (or the command, after
// its name) knows it, whether it takes the next word as its value (which
// the walk then skips), whether a next word follows and whether the
// command's name came before it. visit returns true to end the walk.
template <typename Visit>
void walk_options(CLI::App *app, CLI::App *sub, int argc, char **argv, Visit visit)
{
    bool past_command = false;
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        if (word == "--")
            break;
        if (sub && !past_command && sub->check_name(word)) {
            past_command = true;
            continue;
        }
        if (word.size() < 2 || word[0] != '-')
            continue;
        bool takes_next = false;
        bool known = known_option(app, past_command ? sub : nullptr, word, &takes_next);
        if (visit(word, known, takes_next, i + 1 < argc, past_command))
            return;
        if (known && takes_next)
            i++;
    }
}

// The first argument that looks like an option and is none of the
// command's, or "" when there is none.
std::string unknown_option(CLI::App *app, CLI::App *sub, int argc, char **argv)
{
    std::string unknown;
    walk_options(app, sub, argc, argv, [&](const std::string &word, bool known, bool, bool, bool) {
        if (!known)
            unknown = word;
        return !known;
    });
    return unknown;
}

// "vrk COMMAND --help" of the subcommand named on the line, else "vrk --help".
std::string help_pointer(CLI::App *sub)
{
    // The parentheses matter: without them the ?: would take the whole sum on its left as its
    // condition.
    return std::string("Try 'vrk ") + (sub ? sub->get_name() + " " : "") + "--help' for more information.\n";
}

// Every system --target names, for its help and its messages.
std::string target_names()
{
    std::string names;
    for (const auto &t : known_targets())
        names += (names.empty() ? "" : ", ") + t;
    return names;
}

std::string target_help()
{
    std::string names;
    for (const auto &t : known_targets())
        names += (names.empty() ? "" : ", ") + t + " (" + target_baseline(t) + ")";
    return "The system the file is for, and the least CPU it needs: " + names + "; default " + default_target();
}

// Everything the command line may set, for every command.
struct command_line {
    tool_options o;
    std::string archive, output, from, directory, target, stub;
    input_request inputs;
    pack_options pack;
    bool assume_yes = false, dos = false;
    bool names_only = false, as_json = false, to_stdout = false;
    std::vector<std::string> chosen;  // extract's NAMEs
    std::string method_name = "lzw";  // --method, checked and in lower case
};

// The --method a command line names.
pack_options pack_of(const command_line &c)
{
    pack_options p = c.pack;
    p.method = c.method_name == "lzma" ? member_method::lzma
               : c.method_name == "best" ? member_method::best
                                         : member_method::lzw;
    return p;
}

const char quiet_help[] = "No progress display and no informational lines; errors are still shown";
const char force_help[] = "Replace an existing file even when it is not a VRK archive";
const char sfx_force_help[] =
    "Replace an existing file even when it is not a VRK archive; take a --stub that is no vrk extractor";
const char archive_help[] = "Any VRK archive, self-extracting or not";

// "vrk: COMMAND: what\nTry 'vrk COMMAND --help' ..." and status 1.
int usage_error(const std::string &command, const std::string &what)
{
    std::cerr << "vrk: " << command << ": " << what << "\nTry 'vrk " << command << " --help' for more information.\n";
    return 1;
}

bool no_inputs(const command_line &c)
{
    return c.inputs.operands.empty() && c.inputs.lists.empty() && c.inputs.renames.empty();
}

void define_create(CLI::App &sub, command_line &c)
{
    sub.add_option("ARCHIVE", c.archive,
                   "The archive to write; '-' for standard output. An existing file is replaced only if it "
                   "is a VRK archive (or empty), unless --force")
        ->required();
    sub.add_option("FILE", c.inputs.operands,
                   "Files to put in, each under its base name; a folder gives the files in it");
    sub.add_flag("--store", c.pack.store_only, "Store every member as it is, without compressing");
    sub.add_flag("--force", c.o.force, force_help);
}

int run_create_command(const command_line &c)
{
    if (no_inputs(c))
        return usage_error("create", "name the FILEs to put in (or list them with --files-from)");
    return run_create(c.o, c.archive, c.inputs, pack_of(c));
}

void define_sfx(CLI::App &sub, command_line &c)
{
    sub.add_option("OUTPUT", c.output,
                   "The self-extracting file to write; '-' for standard output. An existing file is replaced "
                   "only if it is a VRK archive (or empty), unless --force")
        ->required();
    auto *files = sub.add_option("FILE", c.inputs.operands,
                                 "Files to put in, each under its base name; a folder gives the files in it");
    auto *from = sub.add_option("--from", c.from, "Take the members of this archive, as they are stored")
                     ->type_name("ARCHIVE");
    files->excludes(from);
    sub.add_flag("--store", c.pack.store_only, "Store every FILE as it is, without compressing");
    auto *target = sub.add_option("--target", c.target, target_help())->type_name("TARGET");
    auto *dos = sub.add_flag("--dos", c.dos, "Same as --target dos: the MS-DOS extractor (VRKSFX.EXE) in front; member "
                                             "names must be 8.3 names");
    auto *stub = sub.add_option("--stub", c.stub, "Put this vrk extractor, built elsewhere, in front (an ELF, PE "
                                                  "or MS-DOS program; --force: any program)");
    target->excludes(dos);
    stub->excludes(target);
    stub->excludes(dos);
    sub.add_flag("--force", c.o.force, sfx_force_help);
}

int run_sfx_command(const command_line &c)
{
    // "--target OUT FILE..." with the target left out takes OUT for the
    // target, and the files come up one short: the target is the mistake.
    const std::vector<std::string> &targets = known_targets();
    if (no_inputs(c) && c.from.empty() && !c.target.empty() &&
        std::find(targets.begin(), targets.end(), c.target) == targets.end())
        return usage_error("sfx", "--target \"" + c.target + "\" is no system (" + target_names() + ")");
    if (no_inputs(c) && c.from.empty())
        return usage_error("sfx", "name the FILEs to put in, or an archive with --from");
    // An archive's members go in as they are stored: --store would be ignored.
    if (c.pack.store_only && !c.from.empty())
        return usage_error("sfx", "--store does not go with --from, whose members are copied as they are stored");
    return run_sfx(c.o, c.output, c.inputs, c.from, pack_of(c), c.dos ? "dos" : c.target, c.stub);
}

void define_list(CLI::App &sub, command_line &c)
{
    sub.add_option("ARCHIVE", c.archive, archive_help)->required();
    auto *names = sub.add_flag("--names", c.names_only, "Only the members' names, one a line");
    sub.add_flag("--json", c.as_json, "One JSON document: the archive and every entry, field by field")
        ->excludes(names);
}

int run_list_command(const command_line &c)
{
    require_standard_output();
    return run_list(c.o, c.archive, c.names_only ? list_format::names
                                    : c.as_json  ? list_format::json
                                                 : list_format::table);
}

void define_test(CLI::App &sub, command_line &c) { sub.add_option("ARCHIVE", c.archive, archive_help)->required(); }

int run_test_command(const command_line &c) { return run_test(c.o, c.archive); }

void define_extract(CLI::App &sub, command_line &c)
{
    sub.add_option("ARCHIVE", c.archive, archive_help)->required();
    sub.add_option("NAME", c.chosen,
                   "Only the members of these names (any case; '*' and '?' as in the shell); each must match");
    auto *into = sub.add_option("-C,--directory", c.directory, "Extract into this folder instead of the current one")
                     ->type_name("DIR");
    auto *yes = sub.add_flag("-y,--yes", c.assume_yes,
                             "Answer yes to the question whether to go on (needed when standard input is no terminal)");
    sub.add_flag("-O,--stdout", c.to_stdout,
                 "Write the members' bytes to standard output, in archive order, each verified as it goes")
        ->excludes(into)
        ->excludes(yes);
}

int run_extract_command(const command_line &c)
{
    if (c.to_stdout)
        require_standard_output();
    return run_extract(c.o, c.archive, c.directory, c.assume_yes, c.chosen, c.to_stdout);
}

struct command {
    const char *name;
    const char *summary;
    void (*define)(CLI::App &sub, command_line &c);  // its operands and own options
    bool takes_inputs;                              // --name, --files-from, --null, --skip-others, -j
    const char *verbose_help;                       // -v's help; null where -v does nothing
    const char *footer;
    int (*run)(const command_line &c);
};

const command commands[] = {
    {"create", "Write a plain archive of FILEs and folders' files", define_create, true,
     "One line per member as it is written",
     "Examples:\n"
     "  vrk create backup.vrk *.txt\n"
     "  vrk create docs.vrk docs/ --name NOTES.TXT='docs/Meeting notes.txt'\n"
     "  find . -name '*.c' -print0 | vrk create src.vrk --null --files-from -\n"
     "Member names have at most 12 bytes: a longer one is refused, and vrk\n"
     "prints a --name option with a name that fits.",
     run_create_command},
    {"sfx", "Write a self-extracting file of FILEs, or --from", define_sfx, true,
     "One line per member as it is written",
     "Examples:\n"
     "  vrk sfx setup.sfx docs/      (the files in docs/; ./setup.sfx unpacks them)\n"
     "  vrk sfx --dos SETUP.EXE *.TXT    (for MS-DOS: 8.3 names)\n"
     "  vrk sfx setup.sfx --from backup.vrk\n"
     "Member names have at most 12 bytes: a longer one is refused, and vrk\n"
     "prints a --name option with a name that fits; add them to the same command.",
     run_sfx_command},
    {"list", "List an archive's members", define_list, false, "A column with each member's position in the file",
     "Examples:\n"
     "  vrk list setup.sfx\n"
     "  vrk list --json setup.sfx | jq '.members[].name'",
     run_list_command},
    {"test", "Verify every member as the extractor would", define_test, false,
     "Each member's method, size and CRC beside its verdict",
     "Status 0 when the extractor would extract every member whole; else 1, and\n"
     "the last line tells the status the extractor itself would end with.",
     run_test_command},
    {"extract", "Extract as its self-extracting file would", define_extract, false, nullptr,
     "Examples:\n"
     "  vrk extract backup.vrk -C restored -y\n"
     "  vrk extract setup.sfx '*.txt' -y\n"
     "  vrk extract --stdout backup.vrk README.TXT | less",
     run_extract_command},
};
constexpr size_t command_count = sizeof commands / sizeof commands[0];

// The options that create and sfx share, after their own.
void define_input_options(CLI::App &sub, command_line &c)
{
    auto *names = sub.add_option("--name", c.inputs.renames,
                                 "Store the file PATH under the member name NAME (repeatable); for names "
                                 "longer than 12 bytes, which the format cannot hold")
                      ->allow_extra_args(false)
                      ->type_name("NAME=PATH");
    auto *lists = sub.add_option("--files-from", c.inputs.lists, "Also put in the files listed in LIST, one "
                                                                 "path a line ('-': standard input)")
                      ->allow_extra_args(false)
                      ->type_name("LIST");
    sub.add_flag("--null", c.inputs.null_separated, "The lists end each path with NUL (find -print0)");
    sub.add_flag("--skip-others", c.inputs.skip_others,
                 "Leave out, with a warning, what in a folder is no regular file");
    auto *tree = sub.add_flag("--tree", c.pack.tree,
                              "Put every FILE and folder, with its subfolders, modes and links, into one tree "
                              "member (a tar stream) that vrk's extractors unpack; --name NAME.TAR names it");
    sub.add_option("-C,--directory", c.pack.base_folder, "With --tree: the FILEs are paths inside this folder")
        ->type_name("DIR")
        ->needs(tree);
    // An archive's members come as they are stored: nothing to rename or list.
    if (CLI::Option *from = sub.get_option_no_throw("--from")) {
        names->excludes(from);
        lists->excludes(from);
        tree->excludes(from);
    }
    // The checks say what is wrong in vrk's words; CLI11's own validators
    // would name their types ("UINT:UINT in [1 - 1024]") in the help too.
    sub.add_option("--method", c.method_name,
                   "How to compress: lzw (the default; every VRK extractor reads it), lzma (smaller; vrk's "
                   "extractors for Linux and Windows), or best (per member the smaller of the two)")
        ->check(CLI::Validator(
            [](std::string &v) -> std::string {
                v = lower_ascii(v);
                return v == "lzw" || v == "lzma" || v == "best" ? "" : "\"" + v + "\" is no method (lzw, lzma or best)";
            },
            ""))
        ->type_name("METHOD");
    // The archive's bytes do not depend on the number of jobs.
    sub.add_option("-j,--jobs", c.o.jobs, "Compress this many members at once (default: one per processor, at most 16)")
        ->check(CLI::Validator(
            [](std::string &v) -> std::string {
                char *end = nullptr;
                unsigned long n = v.empty() || v[0] == '-' ? 0 : strtoul(v.c_str(), &end, 10);
                return n >= 1 && n <= 1024 && *end == 0 ? "" : "\"" + v + "\" is no number from 1 to 1024";
            },
            ""))
        ->type_name("N");
}

// The whole command line from the table: the program's options, then each
// command with its own options, the shared ones, -q and -v.
void define_command_line(CLI::App &app, command_line &c, CLI::App *subs[command_count])
{
    // Before the commands, which take their formatter from here.
    app.formatter(plain_help_formatter());
    app.set_version_flag("--version", version_text, "Print the version and exit");
    app.require_subcommand(1);
    app.add_flag("-q,--quiet", c.o.quiet, quiet_help);
    app.footer("Run 'vrk COMMAND --help' for a command's options, 'man vrk' for the whole story.");
    for (size_t i = 0; i < command_count; i++) {
        const command &k = commands[i];
        CLI::App &sub = *app.add_subcommand(k.name, k.summary);
        k.define(sub, c);
        if (k.takes_inputs)
            define_input_options(sub, c);
        sub.fallthrough();
        // -q also after the subcommand's name.
        sub.add_flag("-q,--quiet", c.o.quiet, quiet_help);
        if (k.verbose_help)
            sub.add_flag("-v,--verbose", c.o.verbose, k.verbose_help);
        sub.footer(k.footer);
        subs[i] = &sub;
    }
}

// "create, sfx, list, test or extract", from the table.
std::string command_names()
{
    std::string all;
    for (size_t i = 0; i < command_count; i++)
        all += std::string(i == 0 ? "" : i + 1 == command_count ? " or " : ", ") + commands[i].name;
    return all;
}

// The command named on the line (its index), for messages; a mistyped
// command would otherwise read as a missing one. -1 when none is named;
// an unknown name is said on standard error, and *unknown set.
int named_command(CLI::App *subs[command_count], int argc, char **argv, bool *unknown)
{
    *unknown = false;
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        if (word != "--" && !word.empty() && word[0] == '-')
            continue;
        std::string name = word == "--" && i + 1 < argc ? argv[i + 1] : word;
        for (size_t k = 0; k < command_count; k++)
            if (subs[k]->check_name(name))
                return (int)k;
        std::cerr << "vrk: " << name << ": unknown command (" << command_names() << ")\n"
                     "Try 'vrk --help' for more information.\n";
        *unknown = true;
        return -1;
    }
    return -1;
}

// An option as the help names it: "-C/--directory", "--from", "FILE".
std::string option_words(const CLI::Option *opt)
{
    if (opt->get_positional())
        return opt->get_name();
    std::string words;
    for (const auto &s : opt->get_snames())
        words += (words.empty() ? "-" : "/-") + s;
    for (const auto &l : opt->get_lnames())
        words += (words.empty() ? "--" : "/--") + l;
    return words;
}

// The options of the command (or of the program, before one), own first.
std::vector<const CLI::Option *> options_of(CLI::App *app, CLI::App *sub)
{
    std::vector<const CLI::Option *> all;
    if (sub)
        for (const CLI::Option *opt : sub->get_options())
            all.push_back(opt);
    for (const CLI::Option *opt : app->get_options())
        all.push_back(opt);
    return all;
}

// The option that waits for a value at the end of the line, or null.
const CLI::Option *option_without_value(CLI::App *app, CLI::App *sub, int argc, char **argv)
{
    const CLI::Option *waiting = nullptr;
    walk_options(app, sub, argc, argv,
                 [&](const std::string &word, bool known, bool takes_next, bool has_next, bool in_command) {
                     if (!known || !takes_next || has_next)
                         return false;
                     // A long name, or the last letter of a cluster.
                     const std::string name = word.rfind("--", 0) == 0 ? word : std::string("-") + word.back();
                     const CLI::Option *opt = sub && in_command ? sub->get_option_no_throw(name) : nullptr;
                     waiting = opt ? opt : app->get_option_no_throw(name);
                     return true;
                 });
    return waiting;
}

// What is wrong with the line, in vrk's words, when CLI11 refused it
// (e names the kind of refusal; its own text is the last resort).
std::string parser_problem(CLI::App *app, CLI::App *named, int argc, char **argv, const CLI::ParseError &e)
{
    const std::string who = named ? "vrk: " + named->get_name() + ": " : "vrk: ";
    std::string unknown = unknown_option(app, named, argc, argv);
    if (!unknown.empty()) {
        std::string text = who + "unknown option '" + unknown + "'";
        // Before the command's name, an option of a command reads as
        // unknown: say where it goes.
        bool theirs = false;
        for (CLI::App *sub : app->get_subcommands({})) {
            bool takes_next = false;
            theirs = theirs || (!named && known_option(sub, nullptr, unknown, &takes_next));
        }
        if (theirs)
            text += "; it is a command's option: give it after the command's name";
        // A file whose name begins with '-' was most likely meant.
        struct stat st;
        if (lstat(unknown.c_str(), &st) == 0)
            text += "\nvrk: " + unknown + " is a file: give -- before file names that begin with -";
        return text;
    }
    if (dynamic_cast<const CLI::RequiredError *>(&e) && !named)
        return "vrk: name a command: " + command_names();
    const std::vector<const CLI::Option *> options = options_of(app, named);
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&e)) {
        if (const CLI::Option *opt = option_without_value(app, named, argc, argv))
            return who + option_words(opt) + " needs a value" +
                   (opt->get_type_name() == "TARGET" ? " (" + target_names() + ")"
                                                     : " (" + opt->get_type_name() + ")");
        for (const CLI::Option *opt : options)
            if (!opt->get_positional() && opt->get_expected_max() == 1 && opt->get_type_size() > 0 &&
                opt->count() > 1)
                return who + option_words(opt) + " given " +
                       (opt->count() == 2 ? std::string("twice") : std::to_string(opt->count()) + " times") +
                       "; give it once";
    }
    if (dynamic_cast<const CLI::ExcludesError *>(&e))
        for (const CLI::Option *opt : options)
            for (const CLI::Option *other : opt->get_excludes())
                if (opt->count() > 0 && other->count() > 0)
                    return who + option_words(opt) + (opt->get_positional() ? "s" : "") + " and " +
                           option_words(other) + " cannot go together";
    if (dynamic_cast<const CLI::RequiresError *>(&e))
        for (const CLI::Option *opt : options)
            for (const CLI::Option *other : opt->get_needs())
                if (opt->count() > 0 && other->count() == 0)
                    return who + option_words(opt) + " goes only with " + option_words(other);
    if (dynamic_cast<const CLI::RequiredError *>(&e))
        for (const CLI::Option *opt : options)
            if (opt->get_positional() && opt->get_required() && opt->count() == 0)
                return who + "name the " + opt->get_name();
    if (dynamic_cast<const CLI::ExtrasError *>(&e)) {
        std::vector<std::string> extra = named ? named->remaining() : app->remaining();
        if (extra.empty())
            extra = app->remaining();
        if (!extra.empty())
            return who + "'" + extra.front() + "': one argument too many";
    }
    // Last the parser's text: the validators' (--jobs, --method) are vrk's own.
    return who + e.what();
}

// CLI11's parse, its help, version and errors turned into vrk's messages;
// -1 to go on, else the status to end with.
int parse_command_line(CLI::App &app, CLI::App *named, int argc, char **argv)
{
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::cerr << parser_problem(&app, named, argc, argv, e) << "\n" << help_pointer(named);
        return 1;
    }
    return -1;
}

// The command's run, its failures said on standard error: the status.
int run_command(const command &k, const command_line &c)
{
    try {
        return k.run(c);
    } catch (const tool_failure &e) {
        std::cout.flush();
        std::cerr << e.what() << '\n';
    } catch (const std::bad_alloc &) {
        std::cout.flush();
        std::cerr << "vrk: out of memory\n";
    }
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    guard_start();
    CLI::App app{"vrk - make, list, test and unpack VRK archives and self-extracting files", "vrk"};
    command_line c;
    CLI::App *subs[command_count];
    define_command_line(app, c, subs);

    // The completion script, from the table above; cmake builds it so.
    if (argc == 2 && std::string(argv[1]) == "--bash-completion") {
        std::cout << bash_completion(app, {{"TARGET", known_targets()}, {"METHOD", {"lzw", "lzma", "best"}}, {"N", {}}});
        return guard_finish(0);
    }
    bool unknown = false;
    int named = named_command(subs, argc, argv, &unknown);
    if (unknown)
        return guard_finish(1);
    int status = parse_command_line(app, named < 0 ? nullptr : subs[named], argc, argv);
    if (status >= 0)
        return guard_finish(status);
    for (size_t k = 0; k < command_count; k++)
        if (*subs[k])
            return guard_finish(run_command(commands[k], c));
    return guard_finish(1);
}
