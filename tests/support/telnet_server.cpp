// The test telnet server (telnet_server.h). Self-contained: its own small
// telnet decoder, so what it reports does not depend on the client's library.
#include "telnet_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                        SE = 240;
constexpr unsigned char OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_NAWS = 31;
}  // namespace

// The server thread alone accepts, reads and decodes, while the test's thread calls the tsrv_
// functions. The mutex mx guards client, the recorded strings and the flags, and cv is notified
// after the server thread changes them. opt, port and the listening and pipe descriptors are set
// before the thread starts and stay fixed until it is joined, so they are read without the lock.
struct TelnetServer {
    TelnetServerOptions opt;
    int listen_fd = -1, client = -1, stop_pipe[2] = {-1, -1};
    int port = 0;
    std::thread th;
    std::mutex mx;
    std::condition_variable cv;
    std::string received, wire, ttype, naws;
    // connected stays true once a client has been accepted. closed turns true when that client is
    // gone and false again at the next accept. The recorded strings and will_binary are not reset
    // between clients, so they accumulate over the server's life.
    bool will_binary = false, connected = false, closed = false;
    // decoder
    int state = 0;  // 0 data, 1 IAC, 2 option, 3 SB, 4 SB IAC
    unsigned char verb = 0;
    std::string sb;
};

namespace {

// Loops because send may take only part of the buffer. A full socket buffer or a signal leads to a
// wait of up to a second and another try. Any other error drops the rest without a report.
// MSG_NOSIGNAL keeps a vanished client from killing the test process with SIGPIPE.
void send_all(int fd, const std::string &b)
{
    size_t off = 0;
    while (off < b.size()) {
        ssize_t w = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (w > 0) {
            off += size_t(w);
            continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 1000);
            continue;
        }
        return;
    }
}

std::string cmd(unsigned char verb, unsigned char opt)
{
    return std::string{char(IAC), char(verb), char(opt)};
}

// Doubles each 0xFF so that the client reads it as data and not as the start of a command: 41 FF
// 42 becomes 41 FF FF 42. Raw TCP data passes unchanged.
std::string escape(const std::string &data, bool telnet)
{
    if (!telnet)
        return data;
    std::string out;
    for (char c : data) {
        out += c;
        if (uint8_t(c) == IAC)
            out += c;
    }
    return out;
}

// Client bytes: record the data and the negotiation; answer TTYPE and BINARY.
void decode(TelnetServer *s, const unsigned char *p, size_t n, std::string &reply)
{
    // The decoder state lives in the server struct, not in this loop, so a command split over two
    // recv calls still decodes. The caller holds mx.
    for (size_t i = 0; i < n; i++) {
        unsigned char c = p[i];
        switch (s->state) {
        case 0:
            if (c == IAC && s->opt.telnet)
                s->state = 1;
            else
                s->received += char(c);
            break;
        case 1:
            if (c == IAC) {
                // A doubled IAC is one data byte of 0xFF.
                s->received += char(c);
                s->state = 0;
            } else if (c == SB) {
                s->sb.clear();
                s->state = 3;
            } else if (c >= WILL && c <= DONT) {
                // WILL, WONT, DO and DONT are the consecutive values 251 to 254, and each is
                // followed by one option byte. Other commands are two bytes long and are dropped.
                s->verb = c;
                s->state = 2;
            } else {
                s->state = 0;
            }
            break;
        case 2:
            if (s->verb == WILL && c == OPT_TTYPE)
                reply += std::string{char(IAC), char(SB), char(OPT_TTYPE), 1, char(IAC), char(SE)};
            // The offer is recorded even when it is then refused, so will_binary tells what the
            // client offered, not what was agreed.
            if (s->verb == WILL && c == OPT_BINARY) {
                s->will_binary = true;
                if (s->opt.refuse_binary)
                    reply += cmd(DONT, OPT_BINARY);
            }
            s->state = 0;
            break;
        case 3:
            if (c == IAC)
                s->state = 4;
            else
                s->sb += char(c);
            break;
        case 4:
            if (c == SE) {
                // The name follows the option byte and a zero byte, hence substr(2). An empty name
                // fails the size test and leaves the previous ttype.
                if (s->sb.size() > 2 && uint8_t(s->sb[0]) == OPT_TTYPE && s->sb[1] == 0)
                    s->ttype = s->sb.substr(2);
                // The option byte is followed by width and height, high byte first: 31 0 80 0 24
                // gives "80x24". The casts keep bytes above 127 from turning negative.
                if (s->sb.size() == 5 && uint8_t(s->sb[0]) == OPT_NAWS)
                    s->naws = std::to_string(uint8_t(s->sb[1]) * 256 + uint8_t(s->sb[2])) + "x" +
                              std::to_string(uint8_t(s->sb[3]) * 256 + uint8_t(s->sb[4]));
                s->state = 0;
            } else {
                // A doubled IAC inside a subnegotiation adds one 0xFF to it; the first IAC was
                // held back in state 3.
                s->sb += char(c);
                s->state = 3;
            }
            break;
        }
    }
}

