// The test cable's relay: one thread, a queue of timed bytes each way.
// A byte leaves its queue when the line would have finished sending it
// (after the bytes before it, at the bit rate) plus the latency; a queue
// that holds more than a few KB stops reading its source, so a fast writer
// is held back as by a real line. The relay sleeps to the nanosecond (a
// millisecond poll would hold each byte up to a millisecond past its time,
// about twelve byte times at 115200, and bias every turnaround measured
// through it).
#include "support/cable.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

// Relays bytes between two descriptors on one thread, delaying, damaging and counting them on the
// way. The start functions fill in a Cable completely and then launch relay, which alone changes
// the descriptors, queues and line clocks until cable_stop joins it. Each round sleeps until input
// arrives or a byte falls due, passes what it reads through take_in and enqueue, then writes out
// what is due. The mutex lets cable_stats copy the figures while the relay runs. Statistics have
// to be read before cable_stop, which frees the Cable.
uint64_t now_ns()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

struct Timed {
    uint64_t due;
    uint8_t b;
};

// Due times never decrease within a queue, since line_free only grows and the latency is constant,
// so looking at the front is enough to find the next byte to deliver.
struct Direction {
    std::deque<Timed> q;
    uint64_t line_free = 0;   // when the line finishes the last queued byte
    bool talking = false;     // no byte has come the other way since its last
    bool noise = true;
};

// Checked before a read, not during it, so a queue can overshoot: 4095 waiting bytes plus a full
// 4096-byte read, each byte duplicated, makes 12287.
constexpr size_t QUEUE_LIMIT = 4096;

}  // namespace

// Index e in the arrays is an end (0 is a, 1 is b), and dir[e] carries what end e sends, so its
// output goes to fd[1 - e]. A descriptor of -1 means closed or not yet connected. The mutex covers
// stats and gaps, which other threads read through cable_stats; total, cut, last_out and answered
// belong to the relay thread and need no lock.
struct Cable {
    CableOptions opt;
    int fd[2] = {-1, -1};
    int listen_fd[2] = {-1, -1};
    Direction dir[2];   // 0: a to b, 1: b to a
    // Both directions draw from this one generator, so the damage a seed produces also depends on
    // the order in which the two ends' bytes are read.
    std::mt19937_64 rng;
    std::thread th;
    std::atomic<bool> stop{false};
    std::mutex m;
    CableStats stats;
    long total = 0;
    bool cut = false;
    uint64_t last_out[2] = {0, 0};   // the last byte given to end e
    bool answered[2] = {true, true};  // end e has sent since then
    std::vector<uint64_t> gaps[2];    // end e's turnarounds
};

