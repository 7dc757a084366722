// The virtual modem (see vmodem.h): the AT interpreter, dialing, the
// on-line data path with its pacing, and the +++ escape.
#include "platform/vmodem.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <strings.h>
#include <unistd.h>

#include "platform/uart_line.h"

namespace {

// The index is the RES_ constant, not the number sent: index 11 holds code 13. The order here must
// follow those constants.
constexpr VmodemResult RESULTS[RES_COUNT] = {
    {0, "OK"},           {1, "CONNECT"},          {2, "RING"},
    {3, "NO CARRIER"},   {4, "ERROR"},            {5, "CONNECT 1200"},
    {6, "NO DIAL TONE"}, {7, "BUSY"},             {8, "NO ANSWER"},
    {9, "CONNECT 4800"}, {10, "CONNECT 2400"},    {13, "CONNECT 9600"},
    {14, "CONNECT 4800/ARQ"}, {15, "CONNECT 1200/ARQ"}, {16, "CONNECT 2400/ARQ"},
    {17, "CONNECT 9600/ARQ"}, {18, "CONNECT 19200/ARQ"},
};

// The rates the program's result-code table knows, and how they read.
struct RateRow {
    uint32_t bps;
    int res;
};
// Kept in ascending order, because vmodem_connect_rate takes the last row as its fallback.
constexpr RateRow TABLE_RATES[] = {
    {300, RES_CONNECT},       {1200, RES_CONNECT_1200}, {2400, RES_CONNECT_2400},
    {4800, RES_CONNECT_4800}, {9600, RES_CONNECT_9600}, {19200, RES_CONNECT_19200_ARQ},
};

// S0 to S12 in order. The code here reads S2 (escape character, 43 is +), S3 (carriage return), S4
// (line feed), S5 (backspace), S7 (seconds to wait for an answer) and S12 (guard time).
constexpr uint8_t S_DEFAULTS[] = {0, 0, 43, 13, 10, 8, 2, 50, 2, 6, 14, 95, 50};

// Command does not mean that no call is up: after an escape the mode is Command while connected
// stays true.
enum class Mode { Command, Dialing, Online };
enum class Cmd { WaitA, WaitT, Line };

}  // namespace

// One per line, created by vmodem_open and deleted by vmodem_close. Bytes for the terminal wait in
// two places, to_dte for the modem's own output and conn.in for the remote's, and vmodem_rx_take
// empties the first before it touches the second.
struct VModem {
    int com = 0;
    bool echo = true, quiet = false, verbal = true;
    int xlevel = 4;
    uint8_t s[256] = {};
    Mode mode = Mode::Command;
    Cmd cmd = Cmd::WaitA;
    std::string line;          // the command line being typed
    std::string last;          // the last one, for A/
    std::string to_dte;        // echo and results, at the DTE rate
    NetConn conn;
    bool connected = false;    // a connection is up (on line or escaped)
    // UART_NEVER means no timer is running, here and in escape_at.
    uint64_t dial_deadline = UART_NEVER;
    uint32_t rate = 0;         // the line rate of the connection
    std::string connect_text;
    int connect_code = 1;
    uint64_t char_ns = 0;      // one character at the line rate
    uint64_t next_rx = 0, next_tx = 0;
    // Set when a byte was refused only because of pacing, so that vmodem_next_event reports when
    // to try again.
    bool rx_wait = false, tx_wait = false;
    uint64_t last_dte = 0;     // when the DTE last sent a byte
    int plus = 0;
    uint64_t plus_at = 0, escape_at = UART_NEVER;
};

