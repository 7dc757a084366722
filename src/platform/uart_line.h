// Between the emulated UART (uart.cpp) and what hangs on each port's cable
// (line*.cpp, vmodem*.cpp). The UART engine owns time: it asks a line for the
// next received byte when its receiver is free, hands it each byte when the
// transmitter has shifted it out, and reads the modem-status inputs. A line
// never calls into the register file; it only keeps its own state.
//
// All of it runs under uart_mutex, taken by the register accesses, the
// interrupt thread and the test far-end calls alike. Times are nanoseconds
// on the engine's clock (the simulated clock in simulated mode).
#pragma once
#include <poll.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

extern std::mutex uart_mutex;

constexpr uint64_t UART_NEVER = UINT64_MAX;

// LSR error bits a received byte can carry (kept in bits 8-15 of a queue entry).
constexpr uint16_t RX_PE = 0x04, RX_FE = 0x08, RX_BI = 0x10;
// MSR input bits.
constexpr uint8_t MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80;

// What the UART drives onto the cable: rate and format from the divisor and
// LCR, DTR and RTS from MCR, BREAK from LCR bit 6.
struct LineControl {
    uint32_t bps = 9600;
    int data_bits = 8;
    int stop_bits = 1;
    char parity = 'N';          // N, O, E, M (stick 1), S (stick 0)
    bool brk = false;
    bool dtr = false, rts = false;
    uint64_t char_ns = 1041667; // one character with its start, parity and stop bits
};

// A TCP connection, raw or telnet, made without blocking: the name is
// resolved on a helper thread (a numeric address at once), the connect is
// non-blocking, and the engine's poll carries it on.
enum class ConnState { Idle, Resolving, Connecting, Open, Failed, Closed };
enum class ConnFail { None, Refused, Unresolved, Error, Closed };
struct ResolveJob;
struct Telnet;
struct addrinfo;

struct NetConn {
    ConnState st = ConnState::Idle;
    ConnFail fail = ConnFail::None;
    int fd = -1;
    bool telnet = false;
    Telnet *tn = nullptr;
    std::string out;            // bytes for the socket
    std::string in;             // data from the server, decoded
    std::shared_ptr<ResolveJob> job;
    addrinfo *ai = nullptr;     // the addresses, and the one being tried
    addrinfo *ai_cur = nullptr;
};

// Split "host[:port]" ("[v6]:port" too); port defaults to default_port.
// 0, or -1 when it is malformed.
int conn_parse(const char *text, std::string &host, std::string &port, const char *default_port);
void conn_start(NetConn &c, const std::string &host, const std::string &port, bool telnet);
void conn_close(NetConn &c);
int conn_pollfds(NetConn &c, pollfd *fds, int max, bool want_input);
void conn_polled(NetConn &c, const pollfd *fds, int n);
void conn_send(NetConn &c, uint8_t b);
bool conn_busy(const NetConn &c);   // resolving or connecting

enum class LineKind { None, Test, Device, Pty, Tcp, Telnet, Modem };

// A connection kept open across an exec of the program (line.h,
// line_hold_for_exec): the descriptor and what the next run must know.
struct HeldConn {
    int fd = -1;
    bool telnet = false, bin_out = false, bin_in = false;
    uint32_t rate = 0;          // the modem's line rate
    int code = 1;               // and its CONNECT text and code
    std::string text;
};
// The connection as it is now, its descriptor left open across exec; false
// when it is not open.
bool conn_hold(NetConn &c, HeldConn &h);
// Take up a held connection as an open one.
void conn_adopt(NetConn &c, const HeldConn &h);

struct TtyState;
struct NetState;
struct VModem;
struct Relay;

struct Line {
    LineKind kind = LineKind::None;
    std::string desc = "none";
    std::deque<uint16_t> rxq;   // from the far end: byte | LSR error bits << 8
    std::string sent;           // test line: what the program sent
    std::vector<std::pair<uint64_t, bool>> dtr_edges;   // test line: (ms, new DTR)
    uint64_t test_inputs_at = UINT64_MAX;   // test line: when test_inputs_next takes over
    uint8_t test_inputs_next = 0;
    uint8_t inputs = 0;         // CTS, DSR, RI, DCD as the far end drives them
    LineControl ctl;
    uint32_t gen = 0;           // bumped whenever the line's host descriptors change
    bool out_burst = false;     // a byte went to the host since the last line_flush
    int out_held = 0;           // bytes of the burst waiting for a flush
    uint64_t out_flushed_ns = 0;   // host time of the burst's last flush
    // Kind-specific state, made by the kind's open and freed by its close.
    TtyState *tty = nullptr;
    NetState *net = nullptr;
    VModem *modem = nullptr;
    // While a child program has the line (relay.cpp): the engine's
    // receiver gets nothing, the child's socket gets everything.
    Relay *relay = nullptr;
};

extern Line uart_lines[4];

// Host lines keep at most this much waiting in each direction; past it they
// stop reading the host (back-pressure) or hold the UART's transmitter.
constexpr size_t LINE_BUFFER_MAX = 8192;

