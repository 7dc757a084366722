// TCP and telnet connections: the connection itself (shared with the
// virtual modem) and the tcp:HOST:PORT and telnet:HOST:PORT lines.
//
// A direct line connects when the program raises DTR and hangs up when it
// drops it, so opening the port makes the call and the hang-up that drops
// DTR ends it. Carrier (DCD) is on while the connection is open.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/telnet.h"
#include "platform/uart_line.h"

// A name being looked up on a helper thread. Whoever lets go last frees it.
struct ResolveJob {
    std::mutex mx;
    std::string host, port;
    // mx guards both flags: the helper thread sets done, conn_close sets abandoned, and neither
    // waits for the other to finish.
    bool done = false, abandoned = false;
    int rc = 0;
    // The job owns this list until conn_polled moves it to the connection and clears the pointer.
    // A result nobody collected is freed by the destructor.
    addrinfo *res = nullptr;
    // An eventfd that stands in for a socket while the name is looked up, so the same poll loop
    // sees the answer. It closes only with the job, so a late helper can't write to a reused
    // descriptor number.
    int efd = -1;
    ~ResolveJob()
    {
        if (res)
            freeaddrinfo(res);
        if (efd >= 0)
            close(efd);
    }
};

// The target is remembered from net_open because the connection is made later, and made again at a
// new rise of DTR.
struct NetState {
    NetConn conn;
    std::string host, port;
    bool telnet = false;
};

