// Platform set-up: the long options and their environment variables, bringing
// the devices up and down, the test state, and the idle sleep. plat_idle
// waits in poll(2) on the display's input and a wake pipe that plat_wake
// fills from the serial thread or a signal handler; on the simulated clock
// it moves time instead of sleeping.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/uart.h"
#include "platform/audio.h"
#include "serial/timer.h"

PlatformOptions plat_options;

namespace {

void (*wait_hook)() = nullptr;

enum OptKind { OPT_DISPLAY, OPT_COM, OPT_DRIVE, OPT_PRINTER, OPT_HEAP, OPT_MONO, OPT_NO_SOUND, OPT_KEYS, OPT_HELP, OPT_VERSION };

struct OptRow {
    std::string_view name;   // after "--"; "drive-" takes any letter after it
    const char *env;         // null: no environment variable
    OptKind kind;
    int index;               // COM port 0-3
    bool takes_value;
};

constexpr OptRow OPTION_TABLE[] = {
    {"display", "ZR_DISPLAY", OPT_DISPLAY, 0, true},
    {"com1", "ZR_COM1", OPT_COM, 0, true},
    {"com2", "ZR_COM2", OPT_COM, 1, true},
    {"com3", "ZR_COM3", OPT_COM, 2, true},
    {"com4", "ZR_COM4", OPT_COM, 3, true},
    {"drive-", "ZR_DRIVE_", OPT_DRIVE, 0, true},
    {"printer", "ZR_PRINTER", OPT_PRINTER, 0, true},
    {"heap-kb", "ZR_HEAP_KB", OPT_HEAP, 0, true},
    {"mono", "ZR_MONO", OPT_MONO, 0, false},
    {"no-sound", "ZR_NO_SOUND", OPT_NO_SOUND, 0, false},
    {"keys", nullptr, OPT_KEYS, 0, false},
    {"help", nullptr, OPT_HELP, 0, false},
    {"version", nullptr, OPT_VERSION, 0, false},
};

constexpr long HEAP_KB_MIN = 64, HEAP_KB_MAX = 1048576;

const char HELP_TEXT[] =
    "Platform options (each also read from the environment variable shown;\n"
    "an option overrides its variable):\n"
    "  --display=tty|none|sdl how the screen is shown (ZR_DISPLAY); tty when\n"
    "                         standard output is a terminal, else none; sdl is\n"
    "                         a window of its own (needs a graphical session)\n"
    "  --com1=LINE ... --com4=LINE\n"
    "                         what is on each port (ZR_COM1 ... ZR_COM4): modem\n"
    "                         (the virtual modem), a device such as /dev/ttyUSB0,\n"
    "                         tcp:HOST:PORT, telnet:HOST:PORT, pty or none;\n"
    "                         COM1 is modem and the others none by default\n"
    "  --drive-c=DIR ...      host directory of a drive letter (ZR_DRIVE_C ...);\n"
    "                         C: is / unless mapped, other drives do not exist\n"
    "  --printer=FILE         printer output appended to FILE (ZR_PRINTER);\n"
    "  --printer='|COMMAND'   or piped into COMMAND; default PRINTER.OUT in\n"
    "                         the home directory ($ZRPATH, else the current one)\n"
    "  --heap-kb=N            size of the far heap in KB, 64 to 1048576\n"
    "                         (ZR_HEAP_KB; default 512)\n"
    "  --mono                 monochrome display, video mode 7, and no sound\n"
    "                         (ZR_MONO=1)\n"
    "  --no-sound             the speaker through the terminal bell only, never\n"
    "                         the sound device (ZR_NO_SOUND=1)\n"
    "  --keys                 show each key's record and name; Esc twice ends\n"
    "  --help, --version      this text; the version\n";

// Parse a yes/no value of an environment variable.
int parse_bool(const char *v, bool *out)
{
    static constexpr std::string_view YES[] = {"1", "yes", "true", "on", "y"};
    static constexpr std::string_view NO[] = {"", "0", "no", "false", "off", "n"};
    std::string low;
    for (const char *p = v; *p; p++)
        low += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    for (auto y : YES)
        if (low == y) {
            *out = true;
            return 0;
        }
    for (auto n : NO)
        if (low == n) {
            *out = false;
            return 0;
        }
    return -1;
}

// Apply one value; `what` names its source in messages ("--com1", "ZR_COM1").
int apply(const OptRow &row, int letter, const char *value, const std::string &what)
{
    switch (row.kind) {
    case OPT_DISPLAY:
        if (!std::strcmp(value, "tty"))
            plat_options.display = DISPLAY_TTY;
        else if (!std::strcmp(value, "none"))
            plat_options.display = DISPLAY_NONE;
        else if (!std::strcmp(value, "sdl"))
            plat_options.display = DISPLAY_SDL;
        else {
            std::fprintf(stderr, "zr: %s=%s: the display is tty, none or sdl\n", what.c_str(), value);
            return -1;
        }
        return 0;
    case OPT_COM:
        if (!*value) {
            std::fprintf(stderr, "zr: %s needs a line (modem, a device, tcp:HOST:PORT, telnet:HOST:PORT, pty or none)\n",
                         what.c_str());
            return -1;
        }
        plat_options.com[row.index] = value;
        return 0;
    case OPT_DRIVE: {
        struct stat st;
        if (!*value || stat(value, &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "zr: %s=%s: not a directory\n", what.c_str(), value);
            return -1;
        }
        plat_options.drive[letter] = value;
        return 0;
    }
    case OPT_PRINTER:
        if (!*value || (value[0] == '|' && value[1 + std::strspn(value + 1, " \t")] == '\0')) {
            std::fprintf(stderr, "zr: %s needs a file name or |COMMAND\n", what.c_str());
            return -1;
        }
        plat_options.printer = value;
        return 0;
    case OPT_HEAP: {
        char *end = nullptr;
        errno = 0;
        long kb = std::strtol(value, &end, 10);
        if (!*value || *end || errno || kb < HEAP_KB_MIN || kb > HEAP_KB_MAX) {
            std::fprintf(stderr, "zr: %s=%s: the heap size is a number of KB from %ld to %ld\n", what.c_str(), value,
                         HEAP_KB_MIN, HEAP_KB_MAX);
            return -1;
        }
        plat_options.heap_kb = kb;
        return 0;
    }
    case OPT_MONO:
        if (parse_bool(value, &plat_options.mono) != 0) {
            std::fprintf(stderr, "zr: %s=%s: use 1 or 0\n", what.c_str(), value);
            return -1;
        }
        return 0;
    case OPT_NO_SOUND:
        if (parse_bool(value, &plat_options.no_sound) != 0) {
            std::fprintf(stderr, "zr: %s=%s: use 1 or 0\n", what.c_str(), value);
            return -1;
        }
        return 0;
    case OPT_KEYS:
        plat_options.keys_mode = true;
        return 0;
    case OPT_HELP:
        plat_options.help = true;
        return 0;
    case OPT_VERSION:
        plat_options.version = true;
        return 0;
    }
    return -1;
}

int drive_letter_index(char c)
{
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    return -1;
}

int read_environment()
{
    for (const OptRow &row : OPTION_TABLE) {
        if (!row.env)
            continue;
        if (row.kind == OPT_DRIVE) {
            for (int d = 0; d < 26; d++) {
                std::string name = std::string(row.env) + static_cast<char>('A' + d);
                const char *v = std::getenv(name.c_str());
                if (v && apply(row, d, v, name) != 0)
                    return -1;
            }
            continue;
        }
        const char *v = std::getenv(row.env);
        if (v && apply(row, 0, v, row.env) != 0)
            return -1;
    }
    return 0;
}

// The row of a long option (text after "--", up to any '='), and the drive
// letter of --drive-X.
const OptRow *find_option(std::string_view name, int *letter)
{
    for (const OptRow &row : OPTION_TABLE) {
        if (row.kind == OPT_DRIVE) {
            if (name.size() == row.name.size() + 1 && name.substr(0, row.name.size()) == row.name &&
                (*letter = drive_letter_index(name.back())) >= 0)
                return &row;
        } else if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

// Wake pipe: read end polled by plat_idle, write end filled by plat_wake.
std::atomic<int> wake_rd{-1}, wake_wr{-1};
std::atomic<bool> wake_pending{false};
std::once_flag wake_once;

void wake_pipe_open()
{
    std::call_once(wake_once, [] {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            wake_rd.store(fds[0]);
            wake_wr.store(fds[1]);
        }
    });
}

void wake_drain()
{
    wake_pending.store(false);
    int fd = wake_rd.load();
    if (fd < 0)
        return;
    // A short read has emptied the pipe: no second read to hear EAGAIN.
    char buf[64];
    while (read(fd, buf, sizeof buf) == ssize_t(sizeof buf)) {
    }
}

// Per-process directory that tests see as drive C:, removed at exit by the
// process that made it (not by forked children).
std::string test_dir;
pid_t test_dir_owner = 0;

void remove_tree(const std::string &path);

void empty_dir(const std::string &path)
{
    DIR *d = opendir(path.c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        remove_tree(path + "/" + e->d_name);
    }
    closedir(d);
}

void remove_tree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);
        empty_dir(path);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

void remove_test_dir()
{
    if (!test_dir.empty() && getpid() == test_dir_owner) {
        const int r = chdir("/");   // out of the directory before it goes
        (void)r;
        remove_tree(test_dir);
    }
}

// Test directories carry the pid of their process. A process that ended
// without running its exit handlers (a crash, a death test's child) leaves
// its directory behind; the next test process removes those of dead pids.
void sweep_stale_test_dirs(const std::string &tmp)
{
    DIR *d = opendir(tmp.c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        unsigned long pid = 0;
        int used = 0;
        if (std::sscanf(e->d_name, "zr-test-%lu-%*6c%n", &pid, &used) != 1 || used == 0 ||
            e->d_name[used] != '\0' || pid == 0)
            continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            remove_tree(tmp + "/" + e->d_name);
    }
    closedir(d);
}

const char *make_test_dir()
{
    if (test_dir.empty()) {
        const char *env_tmp = std::getenv("TMPDIR");
        const std::string tmp = env_tmp && *env_tmp ? env_tmp : "/tmp";
        sweep_stale_test_dirs(tmp);
        std::string templ = tmp + "/zr-test-" + std::to_string(getpid()) + "-XXXXXX";
        if (!mkdtemp(templ.data()))
            return nullptr;
        test_dir = templ;
        test_dir_owner = getpid();
        std::atexit(remove_test_dir);
    } else {
        empty_dir(test_dir);
    }
    return test_dir.c_str();
}

} // namespace