namespace {

// Resets settings only; the call, the mode and the queued output stay. Registers above S12 become
// 0, so S37 falls back to choosing the rate from the DTE's.
void vm_defaults(VModem &m)
{
    m.echo = true;
    m.quiet = false;
    m.verbal = true;
    m.xlevel = 4;
    std::memset(m.s, 0, sizeof m.s);
    std::memcpy(m.s, S_DEFAULTS, sizeof S_DEFAULTS);
}

// S12 counts units of 20 ms: the default 50 gives 1,000,000,000 ns, one second.
uint64_t guard_ns(const VModem &m) { return uint64_t(m.s[12]) * 20000000ull; }

void vm_send(VModem &m, const std::string &text) { m.to_dte += text; }

// A result code as the settings want it shown.
void vm_result(VModem &m, int res, const std::string *verbal_text = nullptr, int code = -1)
{
    if (m.quiet)
        return;
    const VmodemResult &r = RESULTS[res];
    char cr = char(m.s[3]), lf = char(m.s[4]);
    if (m.verbal) {
        std::string t;
        t += cr;
        t += lf;
        t += verbal_text ? *verbal_text : std::string(r.text);
        t += cr;
        t += lf;
        vm_send(m, t);
    } else {
        // The numeric form is the digits and a carriage return, with no line feed. A negative code
        // means the table's own number.
        vm_send(m, std::to_string(code >= 0 ? code : r.code) + cr);
    }
}

// What a failed call reads as at the present X level.
int vm_basic(const VModem &m, int res)
{
    if (m.xlevel == 0 && (res == RES_BUSY || res == RES_NO_ANSWER))
        return RES_NO_CARRIER;
    return res;
}

// Rewrites the whole input byte, so CTS and DSR stay on whatever the call does and DCD alone
// follows it.
void vm_set_dcd(Line &l, bool on)
{
    l.inputs = uint8_t(MSR_CTS | MSR_DSR | (on ? MSR_DCD : 0));
}

// Silent: a caller that wants a result code sends it afterwards. Output already queued in to_dte
// survives, so earlier replies still reach the terminal.
void vm_hangup(Line &l)
{
    VModem &m = *l.modem;
    conn_close(m.conn);
    m.connected = false;
    m.mode = Mode::Command;
    m.dial_deadline = UART_NEVER;
    m.escape_at = UART_NEVER;
    m.plus = 0;
    vm_set_dcd(l, false);
    l.gen++;
}

void vm_online(Line &l, uint64_t now)
{
    VModem &m = *l.modem;
    m.mode = Mode::Online;
    m.cmd = Cmd::WaitA;
    // The guard time before a first escape character is measured from here, so going on line
    // counts as the last byte typed.
    m.last_dte = now;
    m.plus = 0;
    m.escape_at = UART_NEVER;
    m.next_rx = m.next_tx = now;
}

// Drops blanks, tabs, hyphens and brackets and keeps everything else, letters included. "(555)
// 0001" and "555-0001" both become "5550001", which is what makes them match in the phone book.
std::string digits_only(const std::string &s)
{
    std::string d;
    for (char c : s)
        if (!std::strchr(" \t-()", c))
            d += c;
    return d;
}

std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

bool is_number(const std::string &s)
{
    for (char c : s)
        if (!std::isdigit(uint8_t(c)) && !std::strchr(" -()*#,;W@!TPwtp", c))
            return false;
    return true;
}

// Start a call from a dial string. false: answered at once (text in res).
bool vm_dial(Line &l, std::string dial, uint64_t now, int *res)
{
    VModem &m = *l.modem;
    dial = trim(dial);
    if (!dial.empty() && std::strchr("TtPp", dial[0]))
        dial = trim(dial.substr(1));
    if (dial.empty()) {
        *res = RES_NO_CARRIER;
        return false;
    }
    if (is_number(dial)) {
        // Pauses and punctuation go, leaving digits, * and #. The phone book is read afresh for
        // each call, so an edited entry works at once.
        std::string n;
        for (char c : dial)
            if (std::isdigit(uint8_t(c)) || c == '*' || c == '#')
                n += c;
        dial = vmodem_phone_lookup(vmodem_phone_path().c_str(), n);
        if (dial.empty()) {
            *res = RES_NO_CARRIER;
            return false;
        }
    }
    bool raw = false;
    // Tested after the phone book lookup, so an entry in the book can carry the suffix too. The
    // length test demands something in front of it.
    if (dial.size() > 4 && strcasecmp(dial.c_str() + dial.size() - 4, "/raw") == 0) {
        raw = true;
        dial = trim(dial.substr(0, dial.size() - 4));
    }
    std::string host, port;
    if (conn_parse(dial.c_str(), host, port, "23") != 0) {
        *res = RES_ERROR;
        return false;
    }
    conn_start(m.conn, host, port, !raw);
    // The mode is still Command at this point, so the caller only has to report the result; there
    // is no dialing state to undo.
    if (m.conn.st == ConnState::Failed) {  // answered without the network
        *res = m.conn.fail == ConnFail::Refused ? RES_BUSY : RES_NO_CARRIER;
        conn_close(m.conn);
        return false;
    }
    l.gen++;
    m.mode = Mode::Dialing;
    // With the default S7 of 50 the call has 50 seconds; vmodem_service then ends it with NO
    // ANSWER.
    m.dial_deadline = now + uint64_t(m.s[7]) * 1000000000ull;
    return true;
}

// The connection is up: report it, raise DCD, go on line.
void vm_connected(Line &l, uint64_t now)
{
    VModem &m = *l.modem;
    m.connected = true;
    m.dial_deadline = UART_NEVER;
    m.rate = vmodem_connect_rate(l.ctl.bps, m.s[37], m.xlevel, &m.connect_text, &m.connect_code);
    // The line carries the DTE's format at the line rate.
    m.char_ns = l.ctl.bps ? l.ctl.char_ns * l.ctl.bps / m.rate : l.ctl.char_ns;
    // Queued before going on line; because to_dte is emptied first, the terminal sees CONNECT
    // ahead of the remote's first byte.
    vm_result(m, RES_CONNECT, &m.connect_text, m.connect_code);
    vm_set_dcd(l, true);
    vm_online(l, now);
}

// The call failed or ended: tell the DTE, back to command mode.
void vm_call_over(Line &l, int res)
{
    VModem &m = *l.modem;
    vm_hangup(l);
    vm_result(m, vm_basic(m, res));
}

// Returns -1 when there is no digit at i. A longer number is held at 9999 to avoid overflow, but
// all its digits are still consumed, so parsing resumes after them.
int parse_num(const std::string &s, size_t &i)
{
    int v = 0;
    bool any = false;
    while (i < s.size() && std::isdigit(uint8_t(s[i]))) {
        v = v * 10 + (s[i++] - '0');
        if (v > 9999)
            v = 9999;
        any = true;
    }
    return any ? v : -1;
}

constexpr const char *IGNORED = "LMBNW";
constexpr const char *IGNORED_AMP = "CDKQSW";

// Run one command line (what followed "AT"). Ends with a result unless it
// started a call.
void vm_execute(Line &l, const std::string &cmd, uint64_t now)
{
    VModem &m = *l.modem;
    size_t i = 0;
    int cur_reg = 0;
    // A missing number counts as 0, so ATE equals ATE0. One above max gives -1, which the callers
    // that check it turn into ERROR.
    auto ok_digit = [&](int max) {
        size_t save = i;
        int v = parse_num(cmd, i);
        if (v < 0) {
            i = save;
            return 0;
        }
        return v <= max ? v : -1;
    };
    // Commands take effect one by one from left to right, and an error does not undo the earlier
    // ones: "E0X9" switches echo off and then answers ERROR.
    while (i < cmd.size()) {
        char c = char(std::toupper(uint8_t(cmd[i++])));
        if (c == ' ')
            continue;
        int v;
        switch (c) {
        case 'E':
        case 'Q':
        case 'V':
            if ((v = ok_digit(1)) < 0)
                return vm_result(m, RES_ERROR);
            // The new setting already governs this line's own answer: ATQ1 gets no reply and ATV0
            // is answered with a bare 0.
            if (c == 'E') m.echo = v;
            if (c == 'Q') m.quiet = v;
            if (c == 'V') m.verbal = v;
            break;
        case 'X':
            if ((v = ok_digit(4)) < 0)
                return vm_result(m, RES_ERROR);
            m.xlevel = v;
            break;
        case 'Z':
            ok_digit(9);
            // Hangs up without NO CARRIER, then the rest of the line runs under the default
            // settings.
            vm_hangup(l);
            vm_defaults(m);
            break;
        case '&': {
            char d = i < cmd.size() ? char(std::toupper(uint8_t(cmd[i++]))) : 0;
            if (d == 'F') {
                ok_digit(9);
                vm_defaults(m);
            } else if (d && std::strchr(IGNORED_AMP, d)) {
                ok_digit(9);
            } else {
                return vm_result(m, RES_ERROR);
            }
            break;
        }
        case 'S': {
            size_t save = i;
            int n = parse_num(cmd, i);
            if (n < 0) {
                // A bare S means the register last named on this line, or S0 if none was.
                i = save;
                n = cur_reg;
            }
            if (n > 255)
                return vm_result(m, RES_ERROR);
            cur_reg = n;
            if (i < cmd.size() && cmd[i] == '=') {
                i++;
                save = i;
                int val = parse_num(cmd, i);
                // "S7=" with nothing after it stores 0.
                if (val < 0) {
                    i = save;
                    val = 0;
                }
                if (val > 255)
                    return vm_result(m, RES_ERROR);
                m.s[n] = uint8_t(val);
            } else if (i < cmd.size() && cmd[i] == '?') {
                i++;
                char buf[16];
                // Three digits with leading zeros: S7? shows 050 by default. The final OK still
                // follows.
                std::snprintf(buf, sizeof buf, "%03d", m.s[n]);
                std::string t;
                if (m.verbal)
                    t = std::string(1, char(m.s[3])) + char(m.s[4]);
                t += buf;
                t += char(m.s[3]);
                t += char(m.s[4]);
                vm_send(m, t);
            }
            break;
        }
        case '=':
        case '?':
            // An operator without its S applies to the last register. In "S7?=60" the second part
            // is rebuilt as "S7=60" and run as a line of its own; that call also sends the final
            // result, so this one must return without another.
            i--;
            { std::string rest("S");
              rest.append(std::to_string(cur_reg)).append(cmd, i, std::string::npos);
              return vm_execute(l, rest, now); }
        case 'H':
            if ((v = ok_digit(1)) < 0)
                return vm_result(m, RES_ERROR);
            // H1 is accepted and changes nothing.
            if (v == 0)
                vm_hangup(l);
            break;
        case 'O':
            ok_digit(9);
            if (!m.connected)
                return vm_result(m, RES_NO_CARRIER);
            vm_result(m, RES_CONNECT, &m.connect_text, m.connect_code);
            // Whatever follows O on the line is dropped, as the next bytes typed belong to the
            // remote.
            vm_online(l, now);
            return;
        case 'A':
            return vm_result(m, RES_NO_CARRIER);
        case 'I':
            ok_digit(9);
            vm_send(m, std::string(m.verbal ? "\r\n" : "") + "ZR Volta virtual modem\r\n");
            break;
        case 'D': {
            if (m.connected)
                return vm_result(m, RES_ERROR);
            int res;
            // The rest of the line is the dial string, taken with its case unchanged. Once a call
            // has started nothing is reported here; vmodem_polled or vmodem_service gives the
            // result later.
            if (!vm_dial(l, cmd.substr(i), now, &res))
                return vm_result(m, vm_basic(m, res));
            return;
        }
        default:
            if (std::strchr(IGNORED, c)) {
                ok_digit(9);
                break;
            }
            return vm_result(m, RES_ERROR);
        }
    }
    vm_result(m, RES_OK);
}

// A byte from the DTE while in command mode.
void vm_command_byte(Line &l, uint8_t b, uint64_t now)
{
    VModem &m = *l.modem;
    // Bit 7 is ignored when reading commands, so a terminal sending parity in it is still
    // understood. The echo returns the byte as it came.
    char c = char(b & 0x7F);
    // Echoed before the byte is acted on, so the carriage return appears ahead of the command's
    // answer.
    if (m.echo)
        m.to_dte += char(b);
    switch (m.cmd) {
    case Cmd::WaitA:
        if (c == 'A' || c == 'a')
            m.cmd = Cmd::WaitT;
        break;
    case Cmd::WaitT:
        if (c == 'T' || c == 't') {
            m.cmd = Cmd::Line;
            m.line.clear();
        } else if (c == '/') {
            m.cmd = Cmd::WaitA;
            // A/ runs at once, without waiting for a carriage return.
            vm_execute(l, m.last, now);
        } else if (c != 'A' && c != 'a') {
            // A second A keeps waiting for the T, so "AAT" still starts a command; anything else
            // starts over.
            m.cmd = Cmd::WaitA;
        }
        break;
    case Cmd::Line:
        if (c == char(m.s[3])) {
            m.cmd = Cmd::WaitA;
            m.last = m.line;
            vm_execute(l, m.line, now);
        } else if (c == char(m.s[5]) || c == 127) {
            // Other control characters, and characters beyond 255, are dropped without an error.
            if (!m.line.empty())
                m.line.pop_back();
        } else if (uint8_t(c) >= 32 && m.line.size() < 255) {
            m.line += c;
        }
        break;
    }
}

// Watches for three escape characters with silence around them. With a one second guard and the
// last data at 0 s, pluses at 1.2, 1.4 and 1.6 s set escape_at to 2.6 s. Any byte before then,
// even a fourth plus, cancels it. An S2 of 128 or more turns the escape off.
void vm_escape_watch(VModem &m, uint8_t b, uint64_t now)
{
    uint64_t guard = guard_ns(m);
    if (b == m.s[2] && m.s[2] < 128 &&
        ((m.plus == 0 && now - m.last_dte >= guard) ||
         (m.plus > 0 && m.plus < 3 && now - m.plus_at <= guard))) {
        m.plus++;
        m.plus_at = now;
        m.escape_at = m.plus == 3 ? now + guard : UART_NEVER;
    } else {
        m.plus = 0;
        m.escape_at = UART_NEVER;
    }
    // Updated last, since the test above needs the gap before this byte.
    m.last_dte = now;
}

}  // namespace

