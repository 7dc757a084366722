// Windowed transfer benchmark (run by hand, not a test): two copies of zr
// through the test cable paced at 115200 bit/s, one file of 1 MiB, for
// SEAlink, MEGAlink, WXmodem and, in the same run, Xmodem-1k (zr's own,
// and lrzsz's sx -k to zr when sx is installed) as the stop-and-wait peer:
//   - a clean line; then 100 ms of latency each way; then a bit error rate
//     of 1e-5 both ways.
//   - efficiency: file bytes over what the line could carry in the time
//     the whole transfer took (the receiver's start to its end); targets
//     97% SEAlink and MEGAlink, 95% WXmodem on the clean line, 90% with
//     the latency.
//   - the ratio of each protocol's time to Xmodem-1k's on the same line.
//   - processor used by each zr process (its own PID's user + system time
//     over the wall time): target under 5% of a core.
//   - what the sender put on the line over the file's size (framing,
//     escapes, resends) and how busy its direction was: efficiency below
//     busy x file/line is time the sender spent waiting.
//   - the line's own span, from the first byte the cable carried to the
//     last, and the efficiency over it: what the two copies' start and
//     exit (outside the protocol) cost is the difference to the whole;
//     and the receiver's median answer (the cable's turn of end B).
// Usage: bench_windowed [protocols [lines [KiB]]] (protocol letters:
// I SEAlink, K MEGAlink, E WXmodem, F Xmodem-1k; lines: c clean, d delay,
// n noise; default all of both, 1024 KiB).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/common.h"
#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "platform/platform.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "support/cable.h"
#include "support/xfer_peers.h"
#include "transfer/transfer.h"