// ---- engine -> line (uart_mutex held) ----
int line_rx_take(int com, uint64_t now);               // next byte|flags for the receiver, -1 none
bool line_tx_ready(int com, uint64_t now);             // may the transmitter shift a byte out now
void line_tx_put(int com, uint8_t b, uint64_t now);    // a byte has left the UART (kept for line_flush)
// Hand the host what line_tx_put kept. The engine calls it once it has run
// (a wake-up, a register access): one write for a wake-up's bytes, not one
// a byte.
void line_flush(int com);
inline uint8_t line_inputs(int com);                   // MSR bits 4-7
void line_set_control(int com, const LineControl &c, uint64_t now);
inline uint64_t line_next_event(int com);              // when the line wants line_service
void line_service(int com, uint64_t now);
int line_pollfds(int com, pollfd *fds, int max);       // host descriptors to watch
void line_polled(int com, const pollfd *fds, int n, uint64_t now);
bool line_host_pending(int com);                       // waiting on the host (a connect in progress)
void line_rebase(Line &l, uint64_t back);              // the clock moved back by `back`

// ---- the relay to a child program (relay.cpp; uart_mutex held) ----
int line_rx_take_kind(int com, uint64_t now);          // line_rx_take without the relay
void relay_pump(int com, uint64_t now);                // move what can move both ways
int relay_pollfds(Line &l, pollfd *fds, int max);
void relay_polled(int com, const pollfd *fds, int n, uint64_t now);
int relay_fd_of(const Line &l);                        // the relay's own end
void relay_drop(Line &l);                              // the line goes: so does its relay
void line_unread(int com, const std::string &bytes);   // received again, ahead of the rest

// ---- line -> engine ----
// The engine's present time (uart_mutex held).
uint64_t uart_now_ns();
// Something changed outside the engine's loop (another thread): look again.
void uart_kick();
// A line's state changed from outside the engine (a test far end): run the
// engine now, so a byte injected now starts arriving now. uart_mutex NOT held.
void uart_line_changed();
// Stop the interrupt thread (every way out).
void uart_shutdown();
// What port com (0-3) drives onto its line now (uart_mutex held).
LineControl uart_control(int com);

// ---- kinds (line_tty.cpp, line_net.cpp, vmodem.cpp) ----
int tty_open(Line &l, int com, const char *path, bool make_pty);
void tty_close(Line &l);
int tty_pollfds(Line &l, pollfd *fds, int max);
void tty_polled(Line &l, const pollfd *fds, int n);
void tty_set_control(Line &l, const LineControl &old);
void tty_tx(Line &l, uint8_t b);                       // kept until tty_flush
void tty_flush(Line &l);
uint64_t tty_next_event(Line &l);
void tty_service(Line &l, uint64_t now);
bool tty_tx_ready(Line &l);
bool tty_hold(Line &l, HeldConn &h);                 // a device that is open: keep it open

int net_open(Line &l, int com, const char *hostport, bool telnet);
void net_close(Line &l);
int net_pollfds(Line &l, pollfd *fds, int max);
void net_polled(Line &l, const pollfd *fds, int n);
void net_set_control(Line &l, const LineControl &old);
void net_tx(Line &l, uint8_t b);                       // kept until net_flush
void net_flush(Line &l);
bool net_tx_ready(Line &l);
bool net_pending(Line &l);
void net_adopt(Line &l, const HeldConn &h);
bool net_hold(Line &l, HeldConn &h);
// A connection an earlier run kept for this port (line_keep.cpp), taken up
// by the line just opened when it is of the same kind.
void line_adopt_held(Line &l, int com, uint64_t now);
// The descriptor kept for port com when it is of kind ("pty"): taken (the
// line opens with it instead of a new one), else -1.
int line_held_fd(int com, const char *kind);

int vmodem_open(Line &l, int com);
void vmodem_close(Line &l);
int vmodem_rx_take(Line &l, uint64_t now);
bool vmodem_tx_ready(Line &l, uint64_t now);
void vmodem_tx(Line &l, uint8_t b, uint64_t now);
void vmodem_set_control(Line &l, const LineControl &old, uint64_t now);
uint64_t vmodem_next_event(Line &l);
void vmodem_service(Line &l, uint64_t now);
int vmodem_pollfds(Line &l, pollfd *fds, int max);
void vmodem_polled(Line &l, const pollfd *fds, int n, uint64_t now);
bool vmodem_pending(Line &l);
void vmodem_rebase(Line &l, uint64_t back);
void vmodem_unread(Line &l, const std::string &bytes);
bool vmodem_hold(Line &l, HeldConn &h);              // a call is up: keep it
void vmodem_adopt(Line &l, const HeldConn &h, uint64_t now);   // on line with it

// The two the engine asks most often (several times a character), here so
// that they compile into its loop.
inline uint8_t line_inputs(int com) { return uart_lines[com].inputs; }

inline uint64_t line_next_event(int com)
{
    Line &l = uart_lines[com];
    switch (l.kind) {
    case LineKind::Modem: return vmodem_next_event(l);
    case LineKind::Device: return tty_next_event(l);
    case LineKind::Test: return l.test_inputs_at;
    default: return UART_NEVER;
    }
}