namespace {

// The relay serves both ends from one thread, so a full descriptor has to report EAGAIN rather
// than block. On a pty the TCP_NODELAY call fails, and its result is ignored.
void set_nonblock(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

double uniform(Cable *c)
{
    return std::uniform_real_distribution<double>(0.0, 1.0)(c->rng);
}

// Books line time for one byte. At 9600 bits a second byte_ns is 1041666, so two bytes read
// together on an idle line fall due 1041666 and 2083332 ns later, plus the latency. Latency is
// added to the due time but not to line_free, so it shifts the bytes without lowering the rate.
void enqueue(Cable *c, int d, uint8_t b, uint64_t now)
{
    Direction &q = c->dir[d];
    const uint64_t byte_ns = c->opt.bit_rate > 0 ? 10ull * 1000000000ull / static_cast<uint64_t>(c->opt.bit_rate) : 0;
    const uint64_t start = q.line_free > now ? q.line_free : now;
    // A gap counts as a stall only if this end was also the last to send. Once the other end has
    // sent a byte, the silence before this one is a turnaround, not a stall.
    if (q.talking && now > q.line_free) {
        c->stats.stall_ns[d] += now - q.line_free;
        c->stats.stalls[d]++;
    }
    q.talking = true;
    c->dir[1 - d].talking = false;
    q.line_free = start + byte_ns;
    q.q.push_back({q.line_free + static_cast<uint64_t>(c->opt.latency_ms) * 1000000ull, b});
}

void take_in(Cable *c, int d, const uint8_t *p, ssize_t n, uint64_t now)
{
    std::lock_guard<std::mutex> lk(c->m);
    const bool noisy = c->dir[d].noise;
    for (ssize_t i = 0; i < n; i++) {
        uint8_t b = p[i];
        // A dropped byte takes no line time and does not count as talking. A rate of zero draws no
        // random number, so switching one kind of damage on or off changes the draws the others
        // get.
        if (noisy && c->opt.drop_rate > 0 && uniform(c) < c->opt.drop_rate) {
            c->stats.dropped++;
            continue;
        }
        if (noisy && c->opt.bit_error_rate > 0) {
            for (int bit = 0; bit < 8; bit++)
                if (uniform(c) < c->opt.bit_error_rate) {
                    b ^= static_cast<uint8_t>(1 << bit);
                    c->stats.flipped++;
                }
        }
        enqueue(c, d, b, now);
        // The copy repeats the byte after any bit flips and takes its own time on the line.
        if (noisy && c->opt.dup_rate > 0 && uniform(c) < c->opt.dup_rate) {
            enqueue(c, d, b, now);
            c->stats.duplicated++;
        }
    }
}

void close_all(Cable *c)
{
    for (int &f : c->fd)
        if (f >= 0) {
            close(f);
            f = -1;
        }
}

void relay(Cable *c)
{
    // The kernel's default timer slack (50 us) would be over half a byte
    // time at 115200.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    uint8_t buf[4096];
    while (!c->stop.load()) {
        struct pollfd p[4];
        // Says what each poll slot stands for: 0 or 1 is data from that end, 2 or 3 is a
        // connection waiting on the listener of end 0 or 1. An end whose queue is full gets no
        // slot, which is what holds its writer back.
        int idx[4];
        int n = 0;
        for (int e = 0; e < 2; e++) {
            if (c->fd[e] < 0 && c->listen_fd[e] >= 0) {
                p[n] = {c->listen_fd[e], POLLIN, 0};
                idx[n++] = 2 + e;
            } else if (c->fd[e] >= 0 && c->dir[e].q.size() < QUEUE_LIMIT) {
                p[n] = {c->fd[e], POLLIN, 0};
                idx[n++] = e;
            }
        }
        uint64_t now = now_ns();
        // The sleep is capped at 50 ms so that a quiet cable still notices the stop flag.
        uint64_t next = now + 50000000ull;
        for (int d = 0; d < 2; d++)
            if (!c->dir[d].q.empty() && c->dir[d].q.front().due < next)
                next = c->dir[d].q.front().due;
        const uint64_t wait = next > now ? next - now : 0;
        const timespec ts = {static_cast<time_t>(wait / 1000000000ull), static_cast<long>(wait % 1000000000ull)};
        ppoll(p, static_cast<nfds_t>(n), &ts, nullptr);
        // The clock is read again because the sleep has moved it; with the old value the byte just
        // waited for would still look early.
        now = now_ns();
        for (int i = 0; i < n; i++) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (idx[i] >= 2) {
                const int e = idx[i] - 2;
                const int fd = accept(c->listen_fd[e], nullptr, nullptr);
                if (fd >= 0) {
                    set_nonblock(fd);
                    c->fd[e] = fd;
                    // Each end takes a single connection, so its listener closes as soon as one is
                    // accepted.
                    close(c->listen_fd[e]);
                    c->listen_fd[e] = -1;
                }
                continue;
            }
            const int e = idx[i];
            const ssize_t r = read(c->fd[e], buf, sizeof buf);
            if (r > 0) {
                // Only the first read after a delivery counts as an answer; answered then stays
                // true until the next byte is written to this end. A last_out of 0 means the end
                // has been given nothing yet, so its opening bytes are not timed.
                if (c->last_out[e] && !c->answered[e]) {
                    std::lock_guard<std::mutex> lk(c->m);
                    CableStats::Turns &t = c->stats.turn[e];
                    const uint64_t gap = now - c->last_out[e];
                    t.count++;
                    t.total_ns += gap;
                    if (gap > t.max_ns)
                        t.max_ns = gap;
                    c->gaps[e].push_back(gap);
                }
                c->answered[e] = true;
                take_in(c, e, buf, r, now);
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                // One end gone: the other end loses its carrier once
                // what was in flight has arrived.
                close(c->fd[e]);
                c->fd[e] = -1;
            }
        }
        for (int d = 0; d < 2; d++) {
            const int out = c->fd[1 - d];
            Direction &q = c->dir[d];
            uint8_t w[4096];
            size_t k = 0;
            {
                std::lock_guard<std::mutex> lk(c->m);
                // Bytes beyond the 4096 that fit stay queued and are already due, so the next
                // round does not sleep before taking them.
                while (!q.q.empty() && q.q.front().due <= now && k < sizeof w) {
                    w[k++] = q.q.front().b;
                    q.q.pop_front();
                }
            }
            if (k == 0)
                continue;
            if (out < 0)
                continue;   // nobody to hear it
            size_t sent = 0;
            while (sent < k) {
                // The limit counts both directions together. With cut_after 100 and 90 bytes
                // already written, a batch of 30 sends 10, then finds no room and cuts. If a batch
                // ends exactly on the limit, the cut comes when the next byte is due. A negative
                // cut_after leaves room for the whole batch.
                long room = c->opt.cut_after >= 0 ? c->opt.cut_after - c->total : static_cast<long>(k);
                if (room <= 0) {
                    c->cut = true;
                    break;
                }
                const size_t chunk = static_cast<size_t>(room) < k - sent ? static_cast<size_t>(room) : k - sent;
                const ssize_t r = write(out, w + sent, chunk);
                if (r > 0) {
                    sent += static_cast<size_t>(r);
                    c->total += r;
                    std::lock_guard<std::mutex> lk(c->m);
                    (d == 0 ? c->stats.bytes_ab : c->stats.bytes_ba) += r;
                    if (!c->stats.first_ns)
                        c->stats.first_ns = now;
                    c->stats.last_ns = now;
                    c->last_out[1 - d] = now;
                    c->answered[1 - d] = false;
                } else if (errno == EAGAIN || errno == EINTR) {
                    struct pollfd wp = {out, POLLOUT, 0};
                    poll(&wp, 1, 5);
                } else {
                    break;
                }
            }
            if (c->cut) {
                std::lock_guard<std::mutex> lk(c->m);
                c->stats.cut = true;
                close_all(c);
            }
        }
        if (c->fd[0] < 0 && c->fd[1] < 0 && c->listen_fd[0] < 0 && c->listen_fd[1] < 0)
            break;
        // An end whose peer has gone and has nothing left to hear is closed.
        for (int e = 0; e < 2; e++) {
            const int other = 1 - e;
            // dir[other] holds what the vanished peer sent towards this end, so the close waits
            // for it to drain. A peer that is still listening has not connected yet and does not
            // count as gone.
            if (c->fd[e] >= 0 && c->fd[other] < 0 && c->listen_fd[other] < 0 && c->dir[other].q.empty()) {
                close(c->fd[e]);
                c->fd[e] = -1;
            }
        }
    }
}

Cable *make(const CableOptions &opt)
{
    auto *c = new Cable;
    c->opt = opt;
    c->rng.seed(opt.seed);
    c->dir[0].noise = opt.noise_a_to_b;
    c->dir[1].noise = opt.noise_b_to_a;
    return c;
}

}  // namespace

