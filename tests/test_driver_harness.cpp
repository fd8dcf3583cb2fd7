// test_driver_harness.cpp - the forked in-process runner of the driver tests
#include "test_driver_harness.h"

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
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        abort();
    pid_t pid = fork();
    if (pid < 0)
        abort();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(98);
        // The state a fresh program starts with; the test process may have
        // run other tests that touched it.
        extractor_reset();
        pl_test_reset();
        pl_test_set_memory(UINT32_MAX, UINT32_MAX, 0xFFFF);
        pl_test_fail_null_device(false);
        pl_init();
        body();
        _exit(99);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    child_process c;
    c.pid = pid;
    c.in_fd = in[1];
    c.out_fd = out[0];
    c.err_fd = err[0];
    return finish_program(c, input);
}

