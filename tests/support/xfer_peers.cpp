// The forked zr peer and the program peers of the transfer tests and
// benchmarks (no test framework here: the benchmarks link it too).
#include "support/xfer_peers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "common/common.h"
#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "platform/pckbd.h"
#include "platform/platform.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "transfer/transfer.h"

namespace {

// Leaves with _exit, which skips exit handlers and static destructors, so the line and the
// temporary directory have to be cleaned up here by hand. The error_code form of remove_all keeps
// a failed removal from throwing and changing the exit code.
[[noreturn]] void child_exit(int code)
{
    com_close();
    line_close_all();
    std::error_code ec;
    std::filesystem::remove_all(plat_test_dir(), ec);
    _exit(code);
}

// Sets up a headless copy, connects its line to the job's port, runs one transfer and leaves
// through child_exit. Setup failures give 99, so they cannot be confused with a transfer result,
// which is reported as 100 plus its value.
[[noreturn]] void run_job(const ZrJob &job)
{
    plat_test_init();
    // The peer talks to another process over a real socket, so its timeouts must run on real time.
    clk_sim_stop();
    settings_defaults(false);
    normalize_settings();
    strcpy(settings.LG, job.log_dir.empty() ? "FALSE" : "TRUE");
    strcpy(settings.FC, "FALSE");
    strcpy(settings.CK, "FALSE");
    win_init();
    if (allocate_buffers() != 1 && !xfer_buffer)
        child_exit(99);
    // E: has to be mapped before the home and log paths are pointed at it. Without a log directory
    // the paths keep their defaults and LG stays FALSE.
    if (!job.log_dir.empty()) {
        if (dos_map_drive('E', job.log_dir.c_str()) != 0)
            child_exit(99);
        strcpy(zrpath_dir, "E:");
        strcpy(settings.LO, "E:");
    }
    if (dos_map_drive('D', job.dir.c_str()) != 0)
        child_exit(99);
    char line[64];
    // The child is the connecting side, so the parent must already be listening on this port.
    snprintf(line, sizeof line, "tcp:127.0.0.1:%d", job.port);
    if (line_configure(1, line) != 0)
        child_exit(99);
    // The same port number as in line_configure above; the two must agree.
    settings.CM = 1;
    port.baud = port.line_speed = static_cast<uint32_t>(job.baud);
    port.stop_bits = 1;
    port.data_bits = 8;
    port.parity = 0;
    last_baud = port.baud;
    last_format_index = 4;
    com_open();
    if (!com_is_open)
        child_exit(99);
    // Waits at most 500 times 10 ms, about five seconds, for the connection to count as carrier.
    for (int i = 0; i < 500 && !com_carrier(); i++)
        delay_ms(10);
    if (!com_carrier())
        child_exit(99);
    set_directory("D:\\");
    // Nobody sits at this copy: a user who answers N now and then ends a
    // "Continue?" question (the transfer is cancelled) and silences the
    // carrier-loss alarm, which otherwise sounds until a key is pressed.
    // Answering Y goes on after the error limit instead.
    const uint16_t answer = job.answer_yes ? 0x1579 : 0x316E;
    // The thread loops until child_exit ends the process, so it is detached and never joined. It
    // pushes a key only when the queue is empty, so unread answers do not pile up.
    std::thread([answer] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            if (pckbd_room() == PCKBD_QUEUE_SIZE)
                pckbd_push(answer);
        }
    }).detach();
    xfer_checksum_rx = job.checksum;
    xfer_reset_options();
    if (job.direction == 'S') {
        xfer_apply_preset('T', job.code);
        long total = 0;
        // An empty list or a failed build ends the child with 103 before anything is sent.
        if (build_transmit_list(job.pattern.c_str(), &total) <= 0)
            child_exit(103);
        send_files();
        transmit_list_free();
    } else {
        copy_bounded(xfer_file_name, job.pattern.c_str(), sizeof xfer_file_name);
        xfer_apply_preset('R', job.code);
        receive_files(xfer_file_name);
    }
    // Lets the last bytes, such as a final acknowledgement, leave before child_exit closes the
    // line.
    com_drain_output();
    delay_ms(200);
    child_exit(100 + transfer_result);
}

}  // namespace