const VmodemResult &vmodem_result(int res) { return RESULTS[res]; }

// S37_DTE_RATE takes the terminal's rate as it is, another nonzero s37 counts hundreds of bits per
// second, and 0 takes the terminal's rate if the table has it, else 19200. So at 38400 with s37 0
// the call runs at 19200 with code 18, while S37_DTE_RATE gives "CONNECT 38400" with code 1.
uint32_t vmodem_connect_rate(uint32_t dte_bps, int s37, int xlevel, std::string *text, int *code)
{
    uint32_t rate = s37 == S37_DTE_RATE ? dte_bps : s37 ? uint32_t(s37) * 100 : 0;
    int res = -1;
    const RateRow *top = &TABLE_RATES[sizeof TABLE_RATES / sizeof TABLE_RATES[0] - 1];
    uint32_t want = rate ? rate : dte_bps;
    for (const RateRow &r : TABLE_RATES)
        if (r.bps == want)
            res = r.res;
    // Also reached when S37_DTE_RATE meets a terminal rate of 0, which keeps the returned rate
    // above zero for callers that divide by it.
    if (!rate) {
        rate = res >= 0 ? dte_bps : top->bps;
        if (res < 0)
            res = top->res;
    }
    // X0 hides the rate from the report only; pacing still uses it.
    if (xlevel == 0) {
        *text = "CONNECT";
        *code = 1;
    } else if (res >= 0) {
        *text = RESULTS[res].text;
        *code = RESULTS[res].code;
    } else {
        *text = "CONNECT " + std::to_string(rate);
        *code = 1;
    }
    return rate;
}

