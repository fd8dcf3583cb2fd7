// driver_harness.cpp - the forked in-process runner of the driver tests
#include "driver_harness.h"

#include <fcntl.h>
#include <signal.h>

#include "archive.h"
#include "driver.h"
#include "extract.h"
#include "feed.h"
#include "platform_test.h"
#include "sink.h"

run_result run_in_child(const std::function<void()> &body, const std::string &cwd, const std::string &input)
{
    run_options o;
    o.cwd = cwd;
    child_process c = fork_child(o, [&] {
        // The state a fresh program starts with; the test process may have
        // run other tests that touched it.
        extractor_reset();
        pl_test_reset();
        pl_test_set_memory(UINT32_MAX, UINT32_MAX, 0xFFFF);
        pl_test_fail_null_device(false);
        pl_init();
        body();
        _exit(99);
    });
    return finish_program(c, input);
}