// The connect succeeds before accept runs because the listener's backlog completes it, so one
// thread can make both ends. sv[0] is the accepted side, sv[1] the connecting one.
int cable_tcp_pair(int sv[2])
{
    int port = 0;
    const int lfd = cable_listen(&port);
    if (lfd < 0)
        return -1;
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (c < 0 || connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (c >= 0)
            close(c);
        close(lfd);
        return -1;
    }
    const int s = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    close(lfd);
    if (s < 0) {
        close(c);
        return -1;
    }
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sv[0] = s;
    sv[1] = c;
    return 0;
}

int cable_listen(int *port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reports; *port is written
    // only on success.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

Cable *cable_start(int fd_a, int fd_b, const CableOptions &opt)
{
    Cable *c = make(opt);
    c->fd[0] = fd_a;
    c->fd[1] = fd_b;
    set_nonblock(fd_a);
    set_nonblock(fd_b);
    c->th = std::thread(relay, c);
    return c;
}

Cable *cable_start_listening(const CableOptions &opt, int *port_a, int *port_b)
{
    Cable *c = make(opt);
    c->listen_fd[0] = cable_listen(port_a);
    c->listen_fd[1] = cable_listen(port_b);
    if (c->listen_fd[0] < 0 || c->listen_fd[1] < 0) {
        for (int f : c->listen_fd)
            if (f >= 0)
                close(f);
        delete c;
        return nullptr;
    }
    c->th = std::thread(relay, c);
    return c;
}

// On failure fd_b has not been taken over and stays the caller's to close.
Cable *cable_start_listen_a(const CableOptions &opt, int fd_b, int *port_a)
{
    Cable *c = make(opt);
    c->listen_fd[0] = cable_listen(port_a);
    if (c->listen_fd[0] < 0) {
        delete c;
        return nullptr;
    }
    c->fd[1] = fd_b;
    set_nonblock(fd_b);
    c->th = std::thread(relay, c);
    return c;
}

CableStats cable_stats(Cable *c)
{
    std::lock_guard<std::mutex> lk(c->m);
    CableStats st = c->stats;
    for (int e = 0; e < 2; e++) {
        // nth_element reorders its input, so it works on a copy. For an even count this picks the
        // upper middle: gaps of 10, 20, 30 and 40 give 30. An end with no gaps keeps a median of
        // 0.
        std::vector<uint64_t> g = c->gaps[e];
        if (g.empty())
            continue;
        std::nth_element(g.begin(), g.begin() + static_cast<long>(g.size() / 2), g.end());
        st.turn[e].median_ns = g[g.size() / 2];
    }
    return st;
}

// The join comes before the closing because the relay uses the descriptors until it returns. It
// also works when the relay has already ended by itself, and a null cable is ignored.
void cable_stop(Cable *c)
{
    if (!c)
        return;
    c->stop.store(true);
    if (c->th.joinable())
        c->th.join();
    close_all(c);
    for (int f : c->listen_fd)
        if (f >= 0)
            close(f);
    delete c;
}
