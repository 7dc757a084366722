// Transfer benchmark (run by hand, not a test): the built-in Xmodem family
// against lrzsz through the test cable (tests/support/cable.h), paced at a
// bit rate each way, optionally with a delay each way. For each protocol
// the four pairings run in the same run on the same kind of cable: lrzsz to
// lrzsz (the peer's own figure), zr to lrzsz, lrzsz to zr and zr to zr,
// then lrzsz to lrzsz again (its ratio to the first: the run-to-run spread).
//
// Efficiency: file bytes divided by what the line could carry (rate / 10
// bytes a second) between the first and the last byte on the cable; the
// ratio to lrzsz to lrzsz in the same run; the processor time of each zr
// process (its own rusage, by its PID) per transfer and as a share of one
// core over the transfer.
//
//   bench_xfer [KiB at 115200 (default 256)] [lines: any of "fast", "slow", "delay"] [protocol]
// (protocol: a word of the protocol's name, e.g. CRC, 1k, batch; default all)
//
// lrzsz is started by absolute path (/usr/bin/sx ...); zr is this program
// run again as a transfer peer (tests/support/xfer_peers.h, its line a
// loopback TCP connection). The cable also times each end's turnarounds:
// "rx turn" from a block's last byte on the cable to the answer's first,
// "tx turn" from the answer to the next block's first byte (medians: a
// block's; the means add the start and the end); "ceiling" is the
// efficiency a block's turnarounds alone would allow; "tx stall" is the
// time the sender left the line idle inside its own runs (a block it could
// not keep coming), and how many times.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/cable.h"
#include "support/xfer_peers.h"

