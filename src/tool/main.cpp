// main.cpp - the vrk command line: subcommands, options, help, the messages for a wrong command, the exit status
#include <iostream>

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

// The first argument that looks like an option and is none of the
// command's, or "" when there is none.
std::string unknown_option(CLI::App *app, CLI::App *sub, int argc, char **argv)
{
    // Options ahead of the command's name are checked against the app alone, and those after it
    // against the subcommand as well.
    bool past_command = false;
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        if (word == "--")
            break;
        // Only the first match counts as the command. In "vrk create create" the second word is an
        // operand that happens to have the same name.
        if (sub && !past_command && sub->check_name(word)) {
            past_command = true;
            continue;
        }
        // A lone "-" stands for standard input or output and is no option, hence the minimum of
        // two characters.
        if (word.size() < 2 || word[0] != '-')
            continue;
        // Stepping over the value keeps one that begins with '-' from being reported as an unknown
        // option.
        bool takes_next = false;
        if (!known_option(app, past_command ? sub : nullptr, word, &takes_next))
            return word;
        if (takes_next)
            i++;
    }
    // Empty tells main that the parse failed for another reason, so it prints CLI11's own message.
    return "";
}

// "vrk COMMAND --help" of the subcommand named on the line, else "vrk --help".
std::string help_pointer(CLI::App *sub)
{
    // The parentheses matter: without them the ?: would take the whole sum on its left as its
    // condition.
    return std::string("Try 'vrk ") + (sub ? sub->get_name() + " " : "") + "--help' for more information.\n";
}

// --target's help: every system, and the default.
std::string target_help()
{
    std::string names;
    for (const auto &t : known_targets())
        names += (names.empty() ? "" : ", ") + t;
    return "The system the file is for: " + names + " (default " + default_target() + ")";
}

}  // namespace

