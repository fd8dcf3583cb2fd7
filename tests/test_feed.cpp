// test_feed.cpp - the member data feed's blocks, the stored copy's chunks and the sink's writes, counted
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <thread>

#include "archive.h"
#include "crc16.h"
#include "driver.h"
#include "extract.h"
#include "feed.h"
#include "memory.h"
#include "platform_test.h"
#include "sink.h"
#include "driver_harness.h"

namespace {

// The feed and sink state of a fresh member, over buffers laid on the
// emulated address space by hand (nothing is taken from the pool).
void fresh_member(uint16_t buffer_size)
{
    io_buffer_size = buffer_size;
    input_buffer = far_from_linear(0x40000);
    output_buffer = far_from_linear(0x50000);
    // Each buffer gets exactly buffer_size bytes. The two addresses lie 0x10000 apart, so even the
    // largest uint16_t size cannot make them overlap.
    pl_far_grant(input_buffer, buffer_size);
    pl_far_grant(output_buffer, buffer_size);
    // Equal index and length mean an empty buffer, so the first feed_byte has to fetch a block
    // from archive_handle.
    input_index = input_length = 0;
    input_total = input_block_start = 0;
    output_index = 0;
    output_total = 0;
    member_crc = 0;
    warning_tally = 0;
}

// Records the size of every write made to it, one datagram per write (a
// write of 0 bytes too). A datagram larger than any block the core writes
// marks the end.
struct write_recorder {
    // 65600 is above 65535, the most a 16-bit size can hold, and below the reader's 131072-byte
    // buffer, so the mark arrives uncut and compares equal.
    static constexpr size_t end_mark = 65600;
    int fds[2] = {-1, -1};
    std::vector<size_t> sizes;
    std::thread reader;
    write_recorder()
    {
        // SOCK_SEQPACKET keeps the boundary of each write; a stream socket could join two writes
        // and the sizes would be lost.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0)
            abort();
        // A datagram has to fit the send buffer in one piece, the end mark included, so a larger
        // buffer is requested.
        int room = 1 << 20;
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        // The thread drains the socket while the code under test writes; otherwise a long run of
        // writes could fill the socket and block the writer for good.
        reader = std::thread([this] {
            bytes buf(1 << 17);
            for (;;) {
                ssize_t n = recv(fds[1], buf.data(), buf.size(), 0);
                if (n < 0 && errno == EINTR)
                    continue;
                // The mark ends the loop, not a closed peer: recv returns 0 both for a closed peer
                // and for an empty datagram, and an empty write has to be recorded.
                if (n < 0 || (size_t)n == end_mark)
                    break;
                sizes.push_back((size_t)n);
            }
        });
    }
    int handle() const { return fds[0]; }
    // Call this once, before the recorder is destroyed, because destroying a joinable std::thread
    // terminates the program. Only the reader touches sizes until join returns, so the vector
    // needs no lock.
    std::vector<size_t> finish()
    {
        bytes mark(end_mark);
        if (send(fds[0], mark.data(), mark.size(), 0) != (ssize_t)mark.size())
            ADD_FAILURE() << "end mark not sent";
        reader.join();
        close(fds[0]);
        close(fds[1]);
        return sizes;
    }
};

std::string file_with(const scratch_dir &d, const bytes &content)
{
    std::string p = d.at("data");
    write_file(p, content);
    return p;
}

// Seeking by 0 moves nothing; it tells how far reads on this descriptor have advanced.
off_t position_of(int fd) { return lseek(fd, 0, SEEK_CUR); }

struct block {
    uint32_t start, length;
    bool operator==(const block &o) const { return start == o.start && length == o.length; }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of block.
void PrintTo(const block &b, std::ostream *os) { *os << "(" << b.start << "," << b.length << ")"; }

}  // namespace

TEST(feed, blocks_of_io_buffer_size_never_past_the_stored_size)
{
    struct row {
        const char *what;
        uint32_t stored;
        size_t file_bytes;  // bytes of the member that the file really holds
        std::vector<block> blocks;
    };
    const row rows[] = {
        {"stored size 0: -1 without a read", 0, 100, {}},
        {"exactly io_buffer_size", 2048, 2048, {{0, 2048}}},
        {"io_buffer_size + 1", 2049, 2049, {{0, 2048}, {2048, 1}}},
        {"three blocks", 5000, 5000, {{0, 2048}, {2048, 2048}, {4096, 904}}},
        {"file ends early", 5000, 3000, {{0, 2048}, {2048, 952}}},
        {"file ends on a block boundary", 5000, 4096, {{0, 2048}, {2048, 2048}}},
    };
    for (const row &c : rows) {
        scratch_dir d;
        // A file that is not cut short gets 100 bytes beyond the member, so a read past the stored
        // size would succeed and show in the file position. Stored size 2048 gives a file of 2148
        // bytes, while the cut-off case of 3000 out of 5000 stays at 3000.
        const bytes all = seeded_bytes(c.file_bytes + (c.file_bytes < c.stored ? 0 : 100), 5);
        int fd = open(file_with(d, all).c_str(), O_RDONLY);
        fresh_member(2048);
        archive_handle = fd;
        member_stored_size = c.stored;

        std::vector<block> blocks;
        bytes delivered;
        for (;;) {
            int16_t b = feed_byte();
            if (b < 0)
                break;
            ASSERT_LT(b, 256);
            delivered.push_back((uint8_t)b);
            // The index is 1 just after the first byte of a newly loaded block, so each block is
            // noted once. With a stored size of 2049 this happens at byte 1 and at byte 2049,
            // giving (0,2048) and (2048,1).
            if (input_index == 1)
                blocks.push_back({input_block_start, input_length});
            // The block's start plus the index is the position within the member after every byte,
            // also across a reload: byte 2049 gives 2048 + 1.
            ASSERT_EQ(input_block_start + input_index, delivered.size()) << c.what;
        }
        EXPECT_EQ(blocks, c.blocks) << c.what;
        size_t expected = std::min<size_t>(c.stored, c.file_bytes);
        EXPECT_EQ(delivered, bytes(all.begin(), all.begin() + (long)expected)) << c.what;
        EXPECT_EQ(input_total, expected) << c.what;
        EXPECT_EQ(member_crc, crc16_of_bytes(delivered)) << c.what;
        EXPECT_EQ(input_index, input_length) << c.what;  // empty for the next member
        // Nothing read past the member, also when asked again after -1.
        EXPECT_EQ(position_of(fd), (off_t)expected) << c.what;
        EXPECT_EQ(feed_byte(), -1) << c.what;
        EXPECT_EQ(feed_byte(), -1) << c.what;
        EXPECT_EQ(position_of(fd), (off_t)expected) << c.what;
        close(fd);
    }
}

TEST(feed, next_member_starts_from_an_empty_buffer)
{
    scratch_dir d;
    const bytes all = seeded_bytes(300, 9);
    int fd = open(file_with(d, all).c_str(), O_RDONLY);
    fresh_member(2048);
    archive_handle = fd;
    member_stored_size = 100;
    while (feed_byte() >= 0) {
    }
    // The next member as the extraction pass starts it: counters zeroed,
    // the file positioned, the buffer left as the feed left it.
    lseek(fd, 200, SEEK_SET);
    member_stored_size = 50;
    input_total = 0;
    member_crc = 0;
    EXPECT_EQ(feed_byte(), all[200]);
    // The block start follows input_total, which was zeroed, and not the file position of 200.
    EXPECT_EQ(input_block_start, 0u);
    // The file still holds 100 bytes here and the buffer has room for 2048, so only the new stored
    // size can limit the block to 50.
    EXPECT_EQ(input_length, 50u);
    close(fd);
}

namespace {

struct copy_result {
    std::vector<size_t> writes;
    std::string said;  // what the copy printed on the info stream
};

copy_result copy_through_recorder(int in, int32_t count)
{
    write_recorder rec;
    scratch_dir d;
    std::string said_path = d.at("said");
    int said_fd = open(said_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Descriptor 1 itself is redirected, so whatever the copy prints lands in the file. It is
    // restored before the results are examined, so that test output goes to the real stdout again.
    int saved = dup(1);
    dup2(said_fd, 1);
    info_stream = pl_stdout();
    copy_stored(in, rec.handle(), count);
    dup2(saved, 1);
    close(saved);
    close(said_fd);
    copy_result r;
    r.writes = rec.finish();
    r.said = text_of(read_file(said_path));
    return r;
}

const std::string early_end = "WARNING: Unexpected EOF, ignoring...\n";

}  // namespace

TEST(feed, stored_copy_chunks)
{
    // r is the size of the last, partial chunk; k is smaller than r, so a file ending k bytes into
    // that chunk leaves it short but not empty.
    const uint32_t r = 1000, k = 500;
    struct row {
        const char *what;
        uint32_t near_heap;  // bytes the near heap offers
        size_t file_bytes;
        int32_t count;
        std::vector<size_t> writes;
        bool warned;
    };
    // The expected chunk is 45056 halved until it fits the near heap: 30000 gives 22528, 22527
    // gives 11264, and 200 gives 176 because 352 is still too much. The last write is the
    // remainder, such as 50000 - 2 * 22528 = 4944. The warning belongs to a read that finds
    // nothing while bytes are still due; a chunk that is merely short is written and ends the copy
    // silently.
    const row rows[] = {
        {"2 x 45056 + r", UINT32_MAX, 2 * 45056 + r, 2 * 45056 + r, {45056, 45056, r}, false},
        {"ends right after the second chunk: one warning", UINT32_MAX, 2 * 45056, 2 * 45056 + r, {45056, 45056},
         true},
        {"ends k bytes into the third chunk: no warning", UINT32_MAX, 2 * 45056 + k, 2 * 45056 + r,
         {45056, 45056, k}, false},
        {"count 0", UINT32_MAX, 100, 0, {}, false},
        {"near heap above 22528, below 45056", 30000, 50000, 50000, {22528, 22528, 4944}, false},
        {"near heap just below 22528", 22527, 30000, 30000, {11264, 11264, 7472}, false},
        {"smallest buffer", 200, 400, 400, {176, 176, 48}, false},
    };
    for (const row &c : rows) {
        scratch_dir d;
        const bytes content = seeded_bytes(c.file_bytes, 21);
        int fd = open(file_with(d, content).c_str(), O_RDONLY);
        fresh_member(2048);
        output_total = 7;  // whatever came before: the copy adds to it
        input_total = 0;
        pl_test_set_memory(c.near_heap, UINT32_MAX, 0xFFFF);
        // Taken after the limit is set, so the comparison after the copy is against the same heap
        // size.
        uint16_t near_before = pl_near_available();
        copy_result got = copy_through_recorder(fd, c.count);
        EXPECT_EQ(pl_near_available(), near_before) << c.what;  // the buffer went back
        // The limit outlives the copy, so it is lifted here to keep it from reaching later tests.
        pl_test_set_memory(UINT32_MAX, UINT32_MAX, 0xFFFF);
        size_t copied = 0;
        for (size_t w : got.writes)
            copied += w;
        EXPECT_EQ(got.writes, c.writes) << c.what;
        EXPECT_EQ(got.said, c.warned ? early_end : "") << c.what;
        EXPECT_EQ(warning_tally, c.warned ? 72 : 0) << c.what;
        EXPECT_EQ(output_total, 7 + copied) << c.what;
        EXPECT_EQ(input_total, copied) << c.what;
        EXPECT_EQ(member_crc, crc16_of_bytes(bytes(content.begin(), content.begin() + (long)copied))) << c.what;
        close(fd);
    }
}

TEST(feed, stored_copy_without_176_near_bytes_ends_with_20)
{
    scratch_dir d;
    std::string data = file_with(d, bytes(10, 1));
    // The failing copy ends its process instead of returning, so it needs a child whose status can
    // be examined.
    run_result r = run_in_child(
        [&] {
            info_stream = progress_stream = pl_stdout();
            error_stream = pl_stderr();
            // One byte less than the smallest chunk buffer, 176, so no halving of the size can
            // succeed.
            pl_test_set_memory(175, UINT32_MAX, 0xFFFF);
            // The copy's target is descriptor 1, so the empty r.out below also shows that no
            // member byte was written before the failure.
            copy_stored(open(data.c_str(), O_RDONLY), 1, 10);
        },
        "");
    EXPECT_EQ(r.status, 20);
    EXPECT_EQ(r.err, "ERROR: Out of memory\n");
    EXPECT_EQ(r.out, "");
}

TEST(sink, one_write_per_full_buffer_and_per_flush)
{
    struct row {
        size_t bytes_emitted;
        std::vector<size_t> writes;  // the last one by flush_output
    };
    // With 0 bytes the flush must make no write at all, since the recorder would list an empty
    // one. With exactly 2048 the full buffer has already gone out, and the flush adds nothing.
    const row rows[] = {
        {0, {}},
        {1, {1}},
        {2048, {2048}},
        {2 * 2048 + 1, {2048, 2048, 1}},
        {3 * 2048 - 1, {2048, 2048, 2047}},
    };
    for (const row &c : rows) {
        write_recorder rec;
        fresh_member(2048);
        output_handle = rec.handle();
        std::vector<size_t> before_flush;
        for (size_t i = 0; i < c.bytes_emitted; i++) {
            emit_byte((int16_t)(0x100 | (i & 0xFF)));  // only the low 8 bits count
            // A buffer is written as soon as its last byte arrives, not when the next byte needs
            // room, so the index never rests at io_buffer_size.
            ASSERT_LT(output_index, io_buffer_size);
        }
        uint32_t total_before_flush = output_total;
        flush_output();
        EXPECT_EQ(output_index, 0u) << c.bytes_emitted;
        EXPECT_EQ(output_total, c.bytes_emitted) << c.bytes_emitted;
        // Integer division leaves the whole buffers only: of 4097 bytes, 4096 are counted before
        // the flush and the last one by it.
        EXPECT_EQ(total_before_flush, c.bytes_emitted / 2048 * 2048) << c.bytes_emitted;
        EXPECT_EQ(rec.finish(), c.writes) << c.bytes_emitted;
    }
}

TEST(sink, emitted_bytes_reach_the_file_unchanged)
{
    scratch_dir d;
    int fd = open(d.at("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    fresh_member(2048);
    output_handle = fd;
    bytes expected;
    for (int i = 0; i < 5000; i++) {
        // Adding 0x300 changes only bits above the low 8, so the byte written stays i * 7 modulo
        // 256, also where the sum no longer fits an int16_t.
        emit_byte((int16_t)(i * 7 + 0x300));
        expected.push_back((uint8_t)(i * 7));
    }
    // 5000 bytes fill two buffers, 4096 bytes; the remaining 904 reach the file only through this
    // flush.
    flush_output();
    close(fd);
    EXPECT_EQ(read_file(d.at("out")), expected);
}

// The disk fills during the last flush of a member: the message instead of
// "Verified.", status 25, and the temporary file gone.
TEST(sink, disk_full_on_the_final_flush)
{
    scratch_dir work;
    run_result r = run_in_child(
        [&] {
            info_stream = progress_stream = pl_stdout();
            error_stream = pl_stderr();
            fresh_member(2048);
            strcpy(temp_path, "$XFLUSH0.VRK");
            output_handle = pl_create_new(temp_path);
            cleanup_handle = output_handle;
            // The limit stands in for a full disk: of the 2047 bytes flushed only 100 fit, so the
            // write comes back short. It is set in the child, so the test process keeps its own
            // limit.
            struct rlimit lim = {100, 100};
            setrlimit(RLIMIT_FSIZE, &lim);
            for (int i = 0; i < 2047; i++)
                emit_byte('z');  // one byte short of a full buffer: no write yet
            // Status 97 tells an early write apart from the expected 25, which must come from the
            // flush alone.
            if (output_total != 0)
                _exit(97);
            flush_output();
        },
        work.path);
    EXPECT_EQ(r.status, 25);
    EXPECT_EQ(r.err, "ERROR: Out of disk space on drive .:, giving up.\n");
    EXPECT_TRUE(work.names().empty());
}
