// A test cable: a relay between two endpoints (sockets or ptys) that paces
// the bytes at a bit rate in each direction (10 bits a byte), and on
// request flips bits at a seeded rate, drops or duplicates bytes, adds
// latency, and cuts the link after a number of bytes. Its own thread;
// loopback only. Usable from the tests and the benchmarks.
#pragma once
#include <cstdint>
#include <string>

struct CableOptions {
    long bit_rate = 0;            // bits a second each way; 0 = unpaced
    double bit_error_rate = 0;    // per bit
    double drop_rate = 0;         // per byte
    double dup_rate = 0;          // per byte
    int latency_ms = 0;           // added each way
    long cut_after = -1;          // close both ends after this many bytes in all
    uint32_t seed = 1;
    bool noise_a_to_b = true;     // the damage applies to this direction
    bool noise_b_to_a = true;
};

struct CableStats {
    long bytes_ab = 0, bytes_ba = 0;
    long flipped = 0, dropped = 0, duplicated = 0;
    bool cut = false;
    // When the first and the last byte left the cable (either way),
    // steady clock nanoseconds; 0 before any.
    uint64_t first_ns = 0, last_ns = 0;
    // How each end answers: from the last byte the cable gave an end to
    // the first byte that end sent back (0: end A, 1: end B). In a block
    // protocol the receiver's answers are its turnarounds from a block's
    // last byte to the acknowledgement, the sender's from the
    // acknowledgement to the next block.
    struct Turns {
        long count = 0;
        uint64_t total_ns = 0, max_ns = 0, median_ns = 0;
    } turn[2];
    // Time a direction's line sat idle between bytes of one end's run (no
    // byte came the other way between them), nanoseconds, and how often:
    // a sender that cannot keep the line busy inside a block.
    uint64_t stall_ns[2] = {0, 0};
    long stalls[2] = {0, 0};
};

struct Cable;

// Relay between two descriptors the cable then owns.
Cable *cable_start(int fd_a, int fd_b, const CableOptions &opt);
// Two loopback listening ports; each end is the first connection taken on
// its port. Null when a port cannot be opened.
Cable *cable_start_listening(const CableOptions &opt, int *port_a, int *port_b);
// One listening port for end A, a descriptor for end B.
Cable *cable_start_listen_a(const CableOptions &opt, int fd_b, int *port_a);
CableStats cable_stats(Cable *c);
// Stops the thread and closes everything.
void cable_stop(Cable *c);

// A loopback listening socket on an ephemeral port; -1 on failure.
int cable_listen(int *port);
// A connected pair of loopback TCP sockets (TCP_NODELAY on both), in
// place of a socket pair where an end must reach the cable the way a zr
// end does. 0 or -1.
int cable_tcp_pair(int sv[2]);
