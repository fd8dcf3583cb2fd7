// member_pipeline.h - compressing and self-checking file members on every core, handed back in order
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "content_hash.h"
#include "tool.h"

// A file to be compressed as a member.
struct pipeline_member {
    std::string path;   // also what messages name
    std::string name;   // the member's name (the self-check runs under it)
    int64_t size = 0;   // its size when it was planned: it must not change
    member_method method = member_method::lzw;
    std::string source; // where its bytes are read, when not from path (a tree's stream)
};

// What became of one: either a compressed stream, expanded by the
// extractor's own decoder back into the file's bytes, waiting in spool; or
// nothing to write (method 2), and the caller copies the file itself,
// comparing what it copies with fingerprint.
struct prepared_member {
    bool compressed = false;
    uint8_t method = 0;          // when compressed: method_compressed or method_lzma
    bool failed_check = false;   // it compressed, but the stream did not verify: stored instead
    int spool = -1;              // when compressed: an unnamed file holding the stream from offset 0
    int32_t stored_size = 0;     // when compressed: the stream's length
    uint16_t crc = 0;            // when compressed: the stream's CRC-16
    content_hash::value fingerprint{};   // of the file's bytes as they were compressed
};

// The members are prepared by up to jobs worker processes, running ahead
// of the one that is taken (each runs the extractor's core, which keeps a
// single instance of its state per process). Streams wait in unnamed files
// in spool_folder (the archive's, so on the disk it goes to), so memory
// stays bounded whatever the members' sizes; with jobs 1
// everything happens in this process, in the same order. The bytes handed
// back never depend on jobs.
class member_pipeline {
public:
    // target: the archive, as messages name it.
    member_pipeline(const std::vector<pipeline_member> &members, unsigned jobs, const std::string &spool_folder,
                    const std::string &target);
    ~member_pipeline();
    member_pipeline(const member_pipeline &) = delete;
    member_pipeline &operator=(const member_pipeline &) = delete;

    // Member i (taken in increasing order), once it is ready; the caller
    // closes its spool. A tool_failure when the file could not be read or
    // changed.
    prepared_member take(size_t i);
    // After the last take: the workers end here, before the archive is
    // committed, so that nothing of this run outlives the rename.
    void finish() { stop_workers(); }

private:
    struct worker {
        pid_t pid = -1;
        int socket = -1;
        long busy_with = -1;   // the member it works on, or -1
    };
    struct slot {
        bool done = false;
        prepared_member result;
        std::string failure;   // the complete message of a tool_failure
    };
    void start_workers(unsigned count);
    void dispatch(size_t up_to);
    void receive(worker &w);
    void stop_workers();

    const std::vector<pipeline_member> &members_;
    std::string spool_folder_;
    std::string target_;
    std::vector<worker> workers_;
    std::vector<slot> slots_;
    size_t next_dispatch_ = 0;
};

// An unnamed file in folder, gone when its last handle closes (also when
// the run is killed); its failures are target's.
int create_spool(const std::string &folder, const std::string &target);

// The number of processors this process may run on (at least 1): the
// default for --jobs, which taskset and cgroup CPU sets therefore limit.
unsigned available_processors();

// The default for --jobs: one per available processor, but no more than
// max_default_jobs, so that the whole run's memory (about 3.4 MB of resident
// memory a worker, 6 MB for the parent) stays under 64 MiB on any machine.
constexpr unsigned max_default_jobs = 16;
unsigned default_jobs();

// jobs, or fewer, so that that many LZMA encoders for members of up to
// largest bytes fit in a quarter of the machine's memory (at least one
// job): the encoder takes about 10.5 times its dictionary, 673 MiB for the
// largest (lzma_compress.h).
unsigned jobs_for_lzma(unsigned jobs, uint64_t largest);
