// Host serial devices and ptys as lines.
//
// A device (or a pty slave someone else made) is put in raw mode with the
// rate and format the UART programs; its own settings are saved first and
// put back when the line closes, on every way out. Line errors come through
// PARMRK marks (\377 \0 c), so parity, framing and BREAK reach LSR. DTR and
// RTS go out by TIOCMSET, CTS, DSR, RI and DCD come in by TIOCMGET; a pty has
// no modem lines, so it shows CTS, DSR and DCD on while its far end is open.
// The far end going away (EIO, hang-up, an unplugged adapter) is a dropped
// carrier: the line goes dead and stays quiet, it never fails the program.
//
// "pty" makes a new pty and prints the name of its slave for another program
// to attach; the slave being opened is seen through inotify (a master whose
// slave is closed reports a hang-up on every poll, so it is not polled then).
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/uart_line.h"

struct TtyState {
    int fd = -1;
    bool master = false;          // our own pty ("pty")
    bool has_modem_lines = false; // a real device answers TIOCMGET
    bool far_open = false;
    bool saved = false;
    termios orig{};
    std::string path;
    int ino = -1;                 // inotify on the slave, for "pty"
    std::string tx;               // waiting for the device
    int mark = 0;                 // PARMRK decoding: bytes of \377 \0 seen
    uint64_t next_check = UART_NEVER;
};