// Each return in here passes its status through guard_finish, the counterpart of the guard_start
// at the top; a new early return has to do the same.
int main(int argc, char **argv)
{
    guard_start();

    CLI::App app{"vrk - make, list, test and unpack VRK archives and self-extracting files", "vrk"};
    // Before the commands, which take their formatter from here.
    app.formatter(plain_help_formatter());
    app.set_version_flag("--version", version_text, "Print the version and exit");
    // Exactly one subcommand must be given, so after a successful parse one of the branches at the
    // end of main is taken.
    app.require_subcommand(1);
    tool_options o;
    const char quiet_help[] = "No progress display and no informational lines; errors are still shown";
    // The same variable is bound again in each subcommand. A flag that is not given leaves its
    // variable alone, so "vrk -q list" and "vrk list -q" both set it.
    app.add_flag("-q,--quiet", o.quiet, quiet_help);
    app.footer("Run 'vrk COMMAND --help' for a command's options, 'man vrk' for the whole story.");

    // CLI11 keeps references to these, so they must outlive the parse. Subcommands can share them
    // because only one runs: archive serves create, list, test and extract.
    std::string archive, output, from, directory;
    input_request inputs;
    // An alias, so that the FILE operands land directly in the request passed to run_create or
    // run_sfx.
    std::vector<std::string> &files = inputs.operands;
    bool store_only = false, assume_yes = false, dos = false;
    std::string target, stub;
    const char force_help[] = "Replace an existing file even when it is not a VRK archive";

    auto *create = app.add_subcommand("create", "Write a plain archive of FILEs and folders' files");
    create->add_option("ARCHIVE", archive,
                       "The archive to write; '-' for standard output. An existing file is replaced only if it "
                       "is a VRK archive (or empty), unless --force")
        ->required();
    // Not marked as required, because --files-from or --name alone can supply the files. The check
    // for no input at all comes after the parse.
    create->add_option("FILE", files, "Files to put in, each under its base name; a folder gives the files in it");
    create->add_flag("--store", store_only, "Store every member as it is, without compressing");
    create->add_flag("--force", o.force, force_help);

    auto *sfx = app.add_subcommand("sfx", "Write a self-extracting file of FILEs, or --from");
    sfx->add_option("OUTPUT", output,
                    "The self-extracting file to write; '-' for standard output. An existing file is replaced "
                    "only if it is a VRK archive (or empty), unless --force")
        ->required();
    auto *sfx_files = sfx->add_option("FILE", files,
                                      "Files to put in, each under its base name; a folder gives the files in it");
    auto *sfx_from = sfx->add_option("--from", from, "Take the members of this archive, as they are stored")
                         ->type_name("ARCHIVE");
    // Exclusion works in both directions in CLI11: FILE together with --from is a parse error
    // whichever comes first.
    sfx_files->excludes(sfx_from);
    sfx->add_flag("--store", store_only, "Store every FILE as it is, without compressing");
    auto *sfx_target = sfx->add_option("--target", target, target_help());
    auto *sfx_dos = sfx->add_flag("--dos", dos, "Same as --target dos: the MS-DOS extractor (VRKSFX.EXE) in front; member "
                                                "names must be 8.3 names");
    auto *sfx_stub = sfx->add_option("--stub", stub, "Put this extractor, built elsewhere, in front (an ELF, PE or "
                                                     "MS-DOS program)");
    // These three calls make --target, --dos and --stub exclude each other pairwise, so at most
    // one of them decides what goes in front.
    sfx_target->excludes(sfx_dos);
    sfx_stub->excludes(sfx_target);
    sfx_stub->excludes(sfx_dos);
    sfx->add_flag("--force", o.force, force_help);

    for (auto *sub : {create, sfx}) {
        // The option fills a vector and would by default go on taking the words after it. With
        // extra arguments off, "--name A=x b" takes A=x alone and leaves b as a FILE; more names
        // need the option repeated.
        auto *names = sub->add_option("--name", inputs.renames,
                                      "Store the file PATH under the member name NAME (repeatable); for names "
                                      "longer than 12 characters, which the format cannot hold")
                          ->allow_extra_args(false)
                          ->type_name("NAME=PATH");
        auto *lists = sub->add_option("--files-from", inputs.lists, "Also put in the files listed in LIST, one "
                                                                    "path a line ('-': standard input)")
                          ->allow_extra_args(false)
                          ->type_name("LIST");
        sub->add_flag("--null", inputs.null_separated, "The lists end each path with NUL (find -print0)");
        sub->add_flag("--skip-others", inputs.skip_others,
                      "Leave out, with a warning, what in a folder is no regular file");
        // Only sfx has --from. It takes members as they are stored, so options that name or list
        // input files cannot go with it.
        if (sub == sfx) {
            names->excludes(sfx_from);
            lists->excludes(sfx_from);
        }
    }

    // The archive's bytes do not depend on the number of jobs.
    for (auto *sub : {create, sfx})
        sub->add_option("-j,--jobs", o.jobs, "Compress this many members at once (default: one per processor, at most 16)")
            ->check(CLI::Range(1u, 1024u));

    auto *list = app.add_subcommand("list", "List an archive's members");
    list->add_option("ARCHIVE", archive, "Any VRK archive, self-extracting or not")->required();
    bool names_only = false, as_json = false;
    // The pointer is kept so that --json can exclude it; with both ruled out together, the order
    // in which the two are tested later makes no difference.
    auto *list_names = list->add_flag("--names", names_only, "Only the members' names, one a line");
    list->add_flag("--json", as_json, "One JSON document: the archive and every entry, field by field")
        ->excludes(list_names);

    auto *test = app.add_subcommand("test", "Verify every member as the extractor would");
    test->add_option("ARCHIVE", archive, "Any VRK archive, self-extracting or not")->required();

    auto *extract = app.add_subcommand("extract", "Extract as its self-extracting file would");
    extract->add_option("ARCHIVE", archive, "Any VRK archive, self-extracting or not")->required();
    std::vector<std::string> chosen;
    bool to_stdout = false;
    extract->add_option("NAME", chosen,
                        "Only the members of these names (any case; '*' and '?' as in the shell); each must match");
    // This pointer and the next are kept for --stdout, which writes no files and so refuses a
    // folder to extract into and an answer to the question.
    auto *into = extract->add_option("-C,--directory", directory, "Extract into this folder instead of the current one")
                     ->type_name("DIR");
    auto *yes = extract->add_flag("-y,--yes", assume_yes,
                      "Answer yes to the question whether to go on (needed when standard input is no terminal)");
    extract->add_flag("-O,--stdout", to_stdout,
                      "Write the members' bytes to standard output, in archive order, each verified as it goes")
        ->excludes(into)
        ->excludes(yes);

    // Besides the loop below, the search for the command's name goes by this list: a subcommand
    // left out of it would be reported as unknown before the parse.
    const std::vector<CLI::App *> commands = {create, sfx, list, test, extract};
    for (auto *sub : commands) {
        // An option the subcommand does not have is passed up to the app, so the app's options
        // also work after the command's name.
        sub->fallthrough();
        // -q also after the subcommand's name.
        sub->add_flag("-q,--quiet", o.quiet, quiet_help);
    }
    // -v only where it does something.
    create->add_flag("-v,--verbose", o.verbose, "One line per member as it is written");
    // Declared per command and not on the app, so -v ahead of the command's name, or after
    // extract, is an unknown option.
    sfx->add_flag("-v,--verbose", o.verbose, "One line per member as it is written");
    list->add_flag("-v,--verbose", o.verbose, "A column with each member's position in the file");
    test->add_flag("-v,--verbose", o.verbose, "Each member's method, size and CRC beside its verdict");

    create->footer("Examples:\n"
                   "  vrk create backup.vrk *.txt\n"
                   "  vrk create docs.vrk docs/ --name NOTES.TXT='docs/Meeting notes.txt'\n"
                   "  find . -name '*.c' -print0 | vrk create src.vrk --null --files-from -\n"
                   "Member names have at most 12 characters: a longer one is refused, and vrk\n"
                   "prints a --name option with a name that fits.");
    sfx->footer("Examples:\n"
                "  vrk sfx setup.sfx docs/      (the files in docs/; ./setup.sfx unpacks them)\n"
                "  vrk sfx --dos SETUP.EXE *.TXT    (for MS-DOS: 8.3 names)\n"
                "  vrk sfx setup.sfx --from backup.vrk\n"
                "Member names have at most 12 characters: a longer one is refused, and vrk\n"
                "prints a --name option with a name that fits; add them to the same command.");
    list->footer("Examples:\n"
                 "  vrk list setup.sfx\n"
                 "  vrk list --json setup.sfx | jq '.members[].name'");
    test->footer("Status 0 when the extractor would extract every member whole; else 1, and\n"
                 "the last line tells the status the extractor itself would end with.");
    extract->footer("Examples:\n"
                    "  vrk extract backup.vrk -C restored -y\n"
                    "  vrk extract setup.sfx '*.txt' -y\n"
                    "  vrk extract --stdout backup.vrk README.TXT | less");

    // The completion script, from the table above; cmake builds it so.
    if (argc == 2 && std::string(argv[1]) == "--bash-completion") {
        // Has to come after the last option is added, since the script is made from app, and
        // before the parse, since --bash-completion is not declared there. With further arguments
        // beside it, it is treated like any undeclared option.
        std::cout << bash_completion(app);
        return guard_finish(0);
    }

    // The subcommand named on the line, for messages; a mistyped command
    // would otherwise read as a missing one.
    CLI::App *named = nullptr;
    // Words that begin with '-' are passed over without regard to values. That holds because the
    // app's own options are all flags: one taking a separate value would have that value read as
    // the command here.
    for (int i = 1; i < argc && !named; i++) {
        std::string word = argv[i];
        if (word == "--" || word.empty() || word[0] != '-') {
            // After "--" the next word is the candidate: in "vrk -- lst" the message names lst. A
            // "--" at the end of the line is itself reported as the command.
            std::string name = word == "--" && i + 1 < argc ? argv[i + 1] : word;
            for (auto *sub : commands)
                if (sub->check_name(name))
                    named = sub;
            // The first candidate decides: it either matches a subcommand, which ends the loop, or
            // ends the run here. If the line has options only, named stays null and the parse
            // reports what is missing.
            if (!named) {
                std::cerr << "vrk: " << name << ": unknown command (create, sfx, list, test or extract)\n"
                             "Try 'vrk --help' for more information.\n";
                return guard_finish(1);
            }
        }
    }

    try {
        // Help and version requests arrive as exceptions that derive from ParseError, so their
        // handlers must stand before it, or "--help" would be reported as an error. For them
        // app.exit prints the text and returns 0.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return guard_finish(app.exit(e));
    } catch (const CLI::CallForAllHelp &e) {
        return guard_finish(app.exit(e));
    } catch (const CLI::CallForVersion &e) {
        return guard_finish(app.exit(e));
    } catch (const CLI::ParseError &e) {
        // CLI11 may complain of something else first: "vrk list --bogus" lacks its ARCHIVE, and
        // that error would hide the mistyped option. The second walk finds "--bogus" and names it
        // instead.
        std::string unknown = unknown_option(&app, named, argc, argv);
        if (!unknown.empty())
            std::cerr << "vrk: unknown option '" << unknown << "'\n"
                      << "vrk: use -- before file names that begin with -\n";
        else
            std::cerr << "vrk: " << e.what() << "\n";
        std::cerr << help_pointer(named);
        return guard_finish(1);
    }

    int status = 1;
    try {
        if (*create) {
            // The --name paths count as input too, since a path that no operand or list gives is
            // added from there.
            if (files.empty() && inputs.lists.empty() && inputs.renames.empty()) {
                std::cerr << "vrk: create: name the FILEs to put in (or list them with --files-from)\n"
                             "Try 'vrk create --help' for more information.\n";
                return guard_finish(1);
            }
            status = run_create(o, archive, inputs, store_only);
        } else if (*sfx) {
            // As for create, except that --from is a source of members by itself.
            if (files.empty() && inputs.lists.empty() && inputs.renames.empty() && from.empty()) {
                std::cerr << "vrk: sfx: name the FILEs to put in, or an archive with --from\n"
                             "Try 'vrk sfx --help' for more information.\n";
                return guard_finish(1);
            }
            // --dos is only another spelling of the target "dos". The two exclude each other, so
            // no --target value is lost here.
            status = run_sfx(o, output, inputs, from, store_only, dos ? "dos" : target, stub);
        } else if (*list)
            status = run_list(o, archive, names_only ? list_format::names
                                          : as_json  ? list_format::json
                                                     : list_format::table);
        else if (*test)
            status = run_test(o, archive);
        else if (*extract)
            status = run_extract(o, archive, directory, assume_yes, chosen, to_stdout);
    } catch (const tool_failure &e) {
        // Flushed first, so that output already produced comes before the message when both
        // streams go to the same place.
        std::cout.flush();
        // Printed without a prefix, because the exception's text brings its own, as in "vrk: out
        // of memory".
        std::cerr << e.what() << '\n';
        status = 1;
    } catch (const std::bad_alloc &) {
        // This is for allocations of the tool itself; when the core runs out while taking its
        // memory, check_engine_start throws a tool_failure, which the handler above reports.
        std::cout.flush();
        std::cerr << "vrk: out of memory\n";
        status = 1;
    }
    return guard_finish(status);
}