namespace {

constexpr long RATE = 115200;
size_t FILE_SIZE = 1 << 20;

// Waits for the child; its exit code and its processor time in seconds.
int reap(pid_t pid, double *cpu) { return child_wait(pid, 3600 * 1000, cpu); }

std::string temp_dir(const char *tag)
{
    std::string t = std::string("/tmp/zrbench_") + tag + "_XXXXXX";
    char *d = mkdtemp(t.data());
    return d ? d : "";
}

struct Result {
    bool ok;
    double seconds, efficiency, cpu_tx, cpu_rx;
    double line_over_file;   // bytes the sender put on the line over the file's size
    double busy;             // the sender's direction: time carrying bytes over the whole time
    double span;             // seconds from the first byte on the line to the last
    double span_efficiency;  // file bytes over what the line could carry in that span
    double rx_turn_ms;       // the receiver's median answer: a frame's last byte to its first reply
};

bool have_sx() { return system("test -x /usr/bin/sx") == 0; }

Result run(char code, const CableOptions &opt, bool peer_sx)
{
    const std::string send = temp_dir("send"), recv = temp_dir("recv");
    std::mt19937 rng(7);
    std::string data(FILE_SIZE, '\0');
    for (char &c : data)
        c = static_cast<char>(rng());
    std::ofstream(send + "/BENCH.BIN", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    Result r{};
    int pa = 0, pb = 0;
    pid_t sp = -1, rp = -1;
    Cable *c = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    double cpu_tx = 0, cpu_rx = 0;
    int tx = 100;
    if (peer_sx) {
        // sx -k on end A through a loopback TCP connection (as zr's ends are),
        // zr receiving on end B.
        int lport = 0;
        const int lfd = cable_listen(&lport);
        int sv[2];
        if (lfd < 0 || cable_tcp_pair(sv) != 0)
            return r;
        rp = zr_spawn(ZrJob{'R', 'F', recv, "BENCH.BIN", lport, RATE, false, "", true});
        int fd_b = -1;
        for (int i = 0; i < 500 && fd_b < 0; i++) {
            fd_b = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK);
            if (fd_b < 0)
                usleep(10000);
        }
        close(lfd);
        c = cable_start(sv[0], fd_b, opt);
        fflush(nullptr);
        sp = fork();
        if (sp == 0) {
            dup2(sv[1], 0);
            dup2(sv[1], 1);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            if (chdir(send.c_str()) != 0)
                _exit(127);
            execl("/usr/bin/sx", "sx", "-k", "BENCH.BIN", nullptr);
            _exit(127);
        }
        close(sv[1]);
        tx = reap(sp, &cpu_tx) == 0 ? 100 : 101;
    } else {
        c = cable_start_listening(opt, &pa, &pb);
        if (!c)
            return r;
        // The sender first, given time to open its port: a receiver's
        // first request made before that is lost and costs it an 8 s retry,
        // which is not the protocol's speed. The clock starts with the
        // receiver. Both answer Y to "Continue?": a noisy line shows what
        // its errors cost instead of where the prompt came up.
        sp = zr_spawn(ZrJob{'S', code, send, "BENCH.BIN", pa, RATE, false, "", true});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        t0 = std::chrono::steady_clock::now();
        rp = zr_spawn(ZrJob{'R', code, recv, "BENCH.BIN", pb, RATE, false, "", true});
        tx = reap(sp, &cpu_tx);
    }
    const int rx = reap(rp, &cpu_rx);
    const auto t1 = std::chrono::steady_clock::now();
    const CableStats st = cable_stats(c);
    cable_stop(c);
    std::string got;
    {
        std::ifstream in(recv + "/BENCH.BIN", std::ios::binary);
        got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    r.ok = tx == 100 && rx == 100 && got.size() >= data.size() && got.compare(0, data.size(), data) == 0;
    r.seconds = std::chrono::duration<double>(t1 - t0).count();
    // Ten bits a byte on the line.
    r.efficiency = static_cast<double>(FILE_SIZE) * 10.0 / (static_cast<double>(RATE) * r.seconds);
    r.cpu_tx = cpu_tx / r.seconds;
    r.cpu_rx = cpu_rx / r.seconds;
    r.line_over_file = static_cast<double>(st.bytes_ab) / static_cast<double>(FILE_SIZE);
    r.busy = static_cast<double>(st.bytes_ab) * 10.0 / (static_cast<double>(RATE) * r.seconds);
    r.span = st.last_ns > st.first_ns ? static_cast<double>(st.last_ns - st.first_ns) / 1e9 : 0;
    r.rx_turn_ms = static_cast<double>(st.turn[1].median_ns) / 1e6;
    if (r.span > 0)
        r.span_efficiency = static_cast<double>(FILE_SIZE) * 10.0 / (static_cast<double>(RATE) * r.span);
    std::filesystem::remove_all(send);
    std::filesystem::remove_all(recv);
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    zr_peer_run_if_asked();
    signal(SIGPIPE, SIG_IGN);
    const std::string want = argc > 1 ? argv[1] : "FIKE";
    struct Proto {
        char code;
        const char *name;
        bool sx;
    };
    std::vector<Proto> protos;
    for (char p : want) {
        if (p == 'F') {
            protos.push_back({'F', "Xmodem-1k (zr)", false});
            if (have_sx())
                protos.push_back({'F', "Xmodem-1k (sx -k)", true});
        } else if (p == 'I') {
            protos.push_back({'I', "SEAlink", false});
        } else if (p == 'K') {
            protos.push_back({'K', "MEGAlink", false});
        } else if (p == 'E') {
            protos.push_back({'E', "WXmodem", false});
        }
    }
    struct LineKind {
        const char *name;
        CableOptions opt;
    };
    CableOptions clean;
    clean.bit_rate = RATE;
    CableOptions delayed = clean;
    delayed.latency_ms = 100;
    CableOptions noisy = clean;
    noisy.bit_error_rate = 1e-5;
    noisy.seed = 11;
    const LineKind lines[] = {{"clean", clean}, {"100 ms each way", delayed}, {"bit errors 1e-5", noisy}};
    const std::string which = argc > 2 ? argv[2] : "cdn";
    if (argc > 3 && atol(argv[3]) > 0)
        FILE_SIZE = static_cast<size_t>(atol(argv[3])) * 1024;
    printf("%zu KiB at %ld bit/s through the test cable\n", FILE_SIZE / 1024, RATE);
    for (int li = 0; li < 3; li++) {
        const LineKind &l = lines[li];
        if (which.find("cdn"[li]) == std::string::npos)
            continue;
        printf("\n%s\n  %-20s %8s %10s %12s %9s %9s %10s %6s %8s %9s %8s\n", l.name, "protocol", "seconds",
               "efficiency", "time/Xm-1k", "cpu tx", "cpu rx", "line/file", "busy", "span s", "span eff", "rx turn");
        double xmodem_seconds = 0;
        for (const Proto &p : protos) {
            const Result r = run(p.code, l.opt, p.sx);
            if (p.code == 'F' && !p.sx)
                xmodem_seconds = r.seconds;
            char ratio[16] = "-";
            if (xmodem_seconds > 0)
                snprintf(ratio, sizeof ratio, "%.3f", r.seconds / xmodem_seconds);
            printf("  %-20s %8.2f %9.1f%% %12s %8.2f%% %8.2f%% %10.4f %5.1f%% %8.2f %8.1f%% %6.2fms%s\n",
                   p.name, r.seconds, 100 * r.efficiency, ratio, 100 * r.cpu_tx, 100 * r.cpu_rx, r.line_over_file,
                   100 * r.busy, r.span, 100 * r.span_efficiency, r.rx_turn_ms, r.ok ? "" : "  FAILED");
            fflush(stdout);
        }
    }
    return 0;
}