std::string vmodem_phone_path()
{
    const char *home = std::getenv("ZRPATH");
    // An empty ZRPATH counts as unset, which also guarantees a last character for the test below.
    std::string dir = home && *home ? home : ".";
    if (dir.back() != '/')
        dir += '/';
    // The upper-case name unless only the lower-case one is there.
    std::string path = dir + "MODEM.PHN", lower = dir + "modem.phn";
    if (access(path.c_str(), F_OK) != 0 && access(lower.c_str(), F_OK) == 0)
        return lower;
    return path;
}

// The first matching line wins and anything after a # is ignored. An unreadable book, an unknown
// number and an entry with no target all give an empty string.
std::string vmodem_phone_lookup(const char *path, const std::string &number)
{
    std::ifstream in(path);
    std::string want = digits_only(number), text;
    while (std::getline(in, text)) {
        size_t hash = text.find('#');
        if (hash != std::string::npos)
            text.erase(hash);
        size_t eq = text.find('=');
        if (eq == std::string::npos)
            continue;
        std::string num = digits_only(trim(text.substr(0, eq)));
        if (!num.empty() && num == want)
            return trim(text.substr(eq + 1));
    }
    return "";
}

// Returns the number that dials target, adding an entry if needed, or an empty string if no number
// is free or the book can't be written.
std::string vmodem_phone_add(const char *path, const std::string &target)
{
    std::string text, line;
    {
        // Binary keeps the existing line endings through the rewrite. A missing book reads as
        // empty and is then created.
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Already in the book: its number again.
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string num = trim(line.substr(0, eq)), to = trim(line.substr(eq + 1));
        // An earlier line with the same number would win when dialing, so the entry counts only if
        // looking up its number really leads to this target.
        if (!digits_only(num).empty() && strcasecmp(to.c_str(), target.c_str()) == 0 &&
            vmodem_phone_lookup(path, num) == to)
            return num;
    }
    char num[16] = "";
    // Takes the lowest free number from 555-0001 up; an empty num marks one that is taken and
    // keeps the loop going.
    for (int n = 1; n <= 9999 && !num[0]; n++) {
        std::snprintf(num, sizeof num, "555-%04d", n);
        if (!vmodem_phone_lookup(path, num).empty())
            num[0] = 0;
    }
    if (!num[0])
        return "";
    // Without this the new entry would run on from an unfinished last line.
    if (!text.empty() && text.back() != '\n')
        text += text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    text += std::string(num) + " = " + target + "\n";
    // The whole book to a new file, renamed over the old one: a full disk
    // never leaves it cut short.
    const std::string tmp = std::string(path) + ".new";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return "";
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // ok stands last so that a failed write does not skip the flush here or the close below. The
    // sync comes before the rename, so the data is on disk before it takes the book's name.
    ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path) != 0) {
        std::remove(tmp.c_str());
        return "";
    }
    return num;
}

