// tool_run.h - running the built vrk from the command-line tests
//
// Header only: VRK_TEST_TOOL is defined for the test binary, not for the
// support library.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include "process.h"

// The options for vrk with args in the folder cwd, in UTC (TZ=UTC0) so
// that the times it shows are the same everywhere.
inline run_options vrk_options(const std::string &cwd, const std::vector<std::string> &args)
{
    run_options o;
    o.args = args;
    o.cwd = cwd;
    o.env = {"TZ=UTC0"};
    return o;
}

// vrk run so, with an empty standard input.
inline run_result run_vrk(const std::string &cwd, const std::vector<std::string> &args)
{
    return run_program(VRK_TEST_TOOL, vrk_options(cwd, args));
}

// The same with no standard input at all, as from a service or cron.
inline run_result run_vrk_without_input(const std::string &cwd, const std::vector<std::string> &args)
{
    run_options o = vrk_options(cwd, args);
    o.stdin_closed = true;
    return run_program(VRK_TEST_TOOL, o);
}

// The environment entries that preload the fault shim
// (tests/support/fault_shim.c) into vrk, with the faults asked for
// ("VRK_FAULT_...=..."): for run_options::env.
inline std::vector<std::string> fault_env(std::vector<std::string> faults)
{
    faults.push_back(std::string("LD_PRELOAD=") + VRK_TEST_FAULT_SHIM);
    // A sanitizer runtime loaded as a library wants to come first; the
    // shim carries none of its own.
    const char *asan = getenv("ASAN_OPTIONS");
    faults.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                     "verify_asan_link_order=0");
    return faults;
}
