// Lines: choosing what hangs on each port, the test far end, and the one
// switch that sends the engine's requests to the kind of line in use.
#include "platform/line.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/uart_line.h"
#include "platform/vmodem.h"

Line uart_lines[4];

namespace {

bool valid_com(int com) { return com >= 1 && com <= 4; }
int line_pollfds_kind(Line &l, pollfd *fds, int max);
void line_polled_kind(Line &l, const pollfd *fds, int n, uint64_t now);

// Give a host line back: restore the device, close the descriptors.
void line_release(Line &l)
{
    line_flush(int(&l - uart_lines));   // what was sent still goes
    relay_drop(l);
    switch (l.kind) {
    case LineKind::Device:
    case LineKind::Pty: tty_close(l); break;
    case LineKind::Tcp:
    case LineKind::Telnet: net_close(l); break;
    case LineKind::Modem: vmodem_close(l); break;
    default: break;
    }
    l.kind = LineKind::None;
    l.desc = "none";
    l.rxq.clear();
    l.sent.clear();
    l.dtr_edges.clear();
    l.test_inputs_at = UART_NEVER;
    l.inputs = 0;
    l.gen++;
}

bool starts_with(const char *s, const char *prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// Choose the line of COM1-COM4. The port's present rate, format and control
// lines are applied to the new line at once.
int line_configure(int com, const char *desc)
{
    if (!valid_com(com)) {
        std::fprintf(stderr, "COM%d: there is no such port (1 to 4)\n", com);
        return -1;
    }
    if (!desc || !*desc)
        desc = com == 1 ? "modem" : "none";
    std::lock_guard<std::mutex> lk(uart_mutex);
    Line &l = uart_lines[com - 1];
    line_release(l);
    int rc = 0;
    LineKind kind;
    if (std::strcmp(desc, "none") == 0) {
        kind = LineKind::None;
    } else if (std::strcmp(desc, "test") == 0) {
        kind = LineKind::Test;
        l.inputs = MSR_CTS | MSR_DSR;
    } else if (std::strcmp(desc, "modem") == 0) {
        kind = LineKind::Modem;
        rc = vmodem_open(l, com);
    } else if (std::strcmp(desc, "pty") == 0) {
        kind = LineKind::Pty;
        rc = tty_open(l, com, nullptr, true);
    } else if (starts_with(desc, "tcp:")) {
        kind = LineKind::Tcp;
        rc = net_open(l, com, desc + 4, false);
    } else if (starts_with(desc, "telnet:")) {
        kind = LineKind::Telnet;
        rc = net_open(l, com, desc + 7, true);
    } else if (desc[0] == '/') {
        kind = LineKind::Device;
        rc = tty_open(l, com, desc, false);
    } else {
        std::fprintf(stderr,
                     "COM%d: unknown line \"%s\" (use modem, pty, none, tcp:HOST:PORT, "
                     "telnet:HOST:PORT or a device path)\n",
                     com, desc);
        return -1;
    }
    if (rc != 0) {
        l.kind = LineKind::None;
        l.desc = "none";
        return -1;
    }
    l.kind = kind;
    l.desc = desc;
    l.gen++;
    // A new line starts from a port with nothing driven, so a DTR that is
    // already up counts as raised (a direct line then calls at once). A
    // connection kept across a door is taken up in between: it is up when
    // DTR rises, so nothing calls and nothing hangs up.
    LineControl idle = l.ctl;
    idle.dtr = idle.rts = idle.brk = false;
    line_set_control(com - 1, idle, uart_now_ns());
    line_adopt_held(l, com, uart_now_ns());
    LineControl now = uart_control(com - 1);
    line_set_control(com - 1, now, uart_now_ns());
    uart_kick();
    return 0;
}

const char *line_desc(int com)
{
    if (!valid_com(com))
        return "none";
    return uart_lines[com - 1].desc.c_str();
}

// Every way out: stop the interrupt thread, put every host device back.
// From a fatal path the lock may be held by the code that failed; then the
// devices are restored without it.
void line_close_all()
{
    uart_shutdown();
    bool locked = uart_mutex.try_lock();
    for (Line &l : uart_lines)
        line_release(l);
    if (locked)
        uart_mutex.unlock();
}

// ---- the engine's requests, by kind ----

// While a child has the line the receiver gets nothing: each time it asks,
// the relay moves what has come to the child instead.
int line_rx_take(int com, uint64_t now)
{
    if (uart_lines[com].relay) {
        relay_pump(com, now);
        return -1;
    }
    return line_rx_take_kind(com, now);
}

int line_rx_take_kind(int com, uint64_t now)
{
    Line &l = uart_lines[com];
    if (l.kind == LineKind::Modem)
        return vmodem_rx_take(l, now);
    if (l.rxq.empty())
        return -1;
    int v = l.rxq.front();
    l.rxq.pop_front();
    return v;
}

bool line_tx_ready(int com, uint64_t now)
{
    Line &l = uart_lines[com];
    switch (l.kind) {
    case LineKind::Device:
    case LineKind::Pty: return tty_tx_ready(l);
    case LineKind::Tcp:
    case LineKind::Telnet: return net_tx_ready(l);
    case LineKind::Modem: return vmodem_tx_ready(l, now);
    default: return true;
    }
}

namespace {
void line_flush_kind(Line &l)
{
    switch (l.kind) {
    case LineKind::Device:
    case LineKind::Pty: tty_flush(l); break;
    case LineKind::Tcp:
    case LineKind::Telnet: net_flush(l); break;
    default: break;
    }
}
}  // namespace

void line_flush(int com)
{
    Line &l = uart_lines[com];
    line_flush_kind(l);
    l.out_burst = false;
}

// The first byte after a flush goes to the host at once (an answer is not
// held for the rest of the engine's step); the ones behind it wait for the
// flush, or for a few dozen microseconds of the step: a long block run
// ahead would otherwise leave the line idle after its first byte.
namespace {
constexpr int BURST_CHECK_BYTES = 16;
constexpr uint64_t BURST_HOLD_NS = 30000;
}  // namespace

void line_tx_put(int com, uint8_t b, uint64_t now)
{
    Line &l = uart_lines[com];
    switch (l.kind) {
    case LineKind::Test: l.sent.push_back(char(b)); break;
    case LineKind::Device:
    case LineKind::Pty: tty_tx(l, b); break;
    case LineKind::Tcp:
    case LineKind::Telnet: net_tx(l, b); break;
    case LineKind::Modem: vmodem_tx(l, b, now); break;
    default: break;  // nothing on the cable
    }
    if (!l.out_burst) {
        l.out_burst = true;
        line_flush_kind(l);
        l.out_held = 0;
        l.out_flushed_ns = clk_host_ns();
    } else if (++l.out_held % BURST_CHECK_BYTES == 0) {
        const uint64_t t = clk_host_ns();
        if (t - l.out_flushed_ns >= BURST_HOLD_NS) {
            line_flush_kind(l);
            l.out_held = 0;
            l.out_flushed_ns = t;
        }
    }
}


void line_unread(int com, const std::string &bytes)
{
    Line &l = uart_lines[com];
    if (l.kind == LineKind::Modem) {
        vmodem_unread(l, bytes);
        return;
    }
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it)
        l.rxq.push_front(uint8_t(*it));
}

void line_set_control(int com, const LineControl &c, uint64_t now)
{
    Line &l = uart_lines[com];
    line_flush(com);   // what was sent goes before a hang-up or a new rate
    LineControl old = l.ctl;
    l.ctl = c;
    if (l.kind == LineKind::Test && c.dtr != old.dtr)
        l.dtr_edges.emplace_back(now / 1000000, c.dtr);
    switch (l.kind) {
    case LineKind::Device:
    case LineKind::Pty: tty_set_control(l, old); break;
    case LineKind::Tcp:
    case LineKind::Telnet: net_set_control(l, old); break;
    case LineKind::Modem: vmodem_set_control(l, old, now); break;
    default: break;
    }
}

void line_service(int com, uint64_t now)
{
    Line &l = uart_lines[com];
    if (l.kind == LineKind::Modem)
        vmodem_service(l, now);
    else if (l.kind == LineKind::Device)
        tty_service(l, now);
    else if (l.kind == LineKind::Test && l.test_inputs_at <= now) {
        l.inputs = l.test_inputs_next;
        l.test_inputs_at = UART_NEVER;
    }
    if (l.relay)
        relay_pump(com, now);
}

// The relay's socket, when a child has the line, comes first.
int line_pollfds(int com, pollfd *fds, int max)
{
    Line &l = uart_lines[com];
    if (max <= 0)
        return 0;
    if (l.relay) {
        const int r = relay_pollfds(l, fds, max);
        return r + line_pollfds_kind(l, fds + r, max - r);
    }
    return line_pollfds_kind(l, fds, max);
}

namespace {
int line_pollfds_kind(Line &l, pollfd *fds, int max)
{
    if (max <= 0)
        return 0;
    switch (l.kind) {
    case LineKind::Device:
    case LineKind::Pty: return tty_pollfds(l, fds, max);
    case LineKind::Tcp:
    case LineKind::Telnet: return net_pollfds(l, fds, max);
    case LineKind::Modem: return vmodem_pollfds(l, fds, max);
    default: return 0;
    }
}
}  // namespace

void line_polled(int com, const pollfd *fds, int n, uint64_t now)
{
    Line &l = uart_lines[com];
    if (l.relay) {
        const int r = n > 0 && fds[0].fd == relay_fd_of(l) ? 1 : 0;
        line_polled_kind(l, fds + r, n - r, now);
        relay_polled(com, fds, r, now);
        return;
    }
    line_polled_kind(l, fds, n, now);
}

namespace {
void line_polled_kind(Line &l, const pollfd *fds, int n, uint64_t now)
{
    switch (l.kind) {
    case LineKind::Device:
    case LineKind::Pty: tty_polled(l, fds, n); break;
    case LineKind::Tcp:
    case LineKind::Telnet: net_polled(l, fds, n); break;
    case LineKind::Modem: vmodem_polled(l, fds, n, now); break;
    default: break;
    }
}
}  // namespace

bool line_host_pending(int com)
{
    Line &l = uart_lines[com];
    switch (l.kind) {
    case LineKind::Tcp:
    case LineKind::Telnet: return net_pending(l);
    case LineKind::Modem: return vmodem_pending(l);
    default: return false;
    }
}

void line_rebase(Line &l, uint64_t back)
{
    if (l.kind == LineKind::Modem)
        vmodem_rebase(l, back);
}

// ---- the test far end ----

namespace {
Line *test_line(int com)
{
    if (!valid_com(com) || uart_lines[com - 1].kind != LineKind::Test)
        return nullptr;
    return &uart_lines[com - 1];
}
}  // namespace

size_t line_test_inject(int com, const void *bytes, size_t n)
{
    {
        std::lock_guard<std::mutex> lk(uart_mutex);
        Line *l = test_line(com);
        if (!l)
            return 0;
        const uint8_t *p = static_cast<const uint8_t *>(bytes);
        for (size_t k = 0; k < n; k++)
            l->rxq.push_back(p[k]);
    }
    uart_line_changed();
    return n;
}

size_t line_test_inject_error(int com, uint8_t byte, uint8_t lsr_bits)
{
    {
        std::lock_guard<std::mutex> lk(uart_mutex);
        Line *l = test_line(com);
        if (!l)
            return 0;
        l->rxq.push_back(uint16_t(byte | (lsr_bits & (RX_PE | RX_FE | RX_BI)) << 8));
    }
    uart_line_changed();
    return 1;
}

size_t line_test_take(int com, void *out, size_t max)
{
    std::lock_guard<std::mutex> lk(uart_mutex);
    Line *l = test_line(com);
    if (!l)
        return 0;
    size_t n = std::min(max, l->sent.size());
    std::memcpy(out, l->sent.data(), n);
    l->sent.erase(0, n);
    return n;
}

void line_test_set_modem_status(int com, bool dcd, bool cts, bool dsr, bool ri)
{
    {
        std::lock_guard<std::mutex> lk(uart_mutex);
        Line *l = test_line(com);
        if (!l)
            return;
        l->inputs = uint8_t((dcd ? MSR_DCD : 0) | (cts ? MSR_CTS : 0) | (dsr ? MSR_DSR : 0) |
                            (ri ? MSR_RI : 0));
    }
    uart_line_changed();
}

void line_test_set_modem_status_after(int com, uint32_t ms, bool dcd, bool cts, bool dsr, bool ri)
{
    {
        std::lock_guard<std::mutex> lk(uart_mutex);
        Line *l = test_line(com);
        if (!l)
            return;
        l->test_inputs_next = uint8_t((dcd ? MSR_DCD : 0) | (cts ? MSR_CTS : 0) | (dsr ? MSR_DSR : 0) |
                                      (ri ? MSR_RI : 0));
        l->test_inputs_at = uart_now_ns() + uint64_t(ms) * 1000000;
    }
    uart_line_changed();
}

std::vector<std::pair<uint64_t, bool>> line_test_take_dtr_edges(int com)
{
    std::lock_guard<std::mutex> lk(uart_mutex);
    std::vector<std::pair<uint64_t, bool>> out;
    if (valid_com(com))
        out.swap(uart_lines[com - 1].dtr_edges);
    return out;
}

bool line_test_dtr(int com)
{
    std::lock_guard<std::mutex> lk(uart_mutex);
    return valid_com(com) && uart_lines[com - 1].ctl.dtr;
}

bool line_test_rts(int com)
{
    std::lock_guard<std::mutex> lk(uart_mutex);
    return valid_com(com) && uart_lines[com - 1].ctl.rts;
}

bool line_test_break(int com)
{
    std::lock_guard<std::mutex> lk(uart_mutex);
    return valid_com(com) && uart_lines[com - 1].ctl.brk;
}