int plat_parse_args(int *argc, char **argv)
{
    if (read_environment() != 0)
        return -1;
    int out = 1;
    int i = 1;
    for (; i < *argc; i++) {
        const char *arg = argv[i];
        if (!std::strcmp(arg, "--")) {   // the rest is the program's
            i++;
            break;
        }
        if (std::strncmp(arg, "--", 2) != 0) {
            argv[out++] = argv[i];
            continue;
        }
        std::string_view body(arg + 2);
        const size_t eq = body.find('=');
        std::string_view name = body.substr(0, eq);
        int letter = 0;
        const OptRow *row = find_option(name, &letter);
        const std::string what = "--" + std::string(name);
        if (!row) {
            std::fprintf(stderr, "zr: unknown option %s (zr --help lists the options)\n", what.c_str());
            return -1;
        }
        const char *value = "";
        if (row->takes_value) {
            if (eq != std::string_view::npos) {
                value = arg + 2 + eq + 1;
            } else if (i + 1 < *argc) {
                value = argv[++i];
            } else {
                std::fprintf(stderr, "zr: %s needs a value (%s=...)\n", what.c_str(), what.c_str());
                return -1;
            }
        } else if (eq != std::string_view::npos) {
            std::fprintf(stderr, "zr: %s takes no value\n", what.c_str());
            return -1;
        } else if (row->kind == OPT_MONO || row->kind == OPT_NO_SOUND) {
            value = "1";
        }
        if (apply(*row, letter, value, what) != 0)
            return -1;
    }
    for (; i < *argc; i++)
        argv[out++] = argv[i];
    for (int k = out; k < *argc; k++)
        argv[k] = nullptr;
    *argc = out;
    return 0;
}