// Sends the whole opening (negotiation, storm, huge subnegotiation, greeting) as one buffer, then
// answers the client until it leaves or the server is stopped. It never closes fd: server_main
// does that after every return.
void serve_client(TelnetServer *s, int fd)
{
    const TelnetServerOptions &o = s->opt;
    std::string out;
    if (o.telnet) {
        out += cmd(WILL, OPT_ECHO) + cmd(WILL, OPT_SGA) + cmd(DO, OPT_TTYPE) + cmd(DO, OPT_NAWS);
        if (!o.refuse_binary)
            out += cmd(WILL, OPT_BINARY) + cmd(DO, OPT_BINARY);
        // The options run from 200 to 249 and then repeat, so no option byte can be mistaken for
        // IAC. Even ones get WILL and odd ones WONT: WILL 200, WONT 201, and so on.
        for (size_t i = 0; i < o.storm; i++)
            out += cmd(i % 2 ? WONT : WILL, 200 + i % 50);
        if (o.huge_sb) {
            out += std::string{char(IAC), char(SB), char(OPT_TTYPE), 0};
            out += std::string(o.huge_sb, 'x');
            out += std::string{char(IAC), char(SE)};
        }
    }
    out += escape(o.greeting, o.telnet);
    send_all(fd, out);
    if (o.reset_after_greeting) {
        // Lingering with a zero timeout makes the later close in server_main send a reset instead
        // of an orderly end.
        linger lg{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        usleep(50000);  // let the greeting leave before the reset
        return;
    }
    if (o.close_after_greeting)
        return;
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {s->stop_pipe[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        // The stop pipe is tested first, so a client that keeps sending cannot hold up tsrv_stop.
        if (p[1].revents)
            return;
        if (!p[0].revents)
            continue;
        unsigned char buf[4096];
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0)
            return;
        std::string reply;
        {
            std::lock_guard<std::mutex> lk(s->mx);
            // Remembers where this read's data begins, so that only the new decoded bytes are
            // echoed. They are escaped again on the way out, after any negotiation answer.
            size_t before = s->received.size();
            s->wire.append(reinterpret_cast<char *>(buf), size_t(r));
            decode(s, buf, size_t(r), reply);
            if (o.echo)
                reply += escape(s->received.substr(before), o.telnet);
        }
        s->cv.notify_all();
        if (!reply.empty())
            send_all(fd, reply);
    }
}

// Serves clients one after another; a second one waits in the listen backlog until the first is
// done.
void server_main(TelnetServer *s)
{
    for (;;) {
        pollfd p[2] = {{s->listen_fd, POLLIN, 0}, {s->stop_pipe[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        if (p[1].revents)
            return;
        if (!p[0].revents)
            continue;
        int fd = accept(s->listen_fd, nullptr, nullptr);
        if (fd < 0)
            continue;
        {
            // A new client starts in the data state even if the last one left in the middle of a
            // command.
            std::lock_guard<std::mutex> lk(s->mx);
            s->client = fd;
            s->connected = true;
            s->closed = false;
            s->state = 0;
        }
        s->cv.notify_all();
        serve_client(s, fd);
        {
            // Closing and clearing client under one lock means that tsrv_send_raw and
            // tsrv_close_client cannot use a descriptor number that is already closed or reused.
            std::lock_guard<std::mutex> lk(s->mx);
            close(fd);
            s->client = -1;
            s->closed = true;
        }
        s->cv.notify_all();
    }
}

// The predicate runs with mx held, so it may read the guarded fields but must not lock again. A
// condition that already holds returns at once; on timeout the result is its last value.
template <class Pred>
bool wait_for(TelnetServer *s, int max_ms, Pred pred)
{
    std::unique_lock<std::mutex> lk(s->mx);
    return s->cv.wait_for(lk, std::chrono::milliseconds(max_ms), pred);
}

}  // namespace

TelnetServer *tsrv_start(const TelnetServerOptions &opt)
{
    auto *s = new TelnetServer;
    s->opt = opt;
    s->listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The zero port in the address lets the kernel choose one, and getsockname reads it back.
    // pipe2 comes last, so a failure anywhere in the chain leaves only the socket to close. The
    // socket already listens when this returns, so a client may connect before the thread first
    // polls.
    if (s->listen_fd < 0 || bind(s->listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(s->listen_fd, 4) != 0 ||
        getsockname(s->listen_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 ||
        pipe2(s->stop_pipe, O_CLOEXEC) != 0) {
        if (s->listen_fd >= 0)
            close(s->listen_fd);
        delete s;
        return nullptr;
    }
    s->port = ntohs(a.sin_port);
    s->th = std::thread(server_main, s);
    return s;
}

int tsrv_port(const TelnetServer *s) { return s->port; }

std::string tsrv_received(TelnetServer *s)
{
    std::lock_guard<std::mutex> lk(s->mx);
    return s->received;
}

std::string tsrv_wire(TelnetServer *s)
{
    std::lock_guard<std::mutex> lk(s->mx);
    return s->wire;
}

bool tsrv_wait_received(TelnetServer *s, size_t n, int max_ms)
{
    return wait_for(s, max_ms, [&] { return s->received.size() >= n; });
}

bool tsrv_wait_connected(TelnetServer *s, int max_ms)
{
    return wait_for(s, max_ms, [&] { return s->connected; });
}

bool tsrv_wait_closed(TelnetServer *s, int max_ms)
{
    return wait_for(s, max_ms, [&] { return s->closed; });
}

std::string tsrv_ttype(TelnetServer *s)
{
    std::lock_guard<std::mutex> lk(s->mx);
    return s->ttype;
}

std::string tsrv_naws(TelnetServer *s)
{
    std::lock_guard<std::mutex> lk(s->mx);
    return s->naws;
}

bool tsrv_client_will_binary(TelnetServer *s)
{
    std::lock_guard<std::mutex> lk(s->mx);
    return s->will_binary;
}

void tsrv_send(TelnetServer *s, const std::string &data) { tsrv_send_raw(s, escape(data, s->opt.telnet)); }

// A client that has just connected may not be accepted yet: wait for it.
void tsrv_send_raw(TelnetServer *s, const std::string &bytes)
{
    // The lock is held through the send, so the server thread cannot close the descriptor
    // meanwhile. If no client appears within five seconds the bytes are dropped silently.
    std::unique_lock<std::mutex> lk(s->mx);
    s->cv.wait_for(lk, std::chrono::seconds(5), [&] { return s->client >= 0; });
    if (s->client >= 0)
        send_all(s->client, bytes);
}

// Only shuts the connection down: the server thread's recv then returns 0, and that thread closes
// the descriptor and sets closed. Use tsrv_wait_closed to know when that has happened.
void tsrv_close_client(TelnetServer *s)
{
    std::lock_guard<std::mutex> lk(s->mx);
    if (s->client >= 0)
        shutdown(s->client, SHUT_RDWR);
}

// The byte in the pipe is never read, so it stays visible to both polls: serve_client returns
// first, then server_main. The descriptors are closed only after the join, when the thread can no
// longer use them. The pointer is invalid afterwards; null is accepted.
void tsrv_stop(TelnetServer *s)
{
    if (!s)
        return;
    (void)!write(s->stop_pipe[1], "x", 1);
    s->th.join();
    close(s->listen_fd);
    close(s->stop_pipe[0]);
    close(s->stop_pipe[1]);
    delete s;
}