// ---- the line's side ----

int vmodem_open(Line &l, int com)
{
    // Any previous modem must have been closed first, because the pointer is simply replaced.
    l.modem = new VModem;
    l.modem->com = com;
    vm_defaults(*l.modem);
    vm_set_dcd(l, false);
    return 0;
}

void vmodem_close(Line &l)
{
    if (!l.modem)
        return;
    conn_close(l.modem->conn);
    delete l.modem;
    l.modem = nullptr;
}

bool vmodem_hold(Line &l, HeldConn &h)
{
    VModem &m = *l.modem;
    // The rate, code and text are filled in only on success; without a call up, h is left alone.
    if (!m.connected || !conn_hold(m.conn, h))
        return false;
    h.rate = m.rate;
    h.code = m.connect_code;
    h.text = m.connect_text;
    return true;
}

// The call another run of the program made, on line again: DCD up and the
// remote's data paced at the rate the call had. Nothing is reported: for
// the terminal the call never went.
void vmodem_adopt(Line &l, const HeldConn &h, uint64_t now)
{
    VModem &m = *l.modem;
    conn_adopt(m.conn, h);
    m.connected = true;
    m.dial_deadline = UART_NEVER;
    m.rate = h.rate ? h.rate : l.ctl.bps;
    m.connect_text = h.text;
    m.connect_code = h.code;
    // The rate can still be 0 here, when neither the held call nor the line has one, hence the
    // extra test.
    m.char_ns = l.ctl.bps && m.rate ? l.ctl.char_ns * l.ctl.bps / m.rate : l.ctl.char_ns;
    vm_set_dcd(l, true);
    vm_online(l, now);
    l.gen++;
}

