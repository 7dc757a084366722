// Transfer benchmark (run by hand, not a test): the built-in Xmodem family
// against lrzsz through the test cable (tests/support/cable.h), paced at a
// bit rate each way, optionally with a delay each way. For each protocol
// the four pairings run in the same run on the same kind of cable: lrzsz to
// lrzsz (the peer's own figure), zr to lrzsz, lrzsz to zr and zr to zr.
//
// Efficiency: file bytes divided by what the line could carry (rate / 10
// bytes a second) between the first and the last byte on the cable; the
// ratio to lrzsz to lrzsz in the same run; the processor time of each zr
// process (its own rusage, by its PID) per transfer and as a share of one
// core over the transfer.
//
//   bench_xfer [KiB at 115200 (default 256)] [lines: any of "fast", "slow", "delay"]
//
// lrzsz is started by absolute path (/usr/bin/sx ...); zr is this program
// run again as a transfer peer (its line a loopback TCP connection).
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
#include <sstream>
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
#include "transfer/transfer.h"

namespace {

// --- zr as a transfer peer (this program, run again). ---

[[noreturn]] void peer_exit(int code)
{
    com_close();
    line_close_all();
    std::error_code ec;
    std::filesystem::remove_all(plat_test_dir(), ec);
    _exit(code);
}

[[noreturn]] void run_peer(char direction, char code, const char *dir, const char *pattern, int tcp_port, long baud)
{
    plat_test_init();
    clk_sim_stop();
    settings_defaults(false);
    normalize_settings();
    strcpy(settings.LG, "FALSE");
    strcpy(settings.FC, "FALSE");
    strcpy(settings.CK, "FALSE");
    win_init();
    if (allocate_buffers() != 1 && !xfer_buffer)
        peer_exit(99);
    if (dos_map_drive('D', dir) != 0)
        peer_exit(99);
    char line[64];
    snprintf(line, sizeof line, "tcp:127.0.0.1:%d", tcp_port);
    if (line_configure(1, line) != 0)
        peer_exit(99);
    settings.CM = 1;
    port.baud = port.line_speed = static_cast<uint32_t>(baud);
    port.stop_bits = 1;
    port.data_bits = 8;
    port.parity = 0;
    last_baud = port.baud;
    last_format_index = 4;
    com_open();
    if (!com_is_open)
        peer_exit(99);
    for (int i = 0; i < 500 && !com_carrier(); i++)
        delay_ms(10);
    set_directory("D:\\");
    xfer_reset_options();
    if (direction == 'S') {
        xfer_apply_preset('T', code);
        long total = 0;
        if (build_transmit_list(pattern, &total) <= 0)
            peer_exit(103);
        send_files();
    } else {
        copy_bounded(xfer_file_name, pattern, sizeof xfer_file_name);
        xfer_apply_preset('R', code);
        receive_files(xfer_file_name);
    }
    com_drain_output();
    delay_ms(200);
    peer_exit(100 + transfer_result);
}

pid_t spawn_zr(char direction, char code, const std::string &dir, const std::string &pattern, int port, long baud)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("ZR_BENCH_PEER", std::string(1, direction).c_str(), 1);
        setenv("ZR_BENCH_CODE", std::string(1, code).c_str(), 1);
        setenv("ZR_BENCH_DIR", dir.c_str(), 1);
        setenv("ZR_BENCH_PATTERN", pattern.c_str(), 1);
        setenv("ZR_BENCH_PORT", std::to_string(port).c_str(), 1);
        setenv("ZR_BENCH_BAUD", std::to_string(baud).c_str(), 1);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl("/proc/self/exe", "bench_xfer_peer", nullptr);
        _exit(98);
    }
    return pid;
}

pid_t spawn_prog(const std::vector<std::string> &argv, int fd, const std::string &dir)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 0);
        dup2(fd, 1);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

struct Ended {
    int code = -1;
    double cpu_s = 0;
};