// The child is a fresh copy of the running binary (a test binary runs
// only its peer hook, a benchmark calls zr_peer_run_if_asked first): nothing
// of the parent (threads, locks, heap) comes along.
pid_t zr_spawn(const ZrJob &job)
{
    char code[2] = {job.code, 0}, dirn[2] = {job.direction, 0};
    const std::string port = std::to_string(job.port), baud = std::to_string(job.baud);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // With sharding inherited from the parent's test run, the child's single test could fall
        // to another shard and never run.
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
        setenv("ZR_XFER_DIRECTION", dirn, 1);
        setenv("ZR_XFER_CODE", code, 1);
        setenv("ZR_XFER_DIR", job.dir.c_str(), 1);
        setenv("ZR_XFER_PATTERN", job.pattern.c_str(), 1);
        setenv("ZR_XFER_PORT", port.c_str(), 1);
        setenv("ZR_XFER_BAUD", baud.c_str(), 1);
        setenv("ZR_XFER_CHECKSUM", job.checksum ? "1" : "0", 1);
        setenv("ZR_XFER_LOG", job.log_dir.c_str(), 1);
        setenv("ZR_XFER_YES", job.answer_yes ? "1" : "0", 1);
        // Only standard output is silenced, so error messages from the child still show.
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, 1);
        // /proc/self/exe is the running binary itself, whatever its path or the current directory.
        // The filter must match the test name in xfer_peer_child.cpp.
        execl("/proc/self/exe", "zr_peer", "--gtest_filter=XferPeerChild.RunsTheJobItWasGiven", nullptr);
        // Reached only when the exec failed; 98 tells that apart from a job that could not be set
        // up.
        _exit(98);
    }
    return pid;
}

int zr_spawn_on_line(ZrJob job, pid_t *pid, int max_ms)
{
    *pid = -1;
    // job is a copy, so the chosen port does not reach the caller's own job. Listening starts
    // before the spawn, so the child cannot connect too early.
    const int lfd = cable_listen(&job.port);
    if (lfd < 0)
        return -1;
    *pid = zr_spawn(job);
    pollfd p = {lfd, POLLIN, 0};
    // On a timeout the child may still be running: *pid is set, and the caller has to wait for it
    // even though the result is -1.
    const int fd = poll(&p, 1, max_ms) > 0 ? accept(lfd, nullptr, nullptr) : -1;
    close(lfd);
    return fd;
}

bool zr_peer_run_if_asked()
{
    // The direction variable alone marks a peer child. zr_spawn sets it together with the others,
    // so most of those are read without a null check. When it is set this function never returns,
    // because run_job does not.
    const char *dirn = getenv("ZR_XFER_DIRECTION");
    if (!dirn)
        return false;
    ZrJob job;
    job.direction = dirn[0];
    job.code = getenv("ZR_XFER_CODE")[0];
    job.dir = getenv("ZR_XFER_DIR");
    job.pattern = getenv("ZR_XFER_PATTERN");
    job.port = atoi(getenv("ZR_XFER_PORT"));
    job.baud = atol(getenv("ZR_XFER_BAUD"));
    job.checksum = getenv("ZR_XFER_CHECKSUM")[0] == '1';
    job.log_dir = getenv("ZR_XFER_LOG");
    job.answer_yes = getenv("ZR_XFER_YES") && getenv("ZR_XFER_YES")[0] == '1';
    run_job(job);
}

// Polls every 20 ms, since wait4 has no timeout of its own. A child ended by a signal gives 128
// plus its number, so an abort (6) gives 134. After a timeout the child is killed and reaped, and
// *cpu_s is left untouched.
int child_wait(pid_t pid, int max_ms, double *cpu_s)
{
    if (pid <= 0)
        return -1;
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        int st = 0;
        rusage ru{};
        const pid_t r = wait4(pid, &st, WNOHANG, &ru);
        if (r == pid) {
            if (cpu_s)
                *cpu_s = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
        }
        if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(max_ms)) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

