// Line benchmark (run by hand, not a test):
//  1. The character rate the emulated UART achieves against the programmed
//     rate, at 2400, 9600 and 115200 bit/s 8N1, over 5 seconds, in both
//     directions at once, through a pty line whose far end this program
//     plays (the interrupt thread on the real clock). Target: within 2%.
//  2. The processor used by the interrupt thread and the program while a
//     connection through the virtual modem sits idle, over 5 seconds, next
//     to socat relaying an idle pty pair in the same run. Target: under
//     0.1% of a core altogether.
// Figures are ratios: measured rate / programmed rate, and our processor
// time / socat's (both also shown as a share of one core).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/intvec.h"
#include "platform/line.h"
#include "platform/uart.h"

namespace {

constexpr uint16_t BASE = 0x2F8;  // COM2, IRQ 3
std::atomic<long> rx_count{0}, tx_count{0};

// Receive everything; keep THR fed from the THR-empty interrupt.
void bench_isr()
{
    for (;;) {
        uint8_t iir = port_in(BASE + 2) & 0x0F;
        if (iir == 1)
            break;
        if (iir == 4) {
            port_in(BASE);
            rx_count.fetch_add(1, std::memory_order_relaxed);
        } else if (iir == 2) {
            port_out(BASE, 'U');
            tx_count.fetch_add(1, std::memory_order_relaxed);
        } else if (iir == 6) {
            port_in(BASE + 5);
        } else {
            port_in(BASE + 6);
        }
    }
    port_out(0x20, 0x20);
}

void program(uint32_t bps)
{
    uint16_t div = uint16_t(115200 / bps);
    port_out(BASE + 1, 0);
    port_out(BASE + 3, 0x80);
    port_out(BASE, uint8_t(div));
    port_out(BASE + 1, uint8_t(div >> 8));
    port_out(BASE + 3, 0x03);
    port_out(BASE + 4, 0x0B);
    port_out(0x21, 0xF7);
    port_out(BASE + 1, 0x03);
}

double cpu_seconds_self()
{
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double cpu_seconds_of(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE *f = std::fopen(path, "r");
    if (!f)
        return 0;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char *p = std::strrchr(buf, ')');
    unsigned long ut = 0, st = 0;
    if (p)
        std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st);
    return double(ut + st) / double(sysconf(_SC_CLK_TCK));
}

// A far end that writes as fast as the line takes it and reads everything.
std::atomic<bool> far_stop{false};
void far_end(int fd)
{
    std::string chunk(4096, 'a');
    char buf[4096];
    while (!far_stop.load()) {
        pollfd p{fd, POLLIN | POLLOUT, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        if (p.revents & POLLIN)
            (void)!read(fd, buf, sizeof buf);
        if (p.revents & POLLOUT)
            (void)!write(fd, chunk.data(), chunk.size());
    }
}

// Make COM2 a pty line; the slave's name, from what the line announces.
std::string open_pty_line()
{
    int pfd[2];
    if (pipe(pfd) != 0)
        return "";
    std::fflush(stderr);
    int saved = dup(2);
    dup2(pfd[1], 2);
    int rc = line_configure(2, "pty");
    dup2(saved, 2);
    close(saved);
    close(pfd[1]);
    char buf[256] = {};
    ssize_t n = rc == 0 ? read(pfd[0], buf, sizeof buf - 1) : 0;
    close(pfd[0]);
    std::string said(buf, n > 0 ? size_t(n) : 0);
    size_t at = said.find("/dev/");
    if (at == std::string::npos)
        return "";
    std::string name = said.substr(at);
    name.erase(name.find_last_not_of("\r\n") + 1);
    return name;
}

int rate_bench()
{
    std::printf("line rate over 5 s, 8N1 (10 bits a character), pty line, both directions\n");
    std::printf("%8s %12s %12s %10s %10s\n", "bit/s", "rx char/s", "tx char/s", "rx ratio", "tx ratio");
    vec_set_isr(0x0B, bench_isr);
    int worst = 0;
    for (uint32_t bps : {2400u, 9600u, 115200u}) {
        std::string name = open_pty_line();
        int far = name.empty() ? -1 : open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (far < 0) {
            std::fprintf(stderr, "bench_line: no pty\n");
            return 1;
        }
        far_stop.store(false);
        std::thread th(far_end, far);
        program(bps);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settle
        long rx0 = rx_count.load(), tx0 = tx_count.load();
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        long rx1 = rx_count.load(), tx1 = tx_count.load();
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        far_stop.store(true);
        th.join();
        port_out(BASE + 1, 0);
        close(far);
        double want = bps / 10.0;
        double rxr = double(rx1 - rx0) / secs / want, txr = double(tx1 - tx0) / secs / want;
        std::printf("%8u %12.1f %12.1f %10.4f %10.4f\n", bps, double(rx1 - rx0) / secs,
                    double(tx1 - tx0) / secs, rxr, txr);
        if (rxr < 0.98 || rxr > 1.02 || txr < 0.98 || txr > 1.02)
            worst = 1;
    }
    line_configure(2, "none");
    vec_set_isr(0x0B, nullptr);
    return worst;
}

// An idle call: the virtual modem connected (raw) to a listener here that
// accepts and says nothing; next to it socat relaying an idle pty pair.
int idle_bench()
{
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(lfd, 1);
    getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
    line_configure(2, "modem");
    rx_count.store(0);
    vec_set_isr(0x0B, bench_isr);
    program(38400);
    port_out(BASE + 1, 0x01);  // receive interrupts only
    std::string dial = "ATDT127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/raw\r";
    for (char c : dial) {
        while (!(port_in(BASE + 5) & 0x20))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        port_out(BASE, uint8_t(c));
    }
    int peer = accept(lfd, nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bool connected = port_in(BASE + 6) & 0x80;

    pid_t socat = fork();
    if (socat == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("socat", "socat", "pty,raw,echo=0", "pty,raw,echo=0", (char *)nullptr);
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double us0 = cpu_seconds_self(), them0 = cpu_seconds_of(socat);
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double us = cpu_seconds_self() - us0, them = cpu_seconds_of(socat) - them0;
    kill(socat, SIGTERM);
    waitpid(socat, nullptr, 0);
    std::printf("\nidle connected line over %.1f s (%s)\n", secs,
                connected ? "carrier up" : "NOT CONNECTED");
    std::printf("  this program: %.4f%% of a core; socat relaying an idle pty: %.4f%%\n",
                100 * us / secs, 100 * them / secs);
    if (them > 0)
        std::printf("  ratio (ours / socat's): %.2f\n", us / them);
    else
        std::printf("  socat used no measurable time (clock tick %ld Hz)\n", sysconf(_SC_CLK_TCK));
    port_out(BASE + 4, 0x08);  // hang up
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(peer);
    close(lfd);
    line_configure(2, "none");
    vec_set_isr(0x0B, nullptr);
    return connected && us / secs < 0.001 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    int r = rate_bench();
    r |= idle_bench();
    line_close_all();
    return r;
}