Ended wait_child(pid_t pid, int max_s)
{
    Ended e;
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        int st = 0;
        rusage ru{};
        const pid_t r = wait4(pid, &st, WNOHANG, &ru);
        if (r == pid) {
            e.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            e.cpu_s = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
            return e;
        }
        if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(max_s)) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return e;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// --- The cases. ---

struct Protocol {
    const char *name;
    char code;                        // zr's protocol code
    std::vector<std::string> sender;  // lrzsz sending (the file name appended)
    std::vector<std::string> receiver;
    bool batch;                       // names travel (the receiver takes none)
};

const Protocol PROTOCOLS[] = {
    {"Xmodem-CRC 128", 'D', {"/usr/bin/sx"}, {"/usr/bin/rx", "-c"}, false},
    {"Xmodem-1k", 'F', {"/usr/bin/sx", "-k"}, {"/usr/bin/rx", "-c"}, false},
    {"Ymodem batch", 'G', {"/usr/bin/sb", "-k"}, {"/usr/bin/rb"}, true},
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
};

std::string temp_dir(const char *tag)
{
    std::string t = (std::filesystem::temp_directory_path() / (std::string("zrbx_") + tag + "_XXXXXX")).string();
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

std::string read_all(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// One transfer: sender 'Z' (zr) or 'L' (lrzsz), receiver likewise.
Result run_one(const Protocol &p, const BenchLine &line, char sender, char receiver, const std::string &data)
{
    Result res;
    const std::string from = temp_dir("from"), to = temp_dir("to");
    const std::string name = "bench.bin";   // rb would make an upper case name lower case
    {
        std::ofstream f(from + "/" + name, std::ios::binary);
        f.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    CableOptions opt;
    opt.bit_rate = line.rate;
    opt.latency_ms = line.delay_ms;
    // End A is the sender, end B the receiver: a zr end is a listening
    // port it connects to, an lrzsz end a socket pair.
    int sa[2] = {-1, -1}, sb[2] = {-1, -1};
    int port_a = 0, port_b = 0;
    Cable *c = nullptr;
    if (sender == 'Z' && receiver == 'Z') {
        c = cable_start_listening(opt, &port_a, &port_b);
    } else if (sender == 'Z') {
        socketpair(AF_UNIX, SOCK_STREAM, 0, sb);
        c = cable_start_listen_a(opt, sb[0], &port_a);
    } else if (receiver == 'Z') {
        // The cable's listening end is A: swap the roles of the options'
        // directions by giving the receiver end A.
        socketpair(AF_UNIX, SOCK_STREAM, 0, sa);
        c = cable_start_listen_a(opt, sa[0], &port_b);
    } else {
        socketpair(AF_UNIX, SOCK_STREAM, 0, sa);
        socketpair(AF_UNIX, SOCK_STREAM, 0, sb);
        c = cable_start(sa[0], sb[0], opt);
    }
    if (!c)
        return res;
    const int limit_s = static_cast<int>(data.size() * 10 / line.rate) * 3 + 60;
    pid_t rp, sp;
    // The sender first: the span starts with the receiver's first request,
    // which then finds the sender listening.
    if (sender == 'Z') {
        sp = spawn_zr('S', p.code, from, name, port_a, line.rate);
    } else {
        std::vector<std::string> argv = p.sender;
        argv.push_back(name);
        sp = spawn_prog(argv, sa[1], from);
        close(sa[1]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (receiver == 'Z') {
        rp = spawn_zr('R', p.code, to, p.batch ? "" : name, port_b, line.rate);
    } else {
        std::vector<std::string> argv = p.receiver;
        if (!p.batch)
            argv.push_back(name);
        rp = spawn_prog(argv, sb[1], to);
        close(sb[1]);
    }
    const Ended se = wait_child(sp, limit_s);
    const Ended re = wait_child(rp, 30);
    const CableStats st = cable_stats(c);
    cable_stop(c);
    std::string got = read_all(to + "/" + name);
    if (!p.batch && got.size() > data.size() && got.find_first_not_of('\x1A', data.size()) == std::string::npos)
        got.resize(data.size());
    res.ok = got == data && (sender != 'Z' || se.code == 100) && (receiver != 'Z' || re.code == 100);
    res.seconds = st.last_ns > st.first_ns ? (st.last_ns - st.first_ns) / 1e9 : 0;
    if (res.seconds > 0)
        res.efficiency = data.size() / (line.rate / 10.0 * res.seconds);
    res.zr_cpu_s = (sender == 'Z' ? se.cpu_s : 0) + (receiver == 'Z' ? re.cpu_s : 0);
    std::error_code ec;
    std::filesystem::remove_all(from, ec);
    std::filesystem::remove_all(to, ec);
    return res;
}

}  // namespace

int main(int argc, char **argv)
{
    if (const char *d = getenv("ZR_BENCH_PEER"))
        run_peer(d[0], getenv("ZR_BENCH_CODE")[0], getenv("ZR_BENCH_DIR"), getenv("ZR_BENCH_PATTERN"),
                 atoi(getenv("ZR_BENCH_PORT")), atol(getenv("ZR_BENCH_BAUD")));
    signal(SIGPIPE, SIG_IGN);
    const long kib = argc > 1 ? atol(argv[1]) : 256;
    std::string which = argc > 2 ? argv[2] : "fast slow delay";
    if (access("/usr/bin/sx", X_OK) != 0) {
        printf("lrzsz is not installed at /usr/bin: nothing to compare with\n");
        return 1;
    }
    struct Pairing {
        const char *name;
        char s, r;
    };
    const Pairing pairings[] = {{"lrzsz -> lrzsz", 'L', 'L'}, {"zr -> lrzsz", 'Z', 'L'}, {"lrzsz -> zr", 'L', 'Z'},
                                {"zr -> zr", 'Z', 'Z'}};
    for (const BenchLine &line : LINES) {
        if (which.find(line.key) == std::string::npos)
            continue;
        // The slow line moves an eighth of the bytes in about the same time.
        const size_t size = static_cast<size_t>(kib) * 1024 / (line.rate < 115200 ? 8 : 1);
        std::mt19937 g(5);
        std::string data(size, '\0');
        for (size_t i = 0; i < size; i++)
            data[i] = static_cast<char>(i < 256 ? i : g() & 0xFF);
        printf("\n%ld bit/s, %d ms delay each way, %zu bytes\n", line.rate, line.delay_ms, size);
        printf("  %-16s %-15s %7s %9s %8s %10s %8s\n", "protocol", "pairing", "result", "efficiency", "vs lrzsz",
               "zr cpu s", "zr core");
        for (const Protocol &p : PROTOCOLS) {
            double peer = 0;
            for (const Pairing &pr : pairings) {
                const Result r = run_one(p, line, pr.s, pr.r, data);
                if (pr.s == 'L' && pr.r == 'L')
                    peer = r.efficiency;
                const int zr_ends = (pr.s == 'Z') + (pr.r == 'Z');
                char cpu[32] = "", core[32] = "";
                if (zr_ends) {
                    snprintf(cpu, sizeof cpu, "%.3f", r.zr_cpu_s / zr_ends);
                    snprintf(core, sizeof core, "%.2f%%", r.seconds > 0 ? 100.0 * r.zr_cpu_s / zr_ends / r.seconds : 0);
                }
                printf("  %-16s %-15s %7s %8.1f%% %8.3f %10s %8s\n", p.name, pr.name, r.ok ? "ok" : "FAILED",
                       100 * r.efficiency, peer > 0 ? r.efficiency / peer : 0, cpu, core);
                fflush(stdout);
            }
        }
    }
    return 0;
}
