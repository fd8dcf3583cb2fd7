// process.h - running a built program in a scratch folder and capturing what it does
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

struct run_options {
    std::vector<std::string> args;      // argv[1..]
    std::string argv0;                  // argv[0]; the program's path when empty
    std::string input;                  // written to standard input, which then ends
    bool stdin_closed = false;          // start with no standard input at all
    std::string cwd;                    // working folder; the current one when empty
    std::vector<std::string> env;       // NAME=value; added to (or replacing in) the environment
    std::vector<std::string> unset_env; // names removed from the environment
    bool search_path = false;           // exec through PATH (execvp) with argv0 as the name
    long file_size_limit = -1;          // RLIMIT_FSIZE in bytes, when >= 0
};

struct run_result {
    int status = -1;      // exit status, or -1 when a signal ended it
    int signal = 0;       // the signal that ended it, else 0
    std::string out;      // standard output
    std::string err;      // standard error
};

run_result run_program(const std::string &path, const run_options &options);

// True under CI=true: there a test part that cannot run (a runner or an
// emulator missing) fails instead of skipping, so that CI never passes on
// less than it claims. SKIP_OR_FAIL_IN_CI(why) is that choice, in a test.
bool running_in_ci(void);
#define SKIP_OR_FAIL_IN_CI(why)                                                        \
    do {                                                                               \
        if (running_in_ci()) {                                                         \
            GTEST_FAIL() << why << " (under CI=true a part that cannot run fails)";   \
        }                                                                              \
        GTEST_SKIP() << why;                                                           \
    } while (0)

// A started child, for tests that act while it runs (signals).
struct child_process {
    pid_t pid = -1;
    int in_fd = -1;   // its standard input (write end), -1 once closed
    int out_fd = -1;  // its standard output (read end)
    int err_fd = -1;  // its standard error (read end)
};
child_process spawn_program(const std::string &path, const run_options &options);
// Fork a child with the options' streams, folder and size limit, and run
// body in it (the child ends with 127 if body returns).
child_process fork_child(const run_options &options, const std::function<void()> &body);
// Close its input (after writing input), collect its output, wait for it.
run_result finish_program(child_process &child, const std::string &input = "");

// A program started on a new terminal, which is its controlling terminal
// and its three streams. The terminal's mode is read before the fork (a
// quick child may switch it at once). The parent keeps both sides open:
// close slave when done with it (read_terminal_until_exit closes master).
struct terminal_child {
    pid_t pid = -1;        // -1 when no terminal could be had
    int master = -1;
    int slave = -1;
    struct termios before = {};
};
// argv is the program's whole argument vector, argv[0] included; cwd its
// folder. columns > 0 gives the terminal 24 rows of that many columns;
// with output_suspended its output is stopped (TCOOFF) before the start,
// so that the program's first write waits until the test resumes it.
terminal_child start_on_terminal(const std::string &path, const std::vector<std::string> &argv,
                                 const std::string &cwd, unsigned short columns = 0, bool output_suspended = false);

// A terminal's local mode flags (c_lflag), seen from its master side; 0
// when it cannot be read.
tcflag_t terminal_local_flags(int master);
// Waits, polling the terminal's mode, until the program on it has switched
// it to one key without echo (no ICANON, no ECHO), so that a key written
// now is read as a key and never echoed; false if that never happens
// within 20 seconds. The prompt's text shows before the switch, so seeing
// the prompt alone does not mean the program is ready for the key.
bool wait_for_key_mode(int master);
// Read what the program pid shows on the terminal whose master side is
// master until it has gone (the read fails with EIO), then close master,
// wait for pid and set *status (its exit status, -1 if a signal ended it).
// on_output, if given, sees all that was shown so far after each read;
// returning false stops the reading early (the program is still waited for).
std::string read_terminal_until_exit(int master, pid_t pid, int *status,
                                     const std::function<bool(const std::string &)> &on_output = {});
