// The door program (DOOR.EXE in the home directory): the terminal replaces
// itself with it to hand the machine to a door. It runs the door's child,
// then starts the terminal again in door mode, which reads ZRDOOR.DAT back.
//
//   DOOR.EXE d -exl TERMINAL COM SPEED PARITY DATA STOP STATE CONNECT
//
// The child is $ZR_DOOR_CHILD (as the user typed it), else line 1 of
// ZRDOOR.DAT beside this program; it runs through the command processor
// ($COMSPEC, else $SHELL, else /bin/sh) with the host terminal, and with
// the terminal's line on its standard input and output:
//  - a connection the terminal kept open ($ZR_HELD_LINE, see the
//    terminal's platform/line_keep.cpp): a raw one, a device or the
//    terminal's own pty directly; a telnet one through a relay here that
//    keeps telnet's escaping (0xFF doubled, CR NUL unless binary was
//    agreed) and drops its commands;
//  - else the serial device $ZR_DOOR_LINE, opened again.
// The connection stays open across the door, and the terminal comes back
// with it as
//   TERMINAL -E SPEED PARITY DATA STOP STATE CONNECT
// whatever the child did.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
// Options the terminal agrees to (binary, echo, suppress-go-ahead, terminal
// type, window size): a request for one is not answered again here.
constexpr unsigned char AGREED[] = {0, 1, 3, 24, 31};

struct HeldLine {
    int fd = -1;
    std::string kind;
    bool telnet = false, bin_out = false, bin_in = false;
};

HeldLine held_line()
{
    HeldLine h;
    const char *v = std::getenv("ZR_HELD_LINE");
    int com = 0, tn = 0, bo = 0, bi = 0;
    char kind[16] = "";
    if (!v || std::sscanf(v, "%d %15s %d %d %d %d", &com, kind, &h.fd, &tn, &bo, &bi) != 6 || h.fd < 3 ||
        fcntl(h.fd, F_GETFD) < 0) {
        h.fd = -1;
        return h;
    }
    h.kind = kind;
    h.telnet = tn == 1;
    h.bin_out = bo == 1;
    h.bin_in = bi == 1;
    return h;
}

std::string child_from_file(const char *self)
{
    std::string dir(self);
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    FILE *f = std::fopen((dir + "/ZRDOOR.DAT").c_str(), "r");
    if (!f)
        return "";
    char line[128] = "";
    if (!std::fgets(line, sizeof line, f))
        line[0] = 0;
    std::fclose(f);
    line[std::strcspn(line, "\r\n")] = 0;
    return line;
}

const char *command_processor()
{
    for (const char *name : {"COMSPEC", "SHELL"}) {
        const char *v = std::getenv(name);
        if (v && *v)
            return v;
    }
    return "/bin/sh";
}

// Telnet between the connection and the child's socket.
struct TelnetRelay {
    const HeldLine &line;
    enum { DATA, CMD, OPT, SUB, SUB_IAC } state = DATA;
    unsigned char verb = 0;
    bool last_cr = false;

    // From the remote: data for the child; answers to requests for options
    // nobody agreed to (refusals) for the remote.
    void from_net(const unsigned char *p, size_t n, std::string &child, std::string &net)
    {
        for (size_t i = 0; i < n; i++) {
            const unsigned char c = p[i];
            switch (state) {
            case DATA:
                if (c == IAC) {
                    state = CMD;
                } else {
                    if (!(last_cr && c == 0 && !line.bin_in))
                        child.push_back(char(c));
                    last_cr = c == '\r';
                }
                break;
            case CMD:
                if (c == IAC) {
                    child.push_back(char(IAC));
                    last_cr = false;
                    state = DATA;
                } else if (c >= WILL && c <= DONT) {
                    verb = c;
                    state = OPT;
                } else {
                    state = c == SB ? SUB : DATA;
                }
                break;
            case OPT:
                if (std::memchr(AGREED, c, sizeof AGREED) == nullptr && (verb == WILL || verb == DO)) {
                    net.push_back(char(IAC));
                    net.push_back(char(verb == WILL ? DONT : WONT));
                    net.push_back(char(c));
                }
                state = DATA;
                break;
            case SUB:
                if (c == IAC)
                    state = SUB_IAC;
                break;
            case SUB_IAC:
                state = c == SE ? DATA : SUB;
                break;
            }
        }
    }

    void to_net(const unsigned char *p, size_t n, std::string &net) const
    {
        for (size_t i = 0; i < n; i++) {
            net.push_back(char(p[i]));
            if (p[i] == IAC)
                net.push_back(char(IAC));
            else if (p[i] == '\r' && !line.bin_out)
                net.push_back('\0');
        }
    }
};