namespace {

// --- The cases. ---

struct Protocol {
    const char *name;
    char code;                        // zr's protocol code
    bool checksum;                    // zr receives in checksum mode
    std::vector<std::string> sender;  // lrzsz sending (the file name appended)
    std::vector<std::string> receiver;
    bool batch;                       // names travel (the receiver takes none)
    int block;                        // data bytes a block
};

const Protocol PROTOCOLS[] = {
    {"Xmodem checksum", 'D', true, {"/usr/bin/sx"}, {"/usr/bin/rx"}, false, 128},
    {"Xmodem-CRC 128", 'D', false, {"/usr/bin/sx"}, {"/usr/bin/rx", "-c"}, false, 128},
    {"Xmodem-1k", 'F', false, {"/usr/bin/sx", "-k"}, {"/usr/bin/rx", "-c"}, false, 1024},
    {"Ymodem batch", 'G', false, {"/usr/bin/sb", "-k"}, {"/usr/bin/rb"}, true, 1024},
};

struct BenchLine {
    const char *key;
    long rate;
    int delay_ms;
};

const BenchLine LINES[] = {{"fast", 115200, 0}, {"slow", 9600, 0}, {"delay", 115200, 20}};

struct Result {
    bool ok = false;
    double efficiency = 0;
    double seconds = 0;
    double zr_cpu_s = 0;    // both zr ends together
    // Turnarounds on the cable, microseconds: the receiver's (a block's
    // last byte to the answer's first) and the sender's (the answer to the
    // next block's first byte). The median is a block's; the mean also
    // holds the start and the end (lrzsz's rx waits a second after an EOT).
    double rx_turn_us = 0, tx_turn_us = 0, rx_mean_us = 0, tx_mean_us = 0;
    // The sender's line idle inside its runs (a block it could not keep
    // coming), milliseconds over the transfer, and how many times.
    double tx_stall_ms = 0;
    long tx_stalls = 0;
};

double mean_us(const CableStats::Turns &t) { return t.count ? t.total_ns / 1e3 / static_cast<double>(t.count) : 0; }

// One transfer: sender 'Z' (zr) or 'L' (lrzsz), receiver likewise.
Result run_one(const Protocol &p, const BenchLine &line, char sender, char receiver, const std::string &data)
{
    Result res;
    const std::string from = make_temp_dir("bfrom"), to = make_temp_dir("bto");
    const std::string name = "bench.bin";   // rb would make an upper case name lower case
    write_file(from + "/" + name, data);
    CableOptions opt;
    opt.bit_rate = line.rate;
    opt.latency_ms = line.delay_ms;
    // End A is the sender, end B the receiver: a zr end is a listening
    // port it connects to, an lrzsz end a loopback TCP connection too (a
    // socket pair would carry lrzsz's bytes by a shorter way than zr's).
    int sa[2] = {-1, -1}, sb[2] = {-1, -1};
    int port_a = 0, port_b = 0;
    Cable *c = nullptr;
    if (sender == 'Z' && receiver == 'Z') {
        c = cable_start_listening(opt, &port_a, &port_b);
    } else if (sender == 'Z') {
        cable_tcp_pair(sb);
        c = cable_start_listen_a(opt, sb[0], &port_a);
    } else if (receiver == 'Z') {
        // The cable's listening end is A: swap the roles of the options'
        // directions by giving the receiver end A.
        cable_tcp_pair(sa);
        c = cable_start_listen_a(opt, sa[0], &port_b);
    } else {
        cable_tcp_pair(sa);
        cable_tcp_pair(sb);
        c = cable_start(sa[0], sb[0], opt);
    }
    if (!c)
        return res;
    const int limit_s = static_cast<int>(data.size() * 10 / line.rate) * 3 + 60;
    pid_t rp, sp;
    // The sender first: the span starts with the receiver's first request,
    // which then finds the sender listening.
    ZrJob job;
    job.code = p.code;
    job.baud = line.rate;
    job.checksum = p.checksum;
    if (sender == 'Z') {
        job.direction = 'S';
        job.dir = from;
        job.pattern = name;
        job.port = port_a;
        sp = zr_spawn(job);
    } else {
        std::vector<std::string> argv = p.sender;
        argv.push_back(name);
        sp = peer_spawn(argv, sa[1], from);
        close(sa[1]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (receiver == 'Z') {
        job.direction = 'R';
        job.dir = to;
        job.pattern = p.batch ? "" : name;
        job.port = port_b;
        rp = zr_spawn(job);
    } else {
        std::vector<std::string> argv = p.receiver;
        if (!p.batch)
            argv.push_back(name);
        rp = peer_spawn(argv, sb[1], to);
        close(sb[1]);
    }
    double s_cpu = 0, r_cpu = 0;
    const int s_code = child_wait(sp, limit_s * 1000, &s_cpu);
    const int r_code = child_wait(rp, 30000, &r_cpu);
    const CableStats st = cable_stats(c);
    cable_stop(c);
    // The receiver is end B but for lrzsz sending to zr, where the ends swap.
    const int rx_end = sender == 'L' && receiver == 'Z' ? 0 : 1;
    res.rx_turn_us = st.turn[rx_end].median_ns / 1e3;
    res.tx_turn_us = st.turn[1 - rx_end].median_ns / 1e3;
    res.rx_mean_us = mean_us(st.turn[rx_end]);
    res.tx_mean_us = mean_us(st.turn[1 - rx_end]);
    // The sender's bytes run from its end to the receiver's: direction 0
    // (a to b) when the sender is end A.
    res.tx_stall_ms = st.stall_ns[rx_end == 1 ? 0 : 1] / 1e6;
    res.tx_stalls = st.stalls[rx_end == 1 ? 0 : 1];
    std::string got = read_file(to + "/" + name);
    if (!p.batch && got.size() > data.size() && got.find_first_not_of('\x1A', data.size()) == std::string::npos)
        got.resize(data.size());
    res.ok = got == data && (sender != 'Z' || s_code == 100) && (receiver != 'Z' || r_code == 100);
    res.seconds = st.last_ns > st.first_ns ? (st.last_ns - st.first_ns) / 1e9 : 0;
    if (res.seconds > 0)
        res.efficiency = data.size() / (line.rate / 10.0 * res.seconds);
    res.zr_cpu_s = (sender == 'Z' ? s_cpu : 0) + (receiver == 'Z' ? r_cpu : 0);
    remove_tree(from);
    remove_tree(to);
    return res;
}

}  // namespace

int main(int argc, char **argv)
{
    zr_peer_run_if_asked();
    signal(SIGPIPE, SIG_IGN);
    const long kib = argc > 1 ? atol(argv[1]) : 256;
    std::string which = argc > 2 ? argv[2] : "fast slow delay";
    const std::string only = argc > 3 ? argv[3] : "";
    if (access("/usr/bin/sx", X_OK) != 0) {
        printf("lrzsz is not installed at /usr/bin: nothing to compare with\n");
        return 1;
    }
    struct Pairing {
        const char *name;
        char s, r;
    };
    // lrzsz to lrzsz runs again last: how far its ratio strays from 1 is
    // how far apart two runs of the same pairing fall on this machine.
    const Pairing pairings[] = {{"lrzsz -> lrzsz", 'L', 'L'}, {"zr -> lrzsz", 'Z', 'L'}, {"lrzsz -> zr", 'L', 'Z'},
                                {"zr -> zr", 'Z', 'Z'}, {"lrzsz -> lrzsz", 'L', 'L'}};
    for (const BenchLine &line : LINES) {
        if (which.find(line.key) == std::string::npos)
            continue;
        // The slow line moves an eighth of the bytes in about the same time.
        const size_t size = static_cast<size_t>(kib) * 1024 / (line.rate < 115200 ? 8 : 1);
        const std::string data = random_bytes(size, 5);
        printf("\n%ld bit/s, %d ms delay each way, %zu bytes\n", line.rate, line.delay_ms, size);
        printf("  %-16s %-15s %7s %9s %8s %10s %8s %8s %8s %8s %8s %8s %14s\n", "protocol", "pairing", "result", "efficiency",
               "vs lrzsz", "zr cpu s", "zr core", "rx turn", "tx turn", "ceiling", "rx mean", "tx mean", "tx stall");
        for (const Protocol &p : PROTOCOLS) {
            if (std::string(p.name).find(only) == std::string::npos)
                continue;
            double peer = 0;
            for (const Pairing &pr : pairings) {
                const Result r = run_one(p, line, pr.s, pr.r, data);
                if (pr.s == 'L' && pr.r == 'L' && peer == 0)
                    peer = r.efficiency;
                const int zr_ends = (pr.s == 'Z') + (pr.r == 'Z');
                char cpu[32] = "", core[32] = "";
                if (zr_ends) {
                    snprintf(cpu, sizeof cpu, "%.3f", r.zr_cpu_s / zr_ends);
                    snprintf(core, sizeof core, "%.2f%%", r.seconds > 0 ? 100.0 * r.zr_cpu_s / zr_ends / r.seconds : 0);
                }
                // What a block's turnarounds alone allow: a block and its
                // answer on the line, plus both turnarounds.
                const double byte_us = 10e6 / static_cast<double>(line.rate);
                const double frame = p.block + 5 - (p.checksum ? 1 : 0);
                const double ceiling = p.block * byte_us / ((frame + 1) * byte_us + r.rx_turn_us + r.tx_turn_us);
                printf("  %-16s %-15s %7s %8.1f%% %8.3f %10s %8s %6.0fus %6.0fus %7.1f%% %6.0fus %6.0fus %7.1fms/%-5ld\n", p.name,
                       pr.name, r.ok ? "ok" : "FAILED", 100 * r.efficiency, peer > 0 ? r.efficiency / peer : 0, cpu,
                       core, r.rx_turn_us, r.tx_turn_us, 100 * ceiling, r.rx_mean_us, r.tx_mean_us, r.tx_stall_ms, r.tx_stalls);
                fflush(stdout);
            }
        }
    }
    return 0;
}