// The next byte for the UART's receiver: echo and results first, then the
// remote's data at the line rate.
int vmodem_rx_take(Line &l, uint64_t now)
{
    VModem &m = *l.modem;
    if (!m.to_dte.empty()) {
        int v = uint8_t(m.to_dte[0]);
        m.to_dte.erase(0, 1);
        return v;
    }
    if (m.connected && m.conn.st == ConnState::Closed && m.conn.in.empty()) {
        vm_call_over(l, RES_NO_CARRIER);  // the remote's last data is out: now the hang-up
        // Fetches the first byte of the NO CARRIER just queued. In quiet mode nothing was queued
        // and this returns -1; it can't repeat, as connected is now false.
        return vmodem_rx_take(l, now);
    }
    // While escaped to command mode the remote's data stays in conn.in and comes out after ATO.
    if (m.mode != Mode::Online || m.conn.in.empty())
        return -1;
    if (now < m.next_rx) {
        m.rx_wait = true;
        return -1;
    }
    int v = uint8_t(m.conn.in[0]);
    m.conn.in.erase(0, 1);
    // Counted from now, as the test above has passed: a late call earns no burst to catch up.
    m.next_rx = std::max(now, m.next_rx) + m.char_ns;
    return v;
}

// A character reaches the modem when the UART has finished shifting it
// out; the modem's own line then carries it for a character time. The next
// one may come meanwhile (the modem holds it while that goes), or a DTE at
// the line's rate would get every other character time.
namespace {
// Allows one character on the line and one waiting. With 1 ms characters, two sent at time 0 put
// next_tx at 2 ms, so there is room again at 1 ms. The test keeps the unsigned subtraction from
// wrapping.
uint64_t vm_tx_room_at(const VModem &m) { return m.next_tx > m.char_ns ? m.next_tx - m.char_ns : 0; }
}  // namespace