namespace {

constexpr uint64_t MODEM_LINE_CHECK_NS = 100000000ull;  // 100 ms

struct SpeedRow {
    uint32_t bps;
    speed_t code;
};
constexpr SpeedRow SPEEDS[] = {
    {50, B50},     {75, B75},     {110, B110},   {134, B134},     {150, B150},
    {200, B200},   {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

// The host rate for the programmed one: the nearest standard rate not above it.
speed_t speed_code(uint32_t bps)
{
    speed_t code = B50;
    for (const SpeedRow &r : SPEEDS)
        if (r.bps <= bps)
            code = r.code;
    return code;
}

void tty_apply(TtyState &t, const LineControl &c)
{
    termios tio;
    if (tcgetattr(t.fd, &tio) != 0)
        return;
    cfmakeraw(&tio);
    tio.c_iflag &= tcflag_t(~(IGNBRK | BRKINT | IGNPAR | ISTRIP | IXON | IXOFF | IXANY));
    // Marks for line errors are for what we read from a device. A pty's
    // termios is its slave's: there they would double every 0xFF we send
    // to the program on the other end.
    if (!t.master)
        tio.c_iflag |= PARMRK;
    tio.c_cflag &= tcflag_t(~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | HUPCL));
    static constexpr tcflag_t SIZES[4] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= SIZES[std::clamp(c.data_bits, 5, 8) - 5] | CREAD | CLOCAL;
    if (c.stop_bits == 2)
        tio.c_cflag |= CSTOPB;
    switch (c.parity) {
    case 'E': tio.c_cflag |= PARENB; break;
    case 'O': tio.c_cflag |= PARENB | PARODD; break;
    case 'M': tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 'S': tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (c.parity != 'N' && !t.master)
        tio.c_iflag |= INPCK;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    speed_t sp = speed_code(c.bps);
    cfsetispeed(&tio, sp);
    cfsetospeed(&tio, sp);
    tcsetattr(t.fd, TCSANOW, &tio);
}

void tty_modem_lines(Line &l)
{
    TtyState &t = *l.tty;
    if (t.fd < 0 || !t.far_open) {
        l.inputs = 0;
        return;
    }
    if (!t.has_modem_lines) {
        l.inputs = MSR_CTS | MSR_DSR | MSR_DCD;
        return;
    }
    int bits = 0;
    if (ioctl(t.fd, TIOCMGET, &bits) != 0) {
        l.inputs = 0;
        return;
    }
    l.inputs = uint8_t(((bits & TIOCM_CTS) ? MSR_CTS : 0) | ((bits & TIOCM_DSR) ? MSR_DSR : 0) |
                       ((bits & TIOCM_RI) ? MSR_RI : 0) | ((bits & TIOCM_CD) ? MSR_DCD : 0));
}

// The far end is gone: a device or someone else's pty is closed for good
// (its settings put back as far as it still takes them); our own pty waits
// for the next program to attach.
void tty_far_end_gone(Line &l)
{
    TtyState &t = *l.tty;
    t.far_open = false;
    t.tx.clear();
    t.mark = 0;
    if (!t.master) {
        if (t.saved)
            tcsetattr(t.fd, TCSANOW, &t.orig);
        close(t.fd);
        t.fd = -1;
        t.next_check = UART_NEVER;
    }
    l.gen++;
    tty_modem_lines(l);
}

void tty_write_out(Line &l)
{
    TtyState &t = *l.tty;
    while (!t.tx.empty() && t.fd >= 0) {
        ssize_t w = write(t.fd, t.tx.data(), t.tx.size());
        if (w > 0) {
            t.tx.erase(0, size_t(w));
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            tty_far_end_gone(l);
            return;
        }
    }
}

// Bytes from the device, with the PARMRK marks turned into LSR errors.
void tty_take(Line &l, const uint8_t *p, size_t n)
{
    TtyState &t = *l.tty;
    uint16_t err = l.ctl.parity != 'N' ? RX_PE : RX_FE;
    for (size_t i = 0; i < n; i++) {
        uint8_t c = p[i];
        if (t.mark == 0) {
            if (c == 0xFF)
                t.mark = 1;
            else
                l.rxq.push_back(c);
        } else if (t.mark == 1) {
            if (c == 0xFF) {
                l.rxq.push_back(0xFF);
                t.mark = 0;
            } else {
                t.mark = 2;  // \377 \0: an error mark; the byte follows
            }
        } else {
            l.rxq.push_back(uint16_t(c == 0 ? (RX_BI << 8) : (c | err << 8)));
            t.mark = 0;
        }
    }
}

}  // namespace

void tty_flush(Line &l)
{
    if (l.tty && !l.tty->tx.empty())
        tty_write_out(l);
}

int tty_open(Line &l, int com, const char *path, bool make_pty)
{
    auto *t = new TtyState;
    if (make_pty) {
        // The pty an earlier run kept across a door: the same slave, with
        // whoever is on it still there.
        const int kept = line_held_fd(com, "pty");
        if (kept >= 0)
            fcntl(kept, F_SETFL, fcntl(kept, F_GETFL) | O_NONBLOCK);
        t->fd = kept >= 0 ? kept : posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        t->far_open = kept >= 0;   // a hang-up says otherwise
        char *name = t->fd >= 0 && grantpt(t->fd) == 0 && unlockpt(t->fd) == 0 ? ptsname(t->fd) : nullptr;
        if (!name) {
            std::fprintf(stderr, "COM%d: cannot make a pty: %s\n", com, std::strerror(errno));
            if (t->fd >= 0)
                close(t->fd);
            delete t;
            return -1;
        }
        t->path = name;
        t->master = true;
        t->ino = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (t->ino >= 0)
            inotify_add_watch(t->ino, name, IN_OPEN);
        std::fprintf(stderr, "COM%d is on %s\n", com, name);
    } else {
        t->path = path;
        t->fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (t->fd < 0) {
            std::fprintf(stderr, "COM%d: cannot open %s: %s\n", com, path, std::strerror(errno));
            delete t;
            return -1;
        }
        if (tcgetattr(t->fd, &t->orig) != 0) {
            std::fprintf(stderr, "COM%d: %s is not a serial device or pty\n", com, path);
            close(t->fd);
            delete t;
            return -1;
        }
        t->saved = true;
        int bits;
        t->has_modem_lines = ioctl(t->fd, TIOCMGET, &bits) == 0;
        t->far_open = true;
        if (t->has_modem_lines)
            t->next_check = 0;
    }
    l.tty = t;
    tty_apply(*t, l.ctl);
    tty_modem_lines(l);
    return 0;
}

void tty_close(Line &l)
{
    TtyState *t = l.tty;
    if (!t)
        return;
    if (t->fd >= 0) {
        if (t->saved)
            tcsetattr(t->fd, TCSANOW, &t->orig);
        close(t->fd);
    }
    if (t->ino >= 0)
        close(t->ino);
    delete t;
    l.tty = nullptr;
}

void tty_set_control(Line &l, const LineControl &old)
{
    TtyState &t = *l.tty;
    if (t.fd < 0)
        return;
    const LineControl &c = l.ctl;
    if (c.bps != old.bps || c.data_bits != old.data_bits || c.stop_bits != old.stop_bits ||
        c.parity != old.parity)
        tty_apply(t, c);
    if (c.dtr != old.dtr || c.rts != old.rts) {
        int bits = 0;
        if (ioctl(t.fd, TIOCMGET, &bits) == 0) {
            bits = (bits & ~(TIOCM_DTR | TIOCM_RTS)) | (c.dtr ? TIOCM_DTR : 0) | (c.rts ? TIOCM_RTS : 0);
            ioctl(t.fd, TIOCMSET, &bits);  // a pty has none: nothing to do there
        }
    }
    if (c.brk != old.brk)
        ioctl(t.fd, c.brk ? TIOCSBRK : TIOCCBRK, 0);
}

int tty_pollfds(Line &l, pollfd *fds, int max)
{
    TtyState &t = *l.tty;
    int n = 0;
    if (t.master && t.ino >= 0 && n < max)
        fds[n++] = pollfd{t.ino, POLLIN, 0};
    if (t.fd >= 0 && t.far_open && n < max) {
        short ev = short((l.rxq.size() < LINE_BUFFER_MAX ? POLLIN : 0) | (t.tx.empty() ? 0 : POLLOUT));
        if (ev)
            fds[n++] = pollfd{t.fd, ev, 0};
    }
    return n;
}

void tty_polled(Line &l, const pollfd *fds, int n)
{
    TtyState &t = *l.tty;
    for (int k = 0; k < n; k++) {
        const pollfd &p = fds[k];
        if (!p.revents)
            continue;
        if (p.fd == t.ino) {
            char buf[512];
            while (read(t.ino, buf, sizeof buf) > 0) {
            }
            if (!t.far_open) {
                t.far_open = true;  // a program opened the slave
                tty_apply(t, l.ctl);
                tty_modem_lines(l);
            }
            continue;
        }
        if (p.fd != t.fd || t.fd < 0)
            continue;
        if (p.revents & POLLOUT)
            tty_flush(l);
        if (t.fd < 0 || !t.far_open)
            return;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            uint8_t buf[4096];
            ssize_t r = read(t.fd, buf, sizeof buf);
            if (r > 0)
                tty_take(l, buf, size_t(r));
            else if (r == 0 || (errno != EAGAIN && errno != EINTR))
                tty_far_end_gone(l);  // EIO: hung up or unplugged
        }
    }
}

void tty_tx(Line &l, uint8_t b)
{
    TtyState &t = *l.tty;
    if (t.fd < 0 || !t.far_open)
        return;  // nothing on the cable
    t.tx.push_back(char(b));
}

bool tty_tx_ready(Line &l)
{
    TtyState &t = *l.tty;
    return t.tx.size() < LINE_BUFFER_MAX;
}

uint64_t tty_next_event(Line &l) { return l.tty ? l.tty->next_check : UART_NEVER; }

// A device's modem lines change without a descriptor event: look again.
void tty_service(Line &l, uint64_t now)
{
    TtyState &t = *l.tty;
    tty_modem_lines(l);
    t.next_check = t.fd >= 0 && t.has_modem_lines ? now + MODEM_LINE_CHECK_NS : UART_NEVER;
}

// A device kept open across an exec: its DTR does not drop for the time
// between (a modem would hang up), and the next run opens it again. Our
// own pty's master: the next run goes on with it (tty_open).
bool tty_hold(Line &l, HeldConn &h)
{
    TtyState &t = *l.tty;
    if (t.fd < 0)
        return false;
    h.fd = t.fd;
    fcntl(t.fd, F_SETFD, 0);
    return true;
}
