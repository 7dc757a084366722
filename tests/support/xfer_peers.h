// Transfer peers for the tests and benchmarks: a copy of zr running one
// built-in transfer in a forked child (real clock, headless, its line a
// loopback TCP connection), and lrzsz or any other program with a socket
// as its standard input and output.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/cable.h"

struct ZrJob {
    char direction = 'S';      // 'S' send, 'R' receive
    char code = 'D';           // protocol code (D Xmodem, F Ymodem, G Ymodem batch, A Telink, B 1k Telink ...)
    std::string dir;           // host directory the files are sent from or received into
    std::string pattern;          // send: the file pattern; receive: the name (ignored for batches)
    int port = 0;              // loopback TCP port the line connects to
    long baud = 115200;
    bool checksum = false;     // receive in checksum mode (Alt-5)
    std::string log_dir;       // where ZR.LOG goes (the home directory); empty: none
    bool answer_yes = false;   // "Continue?" is answered Y (go on after the error limit), else N
};

// Start a child that runs the job and exits with 100 + transfer_result
// (99 when it could not start). The child is this binary run again: a
// test binary's peer hook, or a benchmark's main, calls
// zr_peer_run_if_asked first thing.
pid_t zr_spawn(const ZrJob &job);
// The same with the child's line a loopback connection to the caller: the
// job's port is chosen here; the caller's end of the line, or -1 when the
// child did not connect within max_ms.
int zr_spawn_on_line(ZrJob job, pid_t *pid, int max_ms);
// In such a child: runs the job it was given and exits. Elsewhere: false.
bool zr_peer_run_if_asked();
// Wait for a child; its exit code, or -1 when it had to be killed after
// max_ms. cpu_s: the child's own processor time (user + system).
int child_wait(pid_t pid, int max_ms, double *cpu_s = nullptr);
// A program with fd as its standard input and output, in dir; its
// standard error goes to err_file (or nowhere).
pid_t peer_spawn(const std::vector<std::string> &argv, int fd, const std::string &dir,
                 const std::string &err_file = "");

// Files and directories for the tests.
std::string make_temp_dir(const char *tag);
void remove_tree(const std::string &dir);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);
// n bytes from a seeded generator; with n >= 256 every byte value occurs.
std::string random_bytes(size_t n, unsigned seed);

// Two copies of zr through the test cable: the directories of one pair
// (made on construction, removed with it).
struct ZrPair {
    std::string send = make_temp_dir("psend"), recv = make_temp_dir("precv"), logs = make_temp_dir("plog");
    ~ZrPair();
};
// Runs the receiver (logging into p.logs) on end B and the sender on end A
// of a cable with these options, the sender connected first; their exit codes (100 + transfer_result,
// -1 when one had to be killed or there was no cable) and what the cable saw.
CableStats zr_pair_run(char code, const ZrPair &p, const std::string &pattern, const std::string &rx_name,
                       const CableOptions &opt, int *tx_code, int *rx_code, int max_ms = 120000);