namespace {

bool ends_with_nocase(const std::string &s, const char *suffix)
{
    size_t n = std::strlen(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// The shared_ptr is taken by value, so the job outlives a conn_close on the other side.
// getaddrinfo can block for long, so it runs before mx is taken and conn_close never waits for a
// lookup.
void resolve_thread(std::shared_ptr<ResolveJob> job)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    int rc = getaddrinfo(job->host.c_str(), job->port.c_str(), &hints, &res);
    std::lock_guard<std::mutex> lk(job->mx);
    job->rc = rc;
    job->res = rc == 0 ? res : nullptr;
    job->done = true;
    if (!job->abandoned) {
        uint64_t one = 1;
        (void)!write(job->efd, &one, sizeof one);
    }
}

// Closed gives state Closed, other reasons give Failed. Bytes already in c.in stay for the caller
// to collect, and the address list stays until conn_close.
void conn_fail(NetConn &c, ConnFail why)
{
    if (c.fd >= 0)
        close(c.fd);
    c.fd = -1;
    c.st = ConnFail::Closed == why ? ConnState::Closed : ConnState::Failed;
    c.fail = why;
}

// Try the addresses from ai_cur on; a refusal moves to the next one.
void conn_try(NetConn &c, ConnFail last)
{
    // On return ai_cur still points at the address being tried, so conn_polled can step past it if
    // it fails later. When the list runs out, the reason of the last failure is reported: a
    // refusal followed by an unreachable network ends as Error, not Refused.
    for (; c.ai_cur; c.ai_cur = c.ai_cur->ai_next) {
        int fd = socket(c.ai_cur->ai_family, c.ai_cur->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        c.ai_cur->ai_protocol);
        if (fd < 0)
            continue;
        int r = connect(fd, c.ai_cur->ai_addr, c.ai_cur->ai_addrlen);
        // A connect that succeeds at once also goes to Connecting. Its socket polls writable
        // straight away, so conn_polled opens it by the same path as the others.
        if (r == 0 || errno == EINPROGRESS) {
            c.fd = fd;
            c.st = ConnState::Connecting;
            return;
        }
        last = errno == ECONNREFUSED ? ConnFail::Refused : ConnFail::Error;
        close(fd);
    }
    conn_fail(c, last);
}

// tn_start puts the opening negotiation in c.out, so the caller must flush afterwards. From here
// on a non-null c.tn, not c.telnet, decides whether bytes go through the telnet layer.
void conn_opened(NetConn &c)
{
    c.st = ConnState::Open;
    int one = 1;
    // Without this, small writes such as the single bytes of conn_send could be held back until
    // earlier data is acknowledged.
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (c.telnet) {
        c.tn = tn_new();
        if (c.tn)
            tn_start(c.tn, c.out);
    }
}

void conn_flush(NetConn &c)
{
    while (!c.out.empty()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error; otherwise SIGPIPE would
        // by default end the program.
        ssize_t w = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (w > 0) {
            c.out.erase(0, size_t(w));
            // A reader on this machine that the send woke is often put on
            // our processor, the kernel taking the sender to sleep next:
            // it runs now, not after the rest of this run of the UART.
            if (c.out.empty())
                sched_yield();
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        conn_fail(c, ConnFail::Closed);
        return;
    }
}

}  // namespace

// "[::1]:23" gives host "::1" and port "23". Without brackets the split is at the last colon, so
// an IPv6 address needs them. With a null default_port, a missing port is an error. host and port
// may have been changed even when -1 is returned.
int conn_parse(const char *text, std::string &host, std::string &port, const char *default_port)
{
    std::string s(text);
    size_t colon;
    if (!s.empty() && s[0] == '[') {
        size_t close_br = s.find(']');
        if (close_br == std::string::npos)
            return -1;
        host = s.substr(1, close_br - 1);
        std::string rest = s.substr(close_br + 1);
        if (rest.empty())
            port = default_port ? default_port : "";
        else if (rest[0] == ':')
            port = rest.substr(1);
        else
            return -1;
    } else if ((colon = s.rfind(':')) != std::string::npos) {
        host = s.substr(0, colon);
        port = s.substr(colon + 1);
    } else {
        host = s;
        port = default_port ? default_port : "";
    }
    if (host.empty() || port.empty())
        return -1;
    char *end;
    long p = std::strtol(port.c_str(), &end, 10);
    // Only a decimal number from 1 to 65535 passes: "23x" stops at the x and is refused, as are
    // service names, 0 and 65536.
    if (*end || p < 1 || p > 65535)
        return -1;
    return 0;
}

// Returns without waiting; the outcome shows in c.st as the connection is polled. A numeric
// address is tried at once, and a name goes to a helper thread first.
void conn_start(NetConn &c, const std::string &host, const std::string &port, bool telnet)
{
    conn_close(c);
    c.telnet = telnet;
    c.fail = ConnFail::None;
    // Names under .invalid never resolve (RFC 6761): answer without asking.
    if (ends_with_nocase(host, ".invalid") || ends_with_nocase(host, ".invalid.")) {
        conn_fail(c, ConnFail::Unresolved);
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With these flags getaddrinfo fails on a name instead of asking a server, so this call
    // doesn't block. Failure here is the normal way to the helper thread.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &c.ai) == 0) {
        c.ai_cur = c.ai;
        conn_try(c, ConnFail::Error);
        return;
    }
    c.ai = nullptr;
    auto job = std::make_shared<ResolveJob>();
    job->host = host;
    job->port = port;
    job->efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (job->efd < 0) {
        conn_fail(c, ConnFail::Error);
        return;
    }
    // job and Resolving are set together, as conn_pollfds uses c.job without a check in that
    // state.
    c.job = job;
    c.st = ConnState::Resolving;
    std::thread(resolve_thread, job).detach();
}

// Returns to Idle from whatever state, dropping unsent output and uncollected input. A running
// lookup is left to finish alone: its thread holds the last reference and frees the job.
void conn_close(NetConn &c)
{
    if (c.job) {
        // The lock ends with this block, before the reset below, which may destroy the job and its
        // mutex.
        std::lock_guard<std::mutex> lk(c.job->mx);
        c.job->abandoned = true;
    }
    c.job.reset();
    if (c.fd >= 0)
        close(c.fd);
    c.fd = -1;
    if (c.ai)
        freeaddrinfo(c.ai);
    c.ai = c.ai_cur = nullptr;
    tn_free(c.tn);
    c.tn = nullptr;
    c.out.clear();
    c.in.clear();
    c.st = ConnState::Idle;
}

bool conn_hold(NetConn &c, HeldConn &h)
{
    if (c.st != ConnState::Open || c.fd < 0)
        return false;
    // What is queued for the remote goes now: this process's buffers do
    // not survive the exec. A second at most.
    for (int i = 0; i < 100 && !c.out.empty() && c.st == ConnState::Open; i++) {
        conn_flush(c);
        if (!c.out.empty()) {
            pollfd p{c.fd, POLLOUT, 0};
            poll(&p, 1, 10);
        }
    }
    if (c.st != ConnState::Open)
        return false;
    h.fd = c.fd;
    h.telnet = c.tn != nullptr;
    h.bin_out = c.tn && tn_binary_out(c.tn);
    h.bin_in = c.tn && tn_binary_in(c.tn);
    // Clearing close-on-exec lets the descriptor through the exec. The connection still owns it
    // here, so it goes on working if the exec fails and line_hold_cancel sets the flag again.
    fcntl(c.fd, F_SETFD, 0);
    return true;
}

// Takes over the descriptor in h and goes straight to Open, bypassing conn_opened: the telnet
// layer resumes with the binary modes already agreed instead of starting from nothing.
void conn_adopt(NetConn &c, const HeldConn &h)
{
    conn_close(c);
    c.fd = h.fd;
    fcntl(c.fd, F_SETFD, FD_CLOEXEC);
    // The file status flags are shared with whoever else held this socket, so non-blocking mode is
    // set again; a blocking recv or send would stall the port.
    fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    c.telnet = h.telnet;
    c.fail = ConnFail::None;
    c.st = ConnState::Open;
    if (h.telnet)
        c.tn = tn_adopt(h.bin_out, h.bin_in);
}

bool conn_busy(const NetConn &c)
{
    return c.st == ConnState::Resolving || c.st == ConnState::Connecting;
}

// Fills one entry at most. With want_input false, unread data stays in the kernel, and TCP in turn
// slows the sender.
int conn_pollfds(NetConn &c, pollfd *fds, int max, bool want_input)
{
    if (max < 1)
        return 0;
    switch (c.st) {
    case ConnState::Resolving:
        fds[0] = pollfd{c.job->efd, POLLIN, 0};
        return 1;
    case ConnState::Connecting:
        fds[0] = pollfd{c.fd, POLLOUT, 0};
        return 1;
    case ConnState::Open: {
        short ev = short((want_input ? POLLIN : 0) | (c.out.empty() ? 0 : POLLOUT));
        if (!ev)
            return 0;  // not even for errors: those come when we read again
        fds[0] = pollfd{c.fd, ev, 0};
        return 1;
    }
    default:
        return 0;
    }
}

// Expects the entry conn_pollfds filled, with the state unchanged in between, since c.st decides
// what the event means.
void conn_polled(NetConn &c, const pollfd *fds, int n)
{
    if (n < 1 || !fds[0].revents)
        return;
    switch (c.st) {
    case ConnState::Resolving: {
        // This copy keeps the job alive when c.job is reset under its lock. Being declared before
        // lk, it is destroyed after the mutex is released.
        std::shared_ptr<ResolveJob> job = c.job;
        std::lock_guard<std::mutex> lk(job->mx);
        if (!job->done)
            return;
        c.job.reset();
        if (job->rc != 0 || !job->res) {
            conn_fail(c, ConnFail::Unresolved);
            return;
        }
        c.ai = job->res;
        job->res = nullptr;
        c.ai_cur = c.ai;
        conn_try(c, ConnFail::Error);
        return;
    }
    case ConnState::Connecting: {
        int err = 0;
        socklen_t len = sizeof err;
        // A writable socket only says the attempt is over; SO_ERROR says whether it succeeded.
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) {
            conn_opened(c);
            conn_flush(c);
            return;
        }
        close(c.fd);
        c.fd = -1;
        c.ai_cur = c.ai_cur ? c.ai_cur->ai_next : nullptr;
        conn_try(c, err == ECONNREFUSED ? ConnFail::Refused : ConnFail::Error);
        return;
    }
    case ConnState::Open:
        break;
    default:
        return;
    }
    short re = fds[0].revents;
    if (re & POLLOUT)
        conn_flush(c);
    if (c.st != ConnState::Open)
        return;
    if (re & (POLLIN | POLLHUP | POLLERR)) {
        // One read per poll; anything beyond 4096 bytes makes the next poll report input again.
        uint8_t buf[4096];
        ssize_t r = recv(c.fd, buf, sizeof buf, 0);
        if (r > 0) {
            // tn_recv is given c.out too, for its replies to the remote, hence the flush below.
            if (c.tn)
                tn_recv(c.tn, buf, size_t(r), c.in, c.out);
            else
                c.in.append(reinterpret_cast<char *>(buf), size_t(r));
            conn_flush(c);
        } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            conn_fail(c, ConnFail::Closed);  // the far end closed or reset
        }
    }
}