// Writes what it can of out to fd without blocking.
void flush_some(int fd, std::string &out)
{
    while (!out.empty()) {
        const ssize_t w = send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            out.erase(0, size_t(w));
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        out.clear();   // gone: nobody to take it
        return;
    }
}

// Relays between the connection and the child's end until the child has
// ended and what it wrote is out (a few seconds at most after that).
int relay_until_exit(pid_t pid, const HeldLine &line, int ours)
{
    TelnetRelay tn{line};
    std::string to_child, to_net;
    bool child_done = false, child_eof = false, net_eof = false;
    int status = 0, after_ms = 0;
    fcntl(line.fd, F_SETFL, fcntl(line.fd, F_GETFL) | O_NONBLOCK);
    fcntl(ours, F_SETFL, fcntl(ours, F_GETFL) | O_NONBLOCK);
    while (!(child_done && (child_eof || after_ms >= 500) && (to_net.empty() || after_ms >= 3000))) {
        pollfd p[2] = {{line.fd, short((net_eof ? 0 : POLLIN) | (to_net.empty() ? 0 : POLLOUT)), 0},
                       {ours, short((child_eof ? 0 : POLLIN) | (to_child.empty() ? 0 : POLLOUT)), 0}};
        poll(p, 2, 20);
        unsigned char buf[4096];
        if (!net_eof && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = recv(line.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                tn.from_net(buf, size_t(n), to_child, to_net);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                net_eof = true;
                shutdown(ours, SHUT_WR);   // the remote hung up: the child reads the end
            }
        }
        if (!child_eof && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = recv(ours, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                tn.to_net(buf, size_t(n), to_net);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                child_eof = true;
        }
        flush_some(ours, to_child);
        flush_some(line.fd, to_net);
        if (!child_done) {
            const pid_t w = waitpid(pid, &status, WNOHANG);
            child_done = w == pid || (w < 0 && errno != EINTR);
        } else {
            after_ms += 20;
        }
    }
    fcntl(line.fd, F_SETFL, fcntl(line.fd, F_GETFL) & ~O_NONBLOCK);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int run_child(const std::string &child, const HeldLine &line)
{
    int pair[2] = {-1, -1};
    if (line.fd >= 0 && line.telnet && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    if (line.fd >= 0 && !line.telnet) {
        // The child reads and writes as on any line: blocking, and a device
        // without the terminal's marks for line errors.
        fcntl(line.fd, F_SETFL, fcntl(line.fd, F_GETFL) & ~O_NONBLOCK);
        termios t;
        if (line.kind == "device" && tcgetattr(line.fd, &t) == 0) {
            t.c_iflag &= tcflag_t(~PARMRK);
            tcsetattr(line.fd, TCSANOW, &t);
        }
    }
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int fd = line.fd >= 0 ? (line.telnet ? pair[1] : line.fd) : -1;
        const char *dev = std::getenv("ZR_DOOR_LINE");
        if (fd < 0 && dev && *dev)
            fd = open(dev, O_RDWR | O_NOCTTY);
        if (fd >= 0) {
            dup2(fd, 0);
            dup2(fd, 1);
        }
        if (line.fd >= 0)
            close(line.fd);   // the child has it as its input and output only
        unsetenv("ZR_HELD_LINE");
        const char *shell = command_processor();
        if (child.empty())
            execl(shell, shell, static_cast<char *>(nullptr));
        else
            execl(shell, shell, "-c", child.c_str(), static_cast<char *>(nullptr));
        std::fprintf(stderr, "DOOR: cannot run %s: %s\n", shell, std::strerror(errno));
        _exit(127);
    }
    if (pair[0] >= 0) {
        close(pair[1]);
        const int rc = relay_until_exit(pid, line, pair[0]);
        close(pair[0]);
        return rc;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 11 || std::strcmp(argv[1], "d") != 0 || std::strcmp(argv[2], "-exl") != 0) {
        std::fprintf(stderr,
                     "usage: %s d -exl TERMINAL COM SPEED PARITY DATA STOP STATE CONNECT\n"
                     "(the terminal starts this program itself for a door)\n",
                     argc > 0 ? argv[0] : "DOOR.EXE");
        return 2;
    }
    const char *env_child = std::getenv("ZR_DOOR_CHILD");
    const std::string child = env_child ? env_child : child_from_file(argv[0]);
    unsetenv("ZR_DOOR_CHILD");
    const HeldLine line = held_line();
    if (line.fd < 0)
        unsetenv("ZR_HELD_LINE");
    run_child(child, line);

    char *terminal = argv[3];
    char e[] = "-E";
    char *again[] = {terminal, e, argv[5], argv[6], argv[7], argv[8], argv[9], argv[10], nullptr};
    execv(terminal, again);
    std::fprintf(stderr, "DOOR: cannot start %s again: %s\n", terminal, std::strerror(errno));
    return 1;
}
