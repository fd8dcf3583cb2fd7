// test_smoke.cpp - a self-extracting file of one stored member runs end to end
#include <gtest/gtest.h>

#include "files.h"
#include "process.h"

TEST(smoke, stored_member_extracts_after_yes)
{
    scratch_dir dir;
    std::string sfx = write_sfx(dir, {stored_member("hello.txt", to_bytes("hello\n"))});
    run_options o;
    o.cwd = dir.path;
    o.input = "y";
    run_result r = run_program(sfx, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.at("hello.txt")), to_bytes("hello\n"));
    EXPECT_NE(r.out.find("Extracting: hello.txt     -      \b\b\b\bVerified.\n"), std::string::npos) << r.out;
}