pid_t peer_spawn(const std::vector<std::string> &argv, int fd, const std::string &dir, const std::string &err_file)
{
    // The pointers borrow the strings in argv, which must hold at least the program name. The
    // closing null is required by execvp.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The one socket serves both directions. The original descriptor is then closed unless it
        // is itself one of the standard three, so that the far end sees the end of the line when
        // the program closes its own.
        dup2(fd, 0);
        dup2(fd, 1);
        // Opened before chdir, so a relative err_file is taken from the caller's directory, not
        // from dir.
        const int err = open(err_file.empty() ? "/dev/null" : err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0)
            dup2(err, 2);
        if (fd > 2)
            close(fd);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        // Searches PATH. A missing program or directory shows up as exit code 127, as in a shell.
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// mkdtemp replaces the X's in place, so it needs a writable, terminated copy. An empty string
// means that the directory could not be made.
std::string make_temp_dir(const char *tag)
{
    std::string t = (std::filesystem::temp_directory_path() / (std::string("zrx_") + tag + "_XXXXXX")).string();
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        return "";
    return std::string(buf.data());
}

void remove_tree(const std::string &dir)
{
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 g(seed);
    std::string s(n, '\0');
    // From 256 bytes up, the first 256 are simply 0 to 255 in order: of 300 bytes only the last 44
    // are generated. Shorter strings come wholly from the generator. The same size and seed give
    // the same bytes.
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>(i < 256 && n >= 256 ? i : g() & 0xFF);
    return s;
}

// Pass a pair by reference: a copy would name the same directories and remove them when it goes.
ZrPair::~ZrPair()
{
    remove_tree(send);
    remove_tree(recv);
    remove_tree(logs);
}

CableStats zr_pair_run(char code, const ZrPair &p, const std::string &pattern, const std::string &rx_name,
                       const CableOptions &opt, int *tx_code, int *rx_code, int max_ms)
{
    *tx_code = *rx_code = -1;
    // The sender is on the cable before the receiver starts: a request the
    // receiver makes while the far end is not yet there is lost and costs
    // it a retry (8 s for SEAlink and MEGAlink).
    int pa = 0, pb = 0;
    const int la = cable_listen(&pa), lb = cable_listen(&pb);
    // Waits up to 20 seconds for one child to connect, and closes the listening socket either way.
    auto take = [](int lfd) {
        pollfd pf = {lfd, POLLIN, 0};
        const int fd = poll(&pf, 1, 20000) > 0 ? accept(lfd, nullptr, nullptr) : -1;
        close(lfd);
        return fd;
    };
    if (la < 0 || lb < 0) {
        if (la >= 0)
            close(la);
        if (lb >= 0)
            close(lb);
        return {};
    }
    ZrJob s;
    s.direction = 'S';
    s.code = code;
    s.dir = p.send;
    s.pattern = pattern;
    s.port = pa;
    const pid_t sp = zr_spawn(s);
    const int fa = take(la);
    ZrJob r;
    r.direction = 'R';
    r.code = code;
    r.dir = p.recv;
    r.pattern = rx_name;
    r.port = pb;
    r.log_dir = p.logs;
    const pid_t rp = zr_spawn(r);
    const int fb = take(lb);
    if (fa < 0 || fb < 0) {
        if (fa >= 0)
            close(fa);
        if (fb >= 0)
            close(fb);
        // One of the two never connected, so both children are given a millisecond and then killed
        // and reaped. The exit codes stay -1.
        child_wait(sp, 1);
        child_wait(rp, 1);
        return {};
    }
    Cable *c = cable_start(fa, fb, opt);
    *tx_code = child_wait(sp, max_ms);
    *rx_code = child_wait(rp, 40000);
    // Read after both children have ended, so the counts cover the whole transfer. The receiver
    // had its own 40 seconds after the sender was done, on top of max_ms.
    const CableStats st = cable_stats(c);
    cable_stop(c);
    return st;
}