const char *plat_options_help()
{
    return HELP_TEXT;
}

int plat_init()
{
    int rc = 0;
    clk_sim_stop();
    wake_pipe_open();
    far_heap_set_size(plat_options.heap_kb > 0 ? static_cast<size_t>(plat_options.heap_kb) * 1024 : FAR_HEAP_DEFAULT);
    for (int d = 0; d < 26; d++) {
        if (!plat_options.drive[d].empty() && dos_map_drive(static_cast<char>('A' + d), plat_options.drive[d].c_str()) != 0) {
            std::fprintf(stderr, "zr: drive %c: cannot be mapped to %s\n", 'A' + d, plat_options.drive[d].c_str());
            rc = -1;
        }
    }
    if (prn_set_target(plat_options.printer.c_str()) != 0) {
        std::fprintf(stderr, "zr: printer %s: not a file name or |COMMAND\n", plat_options.printer.c_str());
        rc = -1;
    }
    if (plat_options.mono)
        vid_set_mode(7);
    for (int n = 0; n < 4; n++) {
        const std::string &desc = plat_options.com[n];
        const char *line = !desc.empty() ? desc.c_str() : n == 0 ? "modem" : "none";
        if (line_configure(n + 1, line) != 0) {
            std::fprintf(stderr, "zr: COM%d: cannot use the line %s\n", n + 1, line);
            rc = -1;
        }
    }
    // A start that cannot go on leaves the host terminal as it was, with
    // the messages above on it: the display is taken only when all is well.
    if (rc != 0) {
        line_close_all();
        prn_close();
        return rc;
    }
    sig_install();
    DisplayKind kind = plat_options.display >= 0 ? static_cast<DisplayKind>(plat_options.display)
                                                 : isatty(STDOUT_FILENO) ? DISPLAY_TTY : DISPLAY_NONE;
    if (disp_open(kind) != 0) {
        line_close_all();
        prn_close();
        return -1;
    }
    const bool sound = !plat_options.no_sound && !plat_options.mono;
    if (kind == DISPLAY_SDL)
        audio_init(sound);
    else
        audio_init_background(sound);
    return 0;
}

