// The relay between a child program's socket and a port's line. It runs
// inside the UART engine (uart_mutex held): the receiver's request for the
// next byte, the line's timed service and the engine's poll all pump it,
// so in real time the engine's thread carries the transfer while the
// parent only waits for the child.
#include "platform/relay.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/uart_line.h"

struct Relay {
    int fd = -1;          // our end, non-blocking
    int child_fd = -1;    // the child's end, kept until relay_end
    bool child_eof = false;
    std::string to_child;
    std::string from_child;
    size_t from_pos = 0;  // sent part of from_child
    bool had_carrier = false;
    bool eof_sent = false;  // the line went: the child was told
};

namespace {

bool valid_com(int com) { return com >= 1 && com <= 4; }

void write_to_child(Relay &r)
{
    while (!r.to_child.empty()) {
        const ssize_t w = send(r.fd, r.to_child.data(), r.to_child.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            r.to_child.erase(0, size_t(w));
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        r.to_child.clear();  // the child is gone: nobody to read it
        return;
    }
}

void read_from_child(Relay &r)
{
    if (r.from_pos == r.from_child.size()) {
        r.from_child.clear();
        r.from_pos = 0;
    }
    while (!r.child_eof && r.from_child.size() - r.from_pos < LINE_BUFFER_MAX) {
        char buf[4096];
        const ssize_t n = recv(r.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            r.from_child.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        r.child_eof = true;
    }
}

void sleep_ms(int ms)
{
    timespec ts{0, long(ms) * 1000000L};
    nanosleep(&ts, nullptr);
}

}  // namespace

void relay_pump(int com, uint64_t now)
{
    Line &l = uart_lines[com];
    if (!l.relay)
        return;
    Relay &r = *l.relay;
    while (r.to_child.size() < LINE_BUFFER_MAX) {
        const int b = line_rx_take_kind(com, now);
        if (b < 0)
            break;
        r.to_child.push_back(char(b & 0xFF));  // line errors do not reach a child
    }
    write_to_child(r);
    // The far end hung up and everything it sent is with the child: the
    // child reads the end of its input instead of waiting out its time-outs.
    if (r.had_carrier && !r.eof_sent && r.to_child.empty() && !(line_inputs(com) & MSR_DCD)) {
        shutdown(r.fd, SHUT_WR);
        r.eof_sent = true;
    }
    while (r.from_pos < r.from_child.size() && line_tx_ready(com, now)) {
        line_tx_put(com, uint8_t(r.from_child[r.from_pos]), now);
        r.from_pos++;
    }
}

int relay_fd_of(const Line &l) { return l.relay ? l.relay->fd : -1; }

int relay_pollfds(Line &l, pollfd *fds, int max)
{
    if (!l.relay || max < 1)
        return 0;
    Relay &r = *l.relay;
    short ev = 0;
    if (!r.child_eof && r.from_child.size() - r.from_pos < LINE_BUFFER_MAX)
        ev |= POLLIN;
    if (!r.to_child.empty())
        ev |= POLLOUT;
    fds[0] = pollfd{r.fd, ev, 0};
    return 1;
}

void relay_polled(int com, const pollfd *fds, int n, uint64_t now)
{
    Line &l = uart_lines[com];
    if (!l.relay)
        return;
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
        read_from_child(*l.relay);
    relay_pump(com, now);
}

void relay_drop(Line &l)
{
    if (!l.relay)
        return;
    close(l.relay->fd);
    if (l.relay->child_fd >= 0)
        close(l.relay->child_fd);
    delete l.relay;
    l.relay = nullptr;
}

int relay_begin(int com)
{
    if (!valid_com(com))
        return -1;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard<std::mutex> lk(uart_mutex);
        Line &l = uart_lines[com - 1];
        relay_drop(l);
        l.relay = new Relay;
        l.relay->fd = sv[0];
        l.relay->child_fd = sv[1];
        l.relay->had_carrier = (l.inputs & MSR_DCD) != 0;
        l.gen++;  // the engine's poll set changes
    }
    uart_kick();
    return sv[1];
}

void relay_end(int com)
{
    if (!valid_com(com))
        return;
    Line &l = uart_lines[com - 1];
    // What the child wrote last (a protocol's closing frames) still goes
    // out; the engine's thread sends it at the line's pace.
    for (int waited = 0; waited < 2000; waited += 5) {
        {
            std::lock_guard<std::mutex> lk(uart_mutex);
            if (!l.relay)
                return;
            read_from_child(*l.relay);
            relay_pump(com - 1, uart_now_ns());
            if (l.relay->from_pos == l.relay->from_child.size())
                break;
        }
        uart_kick();
        sleep_ms(5);
    }
    {
        std::lock_guard<std::mutex> lk(uart_mutex);
        if (!l.relay)
            return;
        // What came for the child after it stopped reading (the remote's
        // next prompt) is the terminal's: unread from the child's end of
        // the pair, then what the relay still held.
        std::string back;
        char buf[4096];
        ssize_t n;
        while ((n = recv(l.relay->child_fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            back.append(buf, size_t(n));
        back += l.relay->to_child;
        relay_drop(l);
        line_unread(com - 1, back);
        l.gen++;
    }
    uart_line_changed();  // the receiver takes what came back, simulated clock too
}

bool relay_active(int com)
{
    if (!valid_com(com))
        return false;
    std::lock_guard<std::mutex> lk(uart_mutex);
    return uart_lines[com - 1].relay != nullptr;
}
