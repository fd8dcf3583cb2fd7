// main.cpp - the vrk command line: subcommands, options, help, and the exit status
#include <signal.h>

#include <iostream>

#include <CLI/CLI.hpp>

#include "inputs.h"
#include "tool.h"

static const char version_text[] = "vrk " VRK_VERSION;

int main(int argc, char **argv)
{
    // A file-size limit must show as a failed write, which removes the
    // temporary archive, rather than end the process with it still there.
    signal(SIGXFSZ, SIG_IGN);

    CLI::App app{"vrk - make, list, test and unpack VRK archives and self-extracting files", "vrk"};
    app.set_version_flag("--version", version_text, "Print the version and exit");
    app.require_subcommand(1);
    tool_options o;
    app.add_flag("-q,--quiet", o.quiet, "No progress display and no informational lines");
    app.add_flag("-v,--verbose", o.verbose, "One line per member while writing; positions in list");
    app.footer("Run 'vrk COMMAND --help' for a command's options; 'man vrk' tells the whole story.");

    std::string archive, output, from, directory;
    input_request inputs;
    std::vector<std::string> &files = inputs.operands;
    bool store_only = false, assume_yes = false, dos = false;

    auto *create = app.add_subcommand("create", "Write a plain archive of FILEs");
    create->add_option("ARCHIVE", archive, "The archive to write (replaced if it exists)")->required();
    create->add_option("FILE", files, "Files to put in, each under its base name; a folder gives the files in it");
    create->add_flag("--store", store_only, "Store every member as it is, without compressing");

    auto *sfx = app.add_subcommand("sfx", "Write a self-extracting file of FILEs or of another archive's members");
    sfx->add_option("OUTPUT", output, "The self-extracting file to write (replaced if it exists)")->required();
    auto *sfx_files = sfx->add_option("FILE", files, "Files to put in; each is named by its base name");
    auto *sfx_from = sfx->add_option("--from", from, "Take the members of this archive, as they are stored");
    sfx_files->excludes(sfx_from);
    sfx->add_flag("--store", store_only, "Store every FILE as it is, without compressing");
    sfx->add_flag("--dos", dos, "Put the MS-DOS extractor (VRKSFX.EXE) in front; member names must be 8.3 names");

    for (auto *sub : {create, sfx}) {
        auto *names = sub->add_option("--name", inputs.renames,
                                      "Store the file PATH under the member name NAME (repeatable)")
                          ->allow_extra_args(false);
        auto *lists = sub->add_option("--files-from", inputs.lists, "Also put in the files listed in LIST, one "
                                                                    "path a line ('-': standard input)")
                          ->allow_extra_args(false);
        sub->add_flag("--null", inputs.null_separated, "The lists end each path with NUL (find -print0)");
        sub->add_flag("--skip-others", inputs.skip_others,
                      "Leave out, with a warning, what in a folder is no regular file");
        if (sub == sfx) {
            names->excludes(sfx_from);
            lists->excludes(sfx_from);
        }
    }

    auto *list = app.add_subcommand("list", "List an archive's members");
    list->add_option("ARCHIVE", archive, "Any VRK archive, self-extracting or not")->required();

    auto *test = app.add_subcommand("test", "Verify every member as the extractor would, writing nothing");
    test->add_option("ARCHIVE", archive, "Any VRK archive, self-extracting or not")->required();

    auto *extract = app.add_subcommand("extract", "Extract an archive the way its self-extracting file would");
    extract->add_option("ARCHIVE", archive, "Any VRK archive, self-extracting or not")->required();
    extract->add_option("-C,--directory", directory, "Extract into this folder instead of the current one");
    extract->add_flag("-y,--yes", assume_yes, "Answer yes to the question whether to go on");

    for (auto *sub : {create, sfx, list, test, extract}) {
        sub->fallthrough();
        // -q and -v also after the subcommand's name.
        sub->add_flag("-q,--quiet", o.quiet, "No progress display and no informational lines");
        sub->add_flag("-v,--verbose", o.verbose, "One line per member while writing; positions in list");
    }

    // A mistyped command would otherwise read as a missing one.
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        if (word == "--" || word.empty() || word[0] != '-') {
            std::string name = word == "--" && i + 1 < argc ? argv[i + 1] : word;
            bool known = false;
            for (auto *sub : {create, sfx, list, test, extract})
                known = known || sub->check_name(name);
            if (!known) {
                std::cerr << "vrk: " << name << ": unknown command (create, sfx, list, test or extract)\n"
                             "Try 'vrk --help' for more information.\n";
                return 1;
            }
            break;
        }
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::cerr << "vrk: " << e.what() << "\nTry 'vrk --help' for more information.\n";
        return 1;
    }

    try {
        if (*create) {
            if (files.empty() && inputs.lists.empty() && inputs.renames.empty()) {
                std::cerr << "vrk: create: name the FILEs to put in (or list them with --files-from)\n"
                             "Try 'vrk create --help' for more information.\n";
                return 1;
            }
            return run_create(o, archive, inputs, store_only);
        }
        if (*sfx) {
            if (files.empty() && inputs.lists.empty() && inputs.renames.empty() && from.empty()) {
                std::cerr << "vrk: sfx: name the FILEs to put in, or an archive with --from\n"
                             "Try 'vrk sfx --help' for more information.\n";
                return 1;
            }
            return run_sfx(o, output, inputs, from, store_only, dos);
        }
        if (*list)
            return run_list(o, archive);
        if (*test)
            return run_test(o, archive);
        if (*extract)
            return run_extract(o, archive, directory, assume_yes);
    } catch (const tool_failure &e) {
        std::cout.flush();
        std::cerr << e.what() << '\n';
        return 1;
    } catch (const std::bad_alloc &) {
        std::cout.flush();
        std::cerr << "vrk: out of memory\n";
        return 1;
    }
    return 1;
}