bool vmodem_tx_ready(Line &l, uint64_t now)
{
    VModem &m = *l.modem;
    if (m.mode != Mode::Online)
        return true;
    const bool busy = now < vm_tx_room_at(m);
    if (busy || m.conn.out.size() >= LINE_BUFFER_MAX) {
        // A full buffer sets no timer, since it is the network and not the clock that makes room.
        m.tx_wait = busy;
        return false;
    }
    return true;
}

void vmodem_tx(Line &l, uint8_t b, uint64_t now)
{
    VModem &m = *l.modem;
    switch (m.mode) {
    case Mode::Command:
        vm_command_byte(l, b, now);
        break;
    case Mode::Dialing:
        vm_call_over(l, RES_NO_CARRIER);  // a key abandons the call
        break;
    case Mode::Online:
        // The escape characters are sent to the remote as well; watching does not hold them back.
        vm_escape_watch(m, b, now);
        conn_send(m.conn, b);
        m.next_tx = std::max(now, m.next_tx) + m.char_ns;
        break;
    }
}

void vmodem_set_control(Line &l, const LineControl &old, uint64_t)
{
    VModem &m = *l.modem;
    // Only the change from on to off counts, and it is silent: no NO CARRIER is sent.
    if (old.dtr && !l.ctl.dtr && (m.connected || m.mode == Mode::Dialing))
        vm_hangup(l);  // DTR dropped: hang up
}