// A byte into the connection's output, telnet-escaped where it speaks telnet.
void conn_queue(NetConn &c, uint8_t b)
{
    // Output is dropped while there is no connection. Nothing is sent here: net_flush or a later
    // poll does that.
    if (c.st != ConnState::Open)
        return;
    if (c.tn)
        tn_send(c.tn, b, c.out);
    else
        c.out.push_back(char(b));
}

void conn_send(NetConn &c, uint8_t b)
{
    if (c.st != ConnState::Open)
        return;
    conn_queue(c, b);
    conn_flush(c);  // at once: the engine may not poll again for a while
}

// ---- tcp:HOST:PORT and telnet:HOST:PORT lines ----

namespace {
// CTS and DSR stay on even when unconnected; only DCD follows the connection. Call this after
// whatever may change conn.st, or the port shows a stale carrier.
void net_inputs(Line &l)
{
    l.inputs = MSR_CTS | MSR_DSR;
    if (l.net->conn.st == ConnState::Open)
        l.inputs |= MSR_DCD;
}

void net_take_input(Line &l)
{
    NetConn &c = l.net->conn;
    // The cast matters: queue entries can carry LSR error bits above the byte (see tty_take), and
    // a negative char such as FFh would set them.
    for (char ch : c.in)
        l.rxq.push_back(uint8_t(ch));
    c.in.clear();
}
}  // namespace

