// ASCII transmit's line rate at AD = 0, ED = 0, no pacing: a text file of
// 70-character lines sent through a pty line on the real clock, against
// the line's capacity at the programmed rate (8N1: bit rate / 10
// characters a second), measured from the start of the send to the last
// byte at the far end. Target: close to 1.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/common.h"
#include "config/settings.h"
#include "core/core.h"
#include "platform/line.h"
#include "screen/terminal.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "transfer/transfer.h"

namespace {

// Shared with the far-end thread: it adds what it reads, and main polls the count to learn when
// the whole file has arrived.
std::atomic<long> far_bytes{0};
std::atomic<bool> far_stop{false};
std::chrono::steady_clock::time_point last_byte;

void far_end(int fd)
{
    char buf[4096];
    while (!far_stop.load()) {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms limit lets the loop notice far_stop even when no bytes come.
        if (poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            far_bytes += n;
            last_byte = std::chrono::steady_clock::now();
        }
    }
}

// Learns the pty's name by pointing descriptor 2 at a pipe while line_configure runs, then cutting
// the announcement from "/dev/" on. Returns an empty string if any step fails.
std::string open_pty_line()
{
    int pfd[2];
    if (pipe(pfd) != 0)
        return "";
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(pfd[1], 2);
    const int rc = line_configure(1, "pty");
    dup2(saved, 2);
    close(saved);
    // With stderr restored, this is the last write end held here; closing it lets the read below
    // end instead of blocking when nothing was announced.
    close(pfd[1]);
    char buf[256] = {};
    const ssize_t n = rc == 0 ? read(pfd[0], buf, sizeof buf - 1) : 0;
    close(pfd[0]);
    std::string said(buf, n > 0 ? size_t(n) : 0);
    const size_t at = said.find("/dev/");
    if (at == std::string::npos)
        return "";
    std::string name = said.substr(at);
    // Drops the line end: "/dev/pts/5\n" becomes "/dev/pts/5".
    name.erase(name.find_last_not_of("\r\n") + 1);
    return name;
}

} // namespace

int main()
{
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char dir[] = "/tmp/zr-bench-ascii.XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string host_file = std::string(dir) + "/SEND.TXT";
    const std::string dos_file = "C:" + host_file;
    settings_defaults(false);
    normalize_settings();
    strcpy(settings.PC, "");
    strcpy(settings.EL, "CRLF");
    strcpy(settings.FC, "TRUE");
    settings.AD = settings.ED = 0;
    settings.CM = 1;
    win_init();
    term_reset();
    int worst = 0;
    std::printf("ASCII transmit, AD = 0, 70-character lines, pty line on the real clock\n");
    std::printf("%8s %8s %12s %12s %8s\n", "bit/s", "lines", "char/s", "capacity", "ratio");
    // Line counts grow with the rate to keep each pass near 6 s: 20 * 72 / 240 and 80 * 72 / 960
    // are both 6.
    for (const auto &[bps, lines] : {std::pair{2400u, 20}, std::pair{9600u, 80}, std::pair{38400u, 300}}) {
        FILE *f = fopen(host_file.c_str(), "wb");
        for (int i = 0; i < lines; i++)
            fprintf(f, "%04d %s\n", i, std::string(65, 'a' + i % 26).c_str());
        fclose(f);
        // Four digits, a space and 65 letters make 70 characters; the LF in the file counts as CR
        // LF on the line, hence 72.
        const long total = long(lines) * 72;
        const std::string name = open_pty_line();
        const int far = name.empty() ? -1 : open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (far < 0) {
            std::fprintf(stderr, "bench_ascii: no pty\n");
            return 1;
        }
        com_open();
        com_set_params(bps, bps, 1, 8, 0);
        // Both are reset before the thread starts, as the previous pass left far_stop true and its
        // own count.
        far_bytes = 0;
        far_stop = false;
        std::thread th(far_end, far);
        com_online.store(1);
        FILE *in = text_open_retry(dos_file.c_str());
        const auto t0 = std::chrono::steady_clock::now();
        ascii_send_file(in);
        fclose(in);
        // The send may return with bytes still on their way, so the far end's count decides when
        // the pass is over.
        while (far_bytes.load() < total)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double secs = std::chrono::duration<double>(last_byte - t0).count();
        // The thread is joined before far is closed, so it never polls a closed descriptor.
        far_stop = true;
        th.join();
        com_close();
        close(far);
        line_configure(1, "none");
        const double rate = double(total) / secs, cap = bps / 10.0;
        std::printf("%8u %8d %12.1f %12.1f %8.4f\n", bps, lines, rate, cap, rate / cap);
        // One rate below 90% of capacity makes the exit status 1.
        if (rate / cap < 0.9)
            worst = 1;
    }
    // The file goes first because rmdir removes only an empty directory.
    unlink(host_file.c_str());
    rmdir(dir);
    line_close_all();
    return worst;
}