void plat_shutdown()
{
    line_close_all();
    prn_close();
    audio_shutdown();
    disp_close();
}

void plat_test_init()
{
    wake_pipe_open();
    wake_drain();
    plat_options = PlatformOptions{};
    disp_close();
    disp_open(DISPLAY_NONE);
    clk_sim_start(2026, 12, 21, 12u * 360000u);
    timer_reset();
    spk_reset();
    spk_record(true);
    prn_close();
    prn_set_target(nullptr);
    prn_capture(true);
    far_heap_reset(FAR_HEAP_DEFAULT);
    bios_set_model_byte(0xFC);
    pckbd_flush();
    pckbd_set_shift_state(0);
    vid_set_mode(3);
    vid_reset();
    con_window(1, 1, VID_COLS, VID_ROWS);
    con_textattr(0x07);
    uart_reset_all();
    for (int n = 1; n <= 4; n++)
        line_configure(n, "test");
    const char *dir = make_test_dir();
    if (!dir || dos_reset(dir) != 0) {
        std::fprintf(stderr, "zr: cannot make the test directory for drive C:\n");
        std::abort();
    }
    // Let the emulation take in the test lines' modem status now, so that
    // the wake it causes does not end the test's first idle sleep.
    clk_sim_advance_ms(0);
    wake_drain();
}

const char *plat_test_dir()
{
    return test_dir.c_str();
}