uint64_t vmodem_next_event(Line &l)
{
    VModem &m = *l.modem;
    // Relies on UART_NEVER comparing later than any real time; it is the answer when nothing is
    // due.
    uint64_t t = std::min(m.dial_deadline, m.escape_at);
    if (m.rx_wait)
        t = std::min(t, m.next_rx);
    if (m.tx_wait)
        t = std::min(t, vm_tx_room_at(m));
    return t;
}

void vmodem_service(Line &l, uint64_t now)
{
    VModem &m = *l.modem;
    // A flag left set would keep vmodem_next_event reporting a time already past.
    if (m.rx_wait && m.next_rx <= now)
        m.rx_wait = false;
    if (m.tx_wait && vm_tx_room_at(m) <= now)
        m.tx_wait = false;
    if (m.escape_at <= now) {
        m.escape_at = UART_NEVER;
        m.plus = 0;
        if (m.mode == Mode::Online && now - m.last_dte >= guard_ns(m)) {
            // Only the mode changes: the connection and DCD stay up, so ATO can return to the
            // call.
            m.mode = Mode::Command;
            m.cmd = Cmd::WaitA;
            vm_result(m, RES_OK);
        }
    }
    if (m.dial_deadline <= now) {
        m.dial_deadline = UART_NEVER;
        if (m.mode == Mode::Dialing)
            vm_call_over(l, RES_NO_ANSWER);
    }
}

int vmodem_pollfds(Line &l, pollfd *fds, int max)
{
    VModem &m = *l.modem;
    // With conn.in full the last argument is false, so a fast remote is held back until the
    // terminal has caught up.
    return conn_pollfds(m.conn, fds, max, m.conn.in.size() < LINE_BUFFER_MAX);
}

void vmodem_polled(Line &l, const pollfd *fds, int n, uint64_t now)
{
    VModem &m = *l.modem;
    // Must come first, as the state examined below is the one this call updates.
    conn_polled(m.conn, fds, n);
    switch (m.conn.st) {
    case ConnState::Open:
        if (m.mode == Mode::Dialing)
            vm_connected(l, now);
        break;
    case ConnState::Failed:
        if (m.mode == Mode::Dialing)
            vm_call_over(l, m.conn.fail == ConnFail::Refused ? RES_BUSY : RES_NO_CARRIER);
        break;
    case ConnState::Closed:
        // The remote hung up: what it sent before that is still delivered
        // first (on line); then NO CARRIER and DCD drops.
        if (m.connected && (m.mode != Mode::Online || m.conn.in.empty()))
            vm_call_over(l, RES_NO_CARRIER);
        break;
    default:
        break;
    }
}

bool vmodem_pending(Line &l) { return conn_busy(l.modem->conn); }

// Data a child was given but did not read comes to the terminal first.
void vmodem_unread(Line &l, const std::string &bytes) { l.modem->conn.in.insert(0, bytes); }

// Moves the stored times back when the clock's origin changes. Unset timers stay unset and times
// before the new origin become 0; char_ns is a duration and is left alone.
void vmodem_rebase(Line &l, uint64_t back)
{
    VModem &m = *l.modem;
    auto shift = [back](uint64_t &x) {
        if (x != UART_NEVER)
            x = x > back ? x - back : 0;
    };
    shift(m.dial_deadline);
    shift(m.next_rx);
    shift(m.next_tx);
    shift(m.last_dte);
    shift(m.plus_at);
    shift(m.escape_at);
}
