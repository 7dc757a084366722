// Printer: a lazily opened stream to a file or a command. After an error the
// stream is closed and the error stays until the target is set again or the
// printer closed, so a dead command is not restarted for every character.
#include "platform/printer.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dosfs.h"
#include "platform/video.h"

namespace {

std::string target;          // empty = default file
FILE *out = nullptr;
bool out_is_pipe = false;
bool failed = false;
bool capturing = false;
std::string captured;

// A reader that went away must give EPIPE, not end the program.
void ignore_sigpipe()
{
    struct sigaction sa;
    if (sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL) {
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGPIPE, &sa, nullptr);
    }
}

std::string default_file()
{
    // ZRPATH is read as the program reads it, a DOS path; failing that, as
    // a host directory.
    const char *home = std::getenv("ZRPATH");
    std::string dir;
    if (home && *home) {
        char host[4096];
        struct stat st;
        dir = dos_host_path(home, host, sizeof host) == 0 && stat(host, &st) == 0 && S_ISDIR(st.st_mode) ? host : home;
    }
    if (dir.empty())
        return "PRINTER.OUT";
    if (dir.back() != '/')
        dir += '/';
    return dir + "PRINTER.OUT";
}

bool open_target()
{
    if (out)
        return true;
    if (failed)
        return false;
    if (!target.empty() && target[0] == '|') {
        ignore_sigpipe();
        std::fflush(nullptr);   // the child must not inherit and repeat our buffers
        out = popen(target.c_str() + 1, "w");
        out_is_pipe = true;
    } else {
        out = std::fopen(target.empty() ? default_file().c_str() : target.c_str(), "ab");
        out_is_pipe = false;
    }
    if (!out)
        failed = true;
    return out != nullptr;
}

// Returns false when the stream had an error (it is then closed).
bool close_stream()
{
    if (!out)
        return true;
    bool ok = std::fflush(out) == 0 && !std::ferror(out);
    if (out_is_pipe) {
        int st = pclose(out);
        ok = ok && st != -1;
    } else {
        ok = std::fclose(out) == 0 && ok;
    }
    out = nullptr;
    return ok;
}

} // namespace

int prn_set_target(const char *desc)
{
    if (desc && desc[0] == '|' && desc[1 + std::strspn(desc + 1, " \t")] == '\0')
        return -1;   // a pipe needs a command
    close_stream();
    failed = false;
    target = desc ? desc : "";
    return 0;
}

int prn_putc(int c)
{
    if (capturing) {
        captured.push_back(static_cast<char>(c));
        return 0;
    }
    if (!open_target())
        return -1;
    if (std::fputc(c & 0xFF, out) == EOF || std::ferror(out)) {
        close_stream();
        failed = true;
        return -1;
    }
    // Line by line, as a printer prints: the file (or the command) has
    // each line when it ends, not when the buffer fills or the program ends.
    if ((c == '\n' || c == 0x0C) && std::fflush(out) != 0) {
        close_stream();
        failed = true;
        return -1;
    }
    return 0;
}

void prn_print_screen()
{
    for (int row = 0; row < VID_ROWS; row++) {
        char line[VID_COLS];
        int len = 0;
        for (int col = 0; col < VID_COLS; col++) {
            char ch = static_cast<char>(video.cells[row * VID_COLS + col] & 0xFF);
            line[col] = ch == '\0' ? ' ' : ch;   // an empty cell shows as a blank
            if (line[col] != ' ')
                len = col + 1;
        }
        for (int i = 0; i < len; i++)
            if (prn_putc(static_cast<unsigned char>(line[i])) != 0)
                return;
        if (prn_putc('\r') != 0 || prn_putc('\n') != 0)
            return;
    }
    prn_flush();
}

void prn_flush()
{
    if (out && std::fflush(out) != 0) {
        close_stream();
        failed = true;
    }
}

void prn_close()
{
    close_stream();
    failed = false;
}

void prn_capture(bool on)
{
    capturing = on;
    captured.clear();
}

const std::string &prn_captured()
{
    return captured;
}