int plat_idle(int max_ms)
{
    uart_run_owed();
    // Rate-limited like the keyboard poll's refresh: a line streaming in
    // sleeps hundreds of times a second, the screen need not be drawn as
    // often. A draw left pending is a deadline below, so it still comes.
    disp_tick();
    int limit = max_ms < 0 ? 0 : max_ms;
    const int deadline = disp_next_deadline_ms();
    if (deadline >= 0 && deadline < limit)
        limit = deadline;
    audio_tick();
    const int audio_due = audio_deadline_ms();
    if (audio_due >= 0 && audio_due < limit)
        limit = audio_due;

    if (clk_is_sim()) {
        // Time moves a millisecond at a time so that a byte arriving (the
        // emulation wakes us) ends the sleep as it would on the real clock.
        int slept = 0;
        if (!wake_pending.load()) {
            while (slept < limit) {
                clk_sim_advance_ms(1);
                slept++;
                if (wake_pending.load())
                    break;
            }
        }
        wake_drain();
        disp_pump_input();
        return slept;
    }

    wake_pipe_open();
    struct pollfd fds[2 + 16];
    int nfds = 0;
    const int in_fd = disp_input_fd();
    if (in_fd >= 0)
        fds[nfds++] = {in_fd, POLLIN, 0};
    const int wfd = wake_rd.load();
    if (wfd >= 0)
        fds[nfds++] = {wfd, POLLIN, 0};
    const int first_line = nfds;
    uint64_t limit_ns = static_cast<uint64_t>(limit) * 1000000u;
    const int lines = uart_wait_fds(fds + nfds, 16, &limit_ns);
    nfds += lines;
    const uint64_t t0 = clk_mono_ms();
    bool polled = false;
    if (!wake_pending.load()) {
        const timespec ts{static_cast<time_t>(limit_ns / 1000000000u), static_cast<long>(limit_ns % 1000000000u)};
        if (ppoll(fds, static_cast<nfds_t>(nfds), &ts, nullptr) >= 0)
            polled = true;
        else if (errno != EINTR)
            clk_sleep_ms(static_cast<uint32_t>(limit));   // cannot wait on the descriptors: just sleep
    }
    uart_take_input(fds + first_line, lines);
    // The wait's poll has just looked at the terminal and the pipe: what it
    // found quiet is not asked again (a read of an empty pipe, a second
    // poll of the terminal). A wake-up whose byte is not yet in the pipe
    // has set the flag, so the pipe is read then as well.
    if (!polled || wake_pending.load() || (wfd >= 0 && fds[first_line - 1].revents))
        wake_drain();
    disp_pump_after_wait(polled && in_fd >= 0 && fds[0].revents == 0);
    return static_cast<int>(clk_mono_ms() - t0);
}

void plat_set_wait_hook(void (*hook)())
{
    wait_hook = hook;
}

void plat_wait_ms(uint32_t ms)
{
    uart_run_owed();
    if (ms == 0)
        return;
    if (clk_is_sim()) {
        disp_refresh();
        clk_sleep_ms(ms);
        return;
    }
    constexpr uint64_t LIVE_MS = 1000;
    const uint64_t start = clk_mono_ms();
    const uint64_t end = start + ms;
    uint64_t next_live = start + LIVE_MS;
    static bool in_hook = false;   // the hook's own drawing may wait
    for (;;) {
        disp_refresh();
        const uint64_t now = clk_mono_ms();
        if (now >= end)
            break;
        if (now >= next_live) {
            next_live = now + LIVE_MS;
            if (wait_hook && !in_hook) {
                in_hook = true;
                wait_hook();
                in_hook = false;
                disp_refresh();
            }
        }
        uint64_t until = end < next_live ? end : next_live;
        int limit = static_cast<int>(until - now);
        const int deadline = disp_next_deadline_ms();
        if (deadline >= 0 && deadline < limit)
            limit = deadline;
        // A transfer's lines are read by the waits too (uart_wait_fds): a
        // pause must still hear what arrives during it.
        struct pollfd fds[1 + 16];
        int nfds = 0;
        const int in_fd = disp_input_fd();
        if (in_fd >= 0)
            fds[nfds++] = {in_fd, POLLIN, 0};
        uint64_t limit_ns = static_cast<uint64_t>(limit > 0 ? limit : 1) * 1000000u;
        const int lines = uart_wait_fds(fds + nfds, 16, &limit_ns);
        const int first_line = nfds;
        nfds += lines;
        if (nfds > 0) {
            const timespec ts{static_cast<time_t>(limit_ns / 1000000000u), static_cast<long>(limit_ns % 1000000000u)};
            if (ppoll(fds, static_cast<nfds_t>(nfds), &ts, nullptr) < 0 && errno != EINTR)
                clk_sleep_ms(static_cast<uint32_t>(limit));
            uart_take_input(fds + first_line, lines);
            if (in_fd >= 0)
                disp_pump_input();
        } else {
            clk_sleep_ms(static_cast<uint32_t>(limit > 0 ? limit : 1));
        }
    }
}

void plat_wake()
{
    // One byte in the pipe per sleep is enough: a wake-up already pending
    // (the flag is cleared before the pipe is drained) needs no second write.
    if (wake_pending.exchange(true))
        return;
    const int fd = wake_wr.load();
    if (fd >= 0) {
        const int saved = errno;
        ssize_t r = write(fd, "", 1);   // a full pipe is already a wake-up
        (void)r;
        errno = saved;
    }
}