int net_open(Line &l, int com, const char *hostport, bool telnet)
{
    std::string host, port;
    if (conn_parse(hostport, host, port, nullptr) != 0) {
        std::fprintf(stderr, "COM%d: \"%s\" is not HOST:PORT\n", com, hostport);
        return -1;
    }
    l.net = new NetState;
    l.net->host = host;
    l.net->port = port;
    l.net->telnet = telnet;
    net_inputs(l);
    return 0;
}

void net_close(Line &l)
{
    if (!l.net)
        return;
    conn_close(l.net->conn);
    delete l.net;
    l.net = nullptr;
}

// Acts on edges of DTR only, so a connection the remote closed isn't made again until DTR drops
// and rises.
void net_set_control(Line &l, const LineControl &old)
{
    NetConn &c = l.net->conn;
    if (l.ctl.dtr && !old.dtr && (c.st == ConnState::Idle || c.st == ConnState::Closed ||
                                  c.st == ConnState::Failed)) {
        conn_start(c, l.net->host, l.net->port, l.net->telnet);
        l.gen++;
    } else if (!l.ctl.dtr && old.dtr && c.st != ConnState::Idle) {
        conn_close(c);
        l.gen++;
    }
    net_inputs(l);
}

int net_pollfds(Line &l, pollfd *fds, int max)
{
    return conn_pollfds(l.net->conn, fds, max, l.rxq.size() < LINE_BUFFER_MAX);
}

void net_polled(Line &l, const pollfd *fds, int n)
{
    conn_polled(l.net->conn, fds, n);
    // Input is taken even if the connection has just failed, so bytes received before the failure
    // still reach the program.
    net_take_input(l);
    net_inputs(l);
}

void net_tx(Line &l, uint8_t b)
{
    conn_queue(l.net->conn, b);
}

void net_flush(Line &l)
{
    NetConn &c = l.net->conn;
    if (c.st != ConnState::Open || c.out.empty())
        return;
    conn_flush(c);
    // A send can find the far end gone: the carrier drops then, or a
    // sender that is not read any more would wait for it forever.
    net_inputs(l);
}

// Ready while unconnected, because conn_queue discards those bytes and a sender would otherwise
// wait with nothing to drain the queue.
bool net_tx_ready(Line &l)
{
    const NetConn &c = l.net->conn;
    return c.st != ConnState::Open || c.out.size() < LINE_BUFFER_MAX;
}

bool net_pending(Line &l) { return conn_busy(l.net->conn); }

bool net_hold(Line &l, HeldConn &h) { return conn_hold(l.net->conn, h); }

// The state is Open afterwards, so the next rise of DTR finds nothing to start and keeps the
// adopted connection.
void net_adopt(Line &l, const HeldConn &h)
{
    conn_adopt(l.net->conn, h);
    net_inputs(l);
}

bool line_is_direct(int com)
{
    if (com < 1 || com > 4)
        return false;
    std::lock_guard<std::mutex> lk(uart_mutex);
    const LineKind k = uart_lines[com - 1].kind;
    return k == LineKind::Tcp || k == LineKind::Telnet;
}

int line_direct_state(int com, char *why, size_t size)
{
    // With size 0, why is never written. A wrong port number or a line that isn't direct gives 0,
    // the same as a connection not asked for yet.
    if (size)
        why[0] = 0;
    if (com < 1 || com > 4)
        return 0;
    std::lock_guard<std::mutex> lk(uart_mutex);
    const Line &l = uart_lines[com - 1];
    if ((l.kind != LineKind::Tcp && l.kind != LineKind::Telnet) || !l.net)
        return 0;
    const NetConn &c = l.net->conn;
    if (c.st == ConnState::Open)
        return 1;
    if (c.st != ConnState::Failed && c.st != ConnState::Closed)
        return 0;
    const char *text = "the connection failed";
    switch (c.fail) {
    case ConnFail::Refused: text = "connection refused"; break;
    case ConnFail::Unresolved: text = "host not found"; break;
    case ConnFail::Closed: text = "the connection was closed"; break;
    default: break;
    }
    std::snprintf(why, size, "%s:%s: %s", l.net->host.c_str(), l.net->port.c_str(), text);
    return -1;
}
