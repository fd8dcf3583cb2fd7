// cmd_test.cpp - `vrk test`: every member verified as the extractor would verify it, nothing written
#include <unistd.h>

#include <iostream>

#include "archive_reader.h"
#include "driver.h"
#include "member_check.h"
#include "progress.h"
#include "status.h"
#include "targets.h"
#include "tool.h"

// Verifies an archive without writing any of it and says with which status the extractor would
// end. The directory is read first, then each entry is judged in directory order: image by CRC,
// tree member by its walk, others by check_member. Two accounts run side by side: problems counts
// the verdicts that decide success here, while error_count and warning_count feed only the status
// quoted in the closing message. A run without problems returns 0; any other ends in fail, which
// does not come back.
static std::string with_status(const std::string &reason, int status)
{
    return reason + " (the extractor would end with status " + std::to_string(status) + ")";
}

// The handle is closed before each call of fail here, since nothing after such a call runs.
int run_test(const tool_options &o, const std::string &path)
{
    pl_handle h = open_archive(path);
    archive_directory d = read_directory(h);
    // With either of these two statuses no entry is reported at all. Any other fatal status goes
    // on, skips the checking loop and has its entries listed as ignored near the end.
    if (d.fatal_status == status_not_an_archive || d.fatal_status == status_directory_corrupted) {
        close(h);
        fail(path, with_status(fatal_reason(d), d.fatal_status));
    }
    check_engine_start();

    // The same tallies as the extractor's, so that the status it would end
    // with can be told; the directory's warnings come first, as in its run.
    int16_t error_count = 0, warning_count = 0;
    if (d.short_directory)
        warning_count += warning_short_directory;
    // Summed in 64 bits, because many 32-bit stored sizes together can pass what one such field
    // holds. The image's bytes count too, matching what the loop adds to done.
    uint64_t total = 0;
    for (const auto &e : d.entries) {
        if (e.accepted)
            total += (uint64_t)e.stored_size;
        else
            warning_count += warning_bad_entry;
    }
    progress_display progress("testing", total, o.quiet);

    int problems = 0;
    uint64_t done = 0;
    // Prints one verdict and counts it when bad. Under quiet the good ones are dropped but the bad
    // ones still appear; the progress display is ended first so that the line does not land in it.
    auto say = [&](const archive_entry &e, const std::string &verdict, bool good) {
        if (!good)
            problems++;
        if (!good || !o.quiet) {
            progress.finish();
            // With -v the member's method, size and CRC stand beside the verdict.
            std::string details = o.verbose ? pad_right(method_label(e), 10) + " " +
                                                  pad_left(std::to_string(e.expanded_size), 10) + "  " +
                                                  crc_text(e.crc) + "  "
                                            : "";
            std::cout << pad_right(printable_name(e.name), 12) << "  " << details << verdict << '\n';
        }
    };
    // fatal_status does not change in the loop, so either all entries are visited or none.
    for (size_t i = 0; i < d.entries.size() && d.fatal_status == 0; i++) {
        const archive_entry &e = d.entries[i];
        // done still leaves out this member: with stored sizes 100 and 200 the display gets 0,
        // then 100, of 300.
        progress.update(e.name, (int)i + 1, (int)d.entries.size(), done);
        // Its warning was tallied before the loop, so only the problem is counted here.
        if (!e.accepted) {
            say(e, "ignored: the entry lies outside the archive", false);
            continue;
        }
        done += (uint64_t)e.stored_size;
        if (e.is_image()) {
            // The extractor never reads its own image; its entry's CRC still
            // tells whether the program in front arrived whole: the plain
            // CRC of the image as it is or, in a Windows program signed
            // since, of the image as its linker left it.
            uint16_t crc = 0;
            image_crc_readings unsigned_crcs;
            // A compressed image entry, or one whose two sizes differ, fails before any byte is
            // read. A bad image adds a problem but leaves the extractor's tallies alone.
            bool whole = e.method_number() == method_stored && e.expanded_size == e.stored_size &&
                         ((crc_of_range(h, 0, e.stored_size, &crc) && crc == e.crc) ||
                          (image_crcs_before_signing(h, e.stored_size, &unsigned_crcs) &&
                           (unsigned_crcs.zeroed == e.crc || unsigned_crcs.relinked == e.crc)));
            std::string label = image_label(image_platform_in_file(h, e.stored_size), d.signed_image);
            say(e, whole ? "OK (" + label + ", not extracted)" : "FAILED: CRC error (" + label + ", not extracted)",
                whole);
            continue;
        }
        // A tree member is verified whole, then every file in it by its hash.
        tree_walk_result tree;
        if (e.is_tree())
            tree = walk_tree_member(h, e);
        check_result r = e.is_tree() ? tree.member : check_member(h, e);
        // Added for every outcome, before the switch; a walked tree then adds its own verdict on
        // top.
        error_count += r.errors;
        warning_count += r.warnings;
        std::string early = r.early_end ? " (its data ends early)" : "";
        const std::string words = outcome_words(r, e);
        switch (r.outcome) {
        case check_outcome::verified:
            if (tree.walked) {
                error_count += tree.verdict.errors;
                warning_count += tree.verdict.warnings;
                // Each bad file gets a line, but the member counts as one problem: three bad files
                // give three lines and one verdict.
                for (const auto &item : tree.items)
                    if (!item.hash_ok) {
                        progress.finish();
                        std::cout << "  " << printable_name(item.path) << ": FAILED: SHA-256 error\n";
                    }
                // Tested last of the three failures, so a broken stream or a failed hash is named
                // rather than this more general reason.
                const bool refused = tree.verdict.errors != 0 || tree.verdict.warnings != 0;
                if (!tree.verdict.whole)
                    say(e, "FAILED: the tree's tar stream is broken", false);
                else if (tree.verdict.bad_files != 0)
                    say(e, "FAILED: " + std::to_string(tree.verdict.bad_files) + " of its files fail their SHA-256",
                        false);
                else if (refused)
                    say(e, "FAILED: entries of the tree would be refused (unsafe or unsupported)", false);
                else
                    say(e, "OK (a tree of " + std::to_string(tree.verdict.entries) + " entries)" + early, true);
                break;
            }
            say(e, "OK" + early, true);
            break;
        case check_outcome::corrupted:
            say(e, "FAILED: " + words + early, false);
            break;
        case check_outcome::unknown_method:
        case check_outcome::unsafe_name:
            say(e, "skipped: " + words, false);
            break;
        case check_outcome::unreachable:
            say(e, "FAILED: " + words, false);
            break;
        case check_outcome::out_of_memory:
            close(h);
            progress.finish();
            fail(path + ": " + printable_name(e.name), with_status("cannot be verified: " + words,
                                                                   status_out_of_memory));
        case check_outcome::cannot_write:
            close(h);
            progress.finish();
            fail(path + ": " + printable_name(e.name), "cannot be verified: " + words);
        }
    }
    progress.finish();
    close(h);
    if (d.fatal_status != 0) {
        for (const auto &e : d.entries)
            say(e, "ignored: the entry lies outside the archive", false);
        fail(path, with_status(fatal_reason(d), d.fatal_status));
    }
    // The warning is already in the tally; here it becomes a problem as well. Standard output is
    // flushed so that this line on standard error follows the verdicts.
    if (d.short_directory) {
        problems++;
        std::cout.flush();
        std::cerr << message_about(path, "only " + std::to_string(d.entries.size()) + " of its " +
                                             std::to_string(d.announced_count) + " directory entries are there")
                  << '\n';
    }
    int status = exit_status_from_tallies(error_count, warning_count);
    if (problems == 0) {
        // Counted as `vrk list` counts them: the members the extractor
        // would extract, not the program image in front.
        size_t members = 0;
        for (const auto &e : d.entries)
            members += e.accepted && !e.is_image();
        if (!o.quiet)
            std::cout << "All " << members << (members == 1 ? " member" : " members") << " verified.\n";
        return 0;
    }
    fail(path, with_status(std::to_string(problems) + (problems == 1 ? " problem" : " problems") + " found", status));
}
