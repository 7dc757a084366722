// A line's connection kept across an exec of the program (a door hands the
// machine over and the door program starts the terminal again): the
// descriptor stays open, and ZR_HELD_LINE tells the door program and the
// next run what it is:
//
//   ZR_HELD_LINE="COM KIND FD TELNET BIN_OUT BIN_IN RATE CODE TEXT"
//
// KIND is modem, tcp, telnet, device or pty (the program's own pty, whose
// master is kept, so its slave keeps its name and its far end); TELNET, BIN_OUT and BIN_IN are 0 or
// 1 (the telnet layer and the binary modes agreed); RATE, CODE and TEXT are
// the virtual modem's call (its line rate and CONNECT result), TEXT to the
// end. The next run takes the connection up when its line on that port is
// of the same kind, and closes the descriptor otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/line.h"
#include "platform/uart_line.h"

namespace {

constexpr char HELD_ENV[] = "ZR_HELD_LINE";

struct KindName {
    LineKind kind;
    const char *name;
};
constexpr KindName KIND_NAMES[] = {
    {LineKind::Modem, "modem"},   {LineKind::Tcp, "tcp"}, {LineKind::Telnet, "telnet"},
    {LineKind::Device, "device"}, {LineKind::Pty, "pty"},
};

const char *kind_name(LineKind k)
{
    for (const KindName &n : KIND_NAMES)
        if (n.kind == k)
            return n.name;
    return nullptr;
}

bool valid_com(int com) { return com >= 1 && com <= 4; }

int held_fd = -1;   // kept by line_hold_for_exec, for line_hold_cancel

// The held line of the environment, parsed; false when there is none or it
// is not well formed (then the variable is dropped).
bool held_from_env(int *com, std::string *kind, HeldConn *h)
{
    const char *v = std::getenv(HELD_ENV);
    if (!v)
        return false;
    char kind_buf[16] = "";
    int tn = 0, bo = 0, bi = 0, used = 0;
    unsigned long rate = 0;
    if (std::sscanf(v, "%d %15s %d %d %d %d %lu %d %n", com, kind_buf, &h->fd, &tn, &bo, &bi, &rate, &h->code,
                    &used) < 8 ||
        h->fd < 3 || fcntl(h->fd, F_GETFD) < 0) {
        unsetenv(HELD_ENV);
        return false;
    }
    *kind = kind_buf;
    h->telnet = tn == 1;
    h->bin_out = bo == 1;
    h->bin_in = bi == 1;
    h->rate = uint32_t(rate);
    h->text = v + used;
    return true;
}

}  // namespace

int line_hold_for_exec(int com)
{
    if (!valid_com(com))
        return -1;
    std::lock_guard<std::mutex> lk(uart_mutex);
    Line &l = uart_lines[com - 1];
    line_flush(com - 1);
    HeldConn h;
    bool held = false;
    switch (l.kind) {
    case LineKind::Modem: held = vmodem_hold(l, h); break;
    case LineKind::Tcp:
    case LineKind::Telnet: held = net_hold(l, h); break;
    case LineKind::Device:
    case LineKind::Pty: held = tty_hold(l, h); break;
    default: break;
    }
    if (!held)
        return -1;
    char v[200];
    std::snprintf(v, sizeof v, "%d %s %d %d %d %d %lu %d %s", com, kind_name(l.kind), h.fd, h.telnet ? 1 : 0,
                  h.bin_out ? 1 : 0, h.bin_in ? 1 : 0, static_cast<unsigned long>(h.rate), h.code, h.text.c_str());
    setenv(HELD_ENV, v, 1);
    held_fd = h.fd;
    return 0;
}

void line_hold_cancel(int)
{
    if (held_fd >= 0)
        fcntl(held_fd, F_SETFD, FD_CLOEXEC);
    held_fd = -1;
    unsetenv(HELD_ENV);
}

int line_held_fd(int com, const char *kind)
{
    int held_com = 0;
    std::string held_kind;
    HeldConn h;
    struct stat st;
    if (!held_from_env(&held_com, &held_kind, &h) || held_com != com || held_kind != kind ||
        fstat(h.fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return -1;   // line_adopt_held closes one that does not fit
    unsetenv(HELD_ENV);
    fcntl(h.fd, F_SETFD, FD_CLOEXEC);
    return h.fd;
}

// Called by line_configure once the line of port com is open as kind.
void line_adopt_held(Line &l, int com, uint64_t now)
{
    int held_com = 0;
    std::string kind;
    HeldConn h;
    if (!held_from_env(&held_com, &kind, &h) || held_com != com)
        return;
    unsetenv(HELD_ENV);   // not for children, nor for a second configure
    const char *want = kind_name(l.kind);
    struct stat st;
    const bool fits = want && kind == want && fstat(h.fd, &st) == 0 &&
                      (l.kind == LineKind::Device || l.kind == LineKind::Pty ? S_ISCHR(st.st_mode)
                                                                              : S_ISSOCK(st.st_mode));
    if (!fits) {
        close(h.fd);
        return;
    }
    switch (l.kind) {
    case LineKind::Modem: vmodem_adopt(l, h, now); break;
    case LineKind::Tcp:
    case LineKind::Telnet: net_adopt(l, h); break;
    default:
        close(h.fd);   // the device is open again: the old descriptor may go
        break;
    }
}
