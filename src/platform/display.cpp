// The display: `none` draws nothing; `tty` draws the video cells on the host
// terminal through ncursesw and decodes the terminal's input into PC keys.
//
// The tty side keeps a shadow copy of the cells it last drew and sends only
// cells that differ, then one refresh; with nothing changed it writes
// nothing at all, so an idle program costs the terminal nothing. A screen
// that scrolled is scrolled in the curses window first, so the terminal gets
// a scroll and the new lines instead of every cell again. ncurses is
// used for output only: it never reads input (no keypad mode), the bytes go
// through the key decoder (keymap.h) instead, which knows the PC's keys.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>
#include <term.h>
#undef lines
#undef columns

#include "platform/display.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "platform/cp437.h"
#include "platform/display_sdl.h"
#include "platform/keymap.h"
#include "platform/pckbd.h"
#include "platform/signals.h"
#include "platform/video.h"

namespace {

constexpr int CELLS = VID_ROWS * VID_COLS;

struct Tty {
    SCREEN *scr = nullptr;
    FILE *out = nullptr, *in = nullptr;
    int fd = -1;                 // the terminal: input, termios, emergency writes
    bool own_fd = false;
    termios saved{};             // as we found it
    bool suspended = false;
    bool child_keys = false;     // suspended, but keys still read (disp_child_keys)
    bool input_gone = false;     // end of file or an error on the terminal
    // What the terminal shows now; a row not known (the ones a scroll left
    // open) is drawn whole, and nothing is known until the first draw.
    uint16_t shadow[CELLS];
    bool shadow_valid = false;
    bool row_known[VID_ROWS] = {};
    uint64_t row_hash[VID_ROWS] = {};   // of the shadow's rows, for finding a scroll
    int shown_col = -1, shown_row = -1;
    int shown_vis = -1;          // curs_set value last set; -1 unknown
    // Each attribute as curses draws it, with a blank; the glyph goes in at
    // the draw. Made again when the video mode changes (monochrome rules).
    cchar_t look[256];
    bool look_invisible[256];
    int look_mode = -1;
    bool too_small = false;
    // Rendering, worked out once per open.
    enum { COLOURS_16, COLOURS_8, MONO } colours = MONO;
    wchar_t glyph[256];
    KeyDecoder keys;
    uint64_t last_draw_ms = 0;
    bool draw_pending = false;
    uint64_t pending_since_ms = 0;   // when the first change not yet drawn was seen
};

DisplayKind kind = DISPLAY_NONE;
Tty tty;

// Precomputed for disp_emergency_restore, which may only write(2) and tcsetattr.
char reset_seq[256];
size_t reset_len = 0;
int emergency_fd = -1;
termios emergency_termios;
volatile sig_atomic_t emergency_armed = 0;

uint64_t real_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// ---- set-up ---------------------------------------------------------------

// Wide characters need a UTF-8 character type whatever LANG says. Only the
// character type is changed: numbers and dates stay as the program prints them.
bool use_utf8_ctype()
{
    auto utf8 = [] {
        const char *cs = nl_langinfo(CODESET);
        return cs && (strcmp(cs, "UTF-8") == 0 || strcmp(cs, "utf8") == 0);
    };
    setlocale(LC_CTYPE, "");
    if (utf8())
        return true;
    for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
        if (setlocale(LC_CTYPE, name) && utf8())
            return true;
    return false;
}

// ASCII stand-ins for a terminal that cannot show the glyphs.
wchar_t plain_glyph(uint8_t b)
{
    if (b >= 0x20 && b < 0x7F)
        return b;
    if (b == 0xB3 || b == 0xBA)
        return '|';
    if (b == 0xC4 || b == 0xCD)
        return '-';
    if ((b >= 0xB0 && b <= 0xB2) || (b >= 0xDB && b <= 0xDF))
        return '#';
    if (b >= 0xB4 && b <= 0xDA)
        return '+';
    if (b == 0 || b == 0xFF)
        return ' ';
    return '?';
}

void build_glyphs(bool utf8)
{
    for (int b = 0; b < 256; b++) {
        wchar_t wc = wchar_t(cp437_to_unicode(uint8_t(b)));
        tty.glyph[b] = (utf8 && wcwidth(wc) == 1) ? wc : plain_glyph(uint8_t(b));
    }
}

// PC colour numbers (blue 1, red 4) to the terminal's (red 1, blue 4).
constexpr short PC_TO_CURSES[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                   COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Pair numbers. With 16 colours every attribute has a pair of its own, so
// the PC's grey on black stays that even on a terminal whose own colours
// are black on white. With 8 colours (64 pairs) the colour bits with 07h
// turned to 0 make the numbers, and pair 0, the terminal's own colours,
// is declared grey on black.
short pair_of(int fg, int bg)
{
    if (tty.colours == Tty::COLOURS_16)
        return short((bg << 4 | fg) + 1);
    return short((bg << 3 | (fg & 7)) ^ 7);
}

void setup_colours()
{
    tty.colours = Tty::MONO;
    if (!has_colors() || start_color() == ERR)
        return;
    if (COLORS >= 16 && COLOR_PAIRS > 128)
        tty.colours = Tty::COLOURS_16;
    else if (COLORS >= 8 && COLOR_PAIRS >= 64)
        tty.colours = Tty::COLOURS_8;
    else
        return;
    if (tty.colours == Tty::COLOURS_8)
        assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    int fgs = tty.colours == Tty::COLOURS_16 ? 16 : 8;
    for (int bg = 0; bg < 8; bg++)
        for (int fg = 0; fg < fgs; fg++) {
            short p = pair_of(fg, bg);
            if (p != 0)
                init_pair(p, short(PC_TO_CURSES[fg & 7] + (fg & 8)), PC_TO_CURSES[bg]);
        }
    // With 16, pair 0 is the terminal's own colours and the window's
    // background (what the monochrome rules and the too-small notice get) is
    // the PC's grey on black. Without the terminal's own colours, ncurses on
    // a terminal without background-colour erase (tmux) fills each row a
    // scroll brings in with blanks before drawing it.
    if (tty.colours == Tty::COLOURS_16 && use_default_colors() == OK)
        wbkgd(stdscr, COLOR_PAIR(pair_of(7, 0)) | ' ');
}

// The terminfo string without its padding marks ("$<5>").
void append_cap(const char *cap)
{
    char *s = tigetstr(const_cast<char *>(cap));
    if (!s || s == reinterpret_cast<char *>(-1))
        return;
    for (; *s && reset_len < sizeof reset_seq; s++) {
        if (s[0] == '$' && s[1] == '<') {
            const char *e = strchr(s, '>');
            if (e) {
                s = const_cast<char *>(e);
                continue;
            }
        }
        reset_seq[reset_len++] = *s;
    }
}

void prepare_emergency()
{
    reset_len = 0;
    append_cap("sgr0");
    append_cap("cnorm");
    append_cap("rmcup");
    emergency_fd = tty.fd;
    emergency_termios = tty.saved;
    emergency_armed = 1;
}

// ---- drawing --------------------------------------------------------------

void render_attr(uint8_t a, attr_t *attrs, short *pair, bool *invisible)
{
    int fg = a & 0x0F, bg = (a >> 4) & 0x07;
    *attrs = (a & 0x80) ? A_BLINK : A_NORMAL;
    *pair = 0;
    *invisible = false;
    if (tty.colours == Tty::MONO || video.mode == 7) {
        // The monochrome adapter's rules: 70h reverse, 01h underline, 08h bright.
        if (bg == 7 && (fg & 7) == 0)
            *attrs |= A_REVERSE;
        else if ((fg & 7) == 1)
            *attrs |= A_UNDERLINE;
        if (fg & 8)
            *attrs |= A_BOLD;
        *invisible = (fg & 7) == 0 && bg == 0;
        return;
    }
    *pair = pair_of(fg, bg);
    if (tty.colours == Tty::COLOURS_8 && (fg & 8))
        *attrs |= A_BOLD;
}

void build_looks()
{
    const wchar_t blank[2] = {L' ', 0};
    for (int a = 0; a < 256; a++) {
        attr_t attrs;
        short pair;
        render_attr(uint8_t(a), &attrs, &pair, &tty.look_invisible[a]);
        setcchar(&tty.look[a], blank, attrs, pair, nullptr);
    }
    tty.look_mode = video.mode;
}

// Columns from..to of a row into the curses window, as one run: no cursor
// advance, so the bottom-right cell is as easy as any other.
void draw_span(int row, int from, int to, const uint16_t *cells)
{
    cchar_t run[VID_COLS];
    for (int c = from; c <= to; c++) {
        const uint16_t cell = cells[c];
        const uint8_t a = uint8_t(cell >> 8);
        run[c - from] = tty.look[a];
        if (!tty.look_invisible[a])
            run[c - from].chars[0] = tty.glyph[cell & 0xFF];
    }
    mvwadd_wchnstr(stdscr, row, from, run, to - from + 1);
}

uint64_t row_hash_of(const uint16_t *row)
{
    uint64_t h = 1469598103934665603ull;
    for (int c = 0; c < VID_COLS; c++)
        h = (h ^ row[c]) * 1099511628211ull;
    return h;
}

bool same_row(const uint16_t *a, const uint16_t *b)
{
    return std::memcmp(a, b, VID_COLS * sizeof *a) == 0;
}

// Whether the new screen is the shown one moved up (n > 0) or down (n < 0)
// by n rows within rows top..bottom: the run of moved rows that saves the
// most redrawn rows, if it saves at least a few. Rows that did not change
// save nothing (blank rows match any move).
struct Scroll {
    int top = 0, bottom = 0, n = 0;
};

Scroll find_scroll(const uint16_t *cells, const uint64_t *hash)
{
    constexpr int WORTH = 3;
    Scroll best;
    int best_saved = WORTH - 1;
    for (int n = 1 - VID_ROWS; n < VID_ROWS; n++) {
        if (n == 0)
            continue;
        int saved = 0, start = -1;
        // Row r shows what row r + n showed; a run ends where that fails.
        for (int r = 0; r <= VID_ROWS; r++) {
            const int from = r + n;
            bool moved = r < VID_ROWS && from >= 0 && from < VID_ROWS && tty.row_known[from] &&
                         hash[r] == tty.row_hash[from] &&
                         same_row(cells + r * VID_COLS, tty.shadow + from * VID_COLS);
            if (moved) {
                if (start < 0)
                    start = r, saved = 0;
                if (!tty.row_known[r] || hash[r] != tty.row_hash[r])
                    saved++;
                continue;
            }
            if (start >= 0 && saved > best_saved) {
                best_saved = saved;
                best.n = n;
                best.top = n > 0 ? start : start + n;
                best.bottom = n > 0 ? r - 1 + n : r - 1;
            }
            start = -1;
        }
    }
    return best;
}

// Moves the curses window's rows and the shadow alike; the rows left open
// are drawn whole afterwards.
void apply_scroll(const Scroll &s)
{
    wsetscrreg(stdscr, s.top, s.bottom);
    scrollok(stdscr, TRUE);
    wscrl(stdscr, s.n);
    scrollok(stdscr, FALSE);
    wsetscrreg(stdscr, 0, LINES - 1);
    const int height = s.bottom - s.top + 1, moved = height - (s.n > 0 ? s.n : -s.n);
    const int to = s.n > 0 ? s.top : s.top - s.n, from = s.n > 0 ? s.top + s.n : s.top;
    std::memmove(tty.shadow + to * VID_COLS, tty.shadow + from * VID_COLS,
                 size_t(moved) * VID_COLS * sizeof tty.shadow[0]);
    std::memmove(tty.row_hash + to, tty.row_hash + from, size_t(moved) * sizeof tty.row_hash[0]);
    const int open = s.n > 0 ? s.bottom - s.n + 1 : s.top;
    for (int r = open; r < open + height - moved; r++)
        tty.row_known[r] = false;
}

void show_too_small()
{
    werase(stdscr);
    char msg[96];
    snprintf(msg, sizeof msg, "ZR Volta needs an %dx%d terminal; this one is %dx%d.", VID_COLS, VID_ROWS,
             COLS, LINES);
    const char *const lines[] = {msg, "Make it larger, or press q or Alt-X to leave."};
    int row = LINES / 2 - 1;
    for (const char *text : lines) {
        int len = int(strlen(text));
        int col = len < COLS ? (COLS - len) / 2 : 0;
        mvwaddnstr(stdscr, row < 0 ? 0 : row, col, text, COLS);
        row++;
    }
    curs_set(0);
    tty.shown_vis = -1;
    wrefresh(stdscr);
}

// The terminal's size as the kernel knows it; ncurses follows.
void take_size()
{
    winsize ws{};
    if (ioctl(tty.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resize_term(ws.ws_row, ws.ws_col);
    tty.too_small = LINES < VID_ROWS || COLS < VID_COLS;
    tty.shadow_valid = false;
    tty.shown_vis = -1;
    clearok(curscr, TRUE);
    if (tty.too_small)
        show_too_small();
}

// How the cursor should show: 0 hidden, 1 normal, 2 block. A tall cursor
// (insert mode's lines 1-7) shows as the terminal's block.
int cursor_vis()
{
    const int col = video.cur_col, row = video.cur_row;
    const bool on_screen = col >= 0 && col < VID_COLS && row >= 0 && row < VID_ROWS;
    return (video.cur_hidden || !on_screen) ? 0 : (video.cur_start & 0x1F) <= 3 ? 2 : 1;
}

// Whether a draw would send anything: a cell or the cursor differs from
// what the terminal shows.
bool tty_dirty()
{
    if (!tty.shadow_valid || video.mode != tty.look_mode ||
        std::memcmp(vid_mem(), tty.shadow, sizeof tty.shadow) != 0)
        return true;
    const int vis = cursor_vis();
    return vis != tty.shown_vis ||
           (vis && (video.cur_col != tty.shown_col || video.cur_row != tty.shown_row));
}

void tty_draw()
{
    if (sig_take_resize())
        take_size();
    if (tty.too_small)
        return;
    if (video.mode != tty.look_mode) {
        build_looks();
        tty.shadow_valid = false;
    }
    if (!tty.shadow_valid)
        std::fill(std::begin(tty.row_known), std::end(tty.row_known), false);
    bool changed = false;
    const uint16_t *cells = vid_mem();
    if (!tty.shadow_valid || std::memcmp(cells, tty.shadow, sizeof tty.shadow) != 0) {
        uint64_t hash[VID_ROWS];
        for (int r = 0; r < VID_ROWS; r++)
            hash[r] = row_hash_of(cells + r * VID_COLS);
        const Scroll s = find_scroll(cells, hash);
        if (s.n)
            apply_scroll(s);
        for (int r = 0; r < VID_ROWS; r++) {
            const uint16_t *now = cells + r * VID_COLS;
            uint16_t *was = tty.shadow + r * VID_COLS;
            int from = 0, to = VID_COLS - 1;
            if (tty.row_known[r]) {
                if (hash[r] == tty.row_hash[r] && same_row(now, was))
                    continue;
                while (now[from] == was[from])
                    from++;
                while (now[to] == was[to])
                    to--;
            }
            draw_span(r, from, to, now);
            std::memcpy(was, now, VID_COLS * sizeof *was);
            tty.row_hash[r] = hash[r];
            tty.row_known[r] = true;
            changed = true;
        }
        tty.shadow_valid = true;
    }
    const int col = video.cur_col, row = video.cur_row;
    const int vis = cursor_vis();
    if (vis != tty.shown_vis) {
        if (curs_set(vis) == ERR && vis == 2)
            curs_set(1);
        leaveok(stdscr, vis ? FALSE : TRUE);
        tty.shown_vis = vis;
        changed = true;
    }
    if (vis && (col != tty.shown_col || row != tty.shown_row)) {
        tty.shown_col = col;
        tty.shown_row = row;
        changed = true;
    }
    if (!changed)
        return;
    if (vis)
        wmove(stdscr, row, col);   // the runs left the window's cursor at their starts
    wrefresh(stdscr);
}

int tty_open(int fd, bool own)
{
    tty = Tty{};
    tty.fd = fd;
    tty.own_fd = own;
    if (!isatty(fd) || tcgetattr(fd, &tty.saved) != 0) {
        fprintf(stderr, "ZR Volta: the display needs a terminal\n");
        return -1;
    }
    bool utf8 = use_utf8_ctype();
    int ofd = dup(fd), ifd = dup(fd);
    tty.out = ofd >= 0 ? fdopen(ofd, "w") : nullptr;
    tty.in = ifd >= 0 ? fdopen(ifd, "r") : nullptr;
    const char *term = getenv("TERM");
    if (tty.out && tty.in)
        tty.scr = newterm(nullptr, tty.out, tty.in);
    if (!tty.scr) {
        fprintf(stderr, "ZR Volta: cannot drive the terminal type \"%s\"\n", term ? term : "");
        if (tty.out) fclose(tty.out); else if (ofd >= 0) close(ofd);
        if (tty.in) fclose(tty.in); else if (ifd >= 0) close(ifd);
        tcsetattr(fd, TCSANOW, &tty.saved);
        return -1;
    }
    set_term(tty.scr);
    raw();
    noecho();
    nonl();
    // Every byte as typed: no CR/NL translation, no stripping, no flow control
    // (Ctrl-S and Ctrl-Q are keys for the remote).
    termios t;
    if (tcgetattr(fd, &t) == 0) {
        t.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &t);
    }
    def_prog_mode();
    // The keys are read here, never by curses: no look for typed input
    // (a poll) every few lines of a draw.
    typeahead(-1);
    setup_colours();
    build_glyphs(utf8);
    prepare_emergency();
    // Until it has been through endwin once, ncurses writes after every
    // cursor move (it takes the program for a low-level one that never
    // refreshes), a write per changed line; once through, a frame is one
    // write. The first draw below puts the program's modes back.
    endwin();
    kmap_reset(&tty.keys);
    take_size();
    tty_draw();
    tty.last_draw_ms = real_ms();
    return 0;
}

void tty_close()
{
    emergency_armed = 0;
    if (!tty.suspended)
        endwin();
    delscreen(tty.scr);
    tty.scr = nullptr;
    fclose(tty.out);
    fclose(tty.in);
    tcsetattr(tty.fd, TCSANOW, &tty.saved);
    if (tty.own_fd)
        close(tty.fd);
    tty.fd = -1;
}

// A key for the program; while the terminal is too small nobody can see
// what a key would do, so only q and Alt-X count there, and they leave.
void take_key(uint16_t key)
{
    if (!tty.too_small) {
        pckbd_push(key);
        return;
    }
    constexpr uint16_t ALT_X = 0x2D00;
    const uint8_t ascii = uint8_t(key & 0xFF);
    if (ascii == 'q' || ascii == 'Q' || key == ALT_X)
        sig_request_shutdown(SIG_USER_LEAVE);
}

} // namespace

// ---- the interface --------------------------------------------------------

int disp_open(DisplayKind k)
{
    disp_close();
    if (k == DISPLAY_NONE)
        return 0;
    if (k == DISPLAY_SDL) {
        if (disp_sdl_open() != 0)
            return -1;
        kind = DISPLAY_SDL;
        return 0;
    }
    if (k != DISPLAY_TTY) {
        fprintf(stderr, "ZR Volta: this display is not available\n");
        return -1;
    }
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && isatty(STDOUT_FILENO))
        fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        fprintf(stderr, "ZR Volta: no terminal to draw on (try --display=none)\n");
        return -1;
    }
    if (tty_open(fd, true) != 0) {
        close(fd);
        return -1;
    }
    kind = DISPLAY_TTY;
    return 0;
}

int disp_open_tty_fd(int fd)
{
    disp_close();
    if (tty_open(fd, false) != 0)
        return -1;
    kind = DISPLAY_TTY;
    return 0;
}

void disp_close()
{
    if (kind == DISPLAY_TTY)
        tty_close();
    else if (kind == DISPLAY_SDL)
        disp_sdl_close();
    kind = DISPLAY_NONE;
}

DisplayKind disp_kind() { return kind; }

void disp_refresh()
{
    if (kind == DISPLAY_SDL)
        return disp_sdl_refresh();
    if (kind != DISPLAY_TTY || tty.suspended)
        return;
    tty_draw();
    tty.last_draw_ms = real_ms();
    tty.draw_pending = false;
}

void disp_tick()
{
    if (kind == DISPLAY_SDL)
        return disp_sdl_tick();
    if (kind != DISPLAY_TTY || tty.suspended)
        return;
    const uint64_t now = real_ms();
    if (now - tty.last_draw_ms >= uint64_t(DISP_TICK_MS)) {
        disp_refresh();
    } else if (!tty.draw_pending && tty_dirty()) {
        // A deadline for plat_idle (nothing to draw, no deadline).
        tty.draw_pending = true;
        tty.pending_since_ms = now;
    }
}

void disp_suspend()
{
    if (kind != DISPLAY_TTY || tty.suspended)
        return;
    endwin();
    tcsetattr(tty.fd, TCSANOW, &tty.saved);
    tty.suspended = true;
}

void disp_child_keys(bool on)
{
    if (kind != DISPLAY_TTY || !tty.suspended || on == tty.child_keys)
        return;
    termios t = tty.saved;
    if (on) {
        t.c_lflag &= tcflag_t(~(ICANON | ECHO));
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
    }
    tcsetattr(tty.fd, TCSANOW, &t);
    tty.child_keys = on;
    kmap_reset(&tty.keys);
}

void disp_resume()
{
    if (kind != DISPLAY_TTY || !tty.suspended)
        return;
    disp_child_keys(false);
    tty.suspended = false;
    reset_prog_mode();
    kmap_reset(&tty.keys);
    take_size();          // the child may have left it resized, and the screen is its
    disp_refresh();
}

void disp_emergency_restore()
{
    if (!emergency_armed)
        return;
    emergency_armed = 0;
    size_t done = 0;
    while (done < reset_len) {
        ssize_t n = write(emergency_fd, reset_seq + done, reset_len - done);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            done += size_t(n);
    }
    tcsetattr(emergency_fd, TCSANOW, &emergency_termios);
}

int disp_input_fd()
{
    if (kind == DISPLAY_SDL)
        return disp_sdl_input_fd();
    if (kind != DISPLAY_TTY || tty.suspended || tty.input_gone || pckbd_room() <= KMAP_MAX_OUT)
        return -1;
    return tty.fd;
}

namespace {

void expire_keys(uint64_t now)
{
    uint16_t out[KMAP_MAX_OUT];
    int n = kmap_expire(&tty.keys, now, out);
    for (int i = 0; i < n; i++)
        take_key(out[i]);
}

} // namespace

void disp_pump_after_wait(bool quiet)
{
    if (quiet && kind == DISPLAY_TTY && !tty.suspended && !tty.input_gone) {
        expire_keys(real_ms());
        return;
    }
    disp_pump_input();
}

void disp_pump_input()
{
    if (kind == DISPLAY_SDL)
        return disp_sdl_pump_input();
    if (kind != DISPLAY_TTY || (tty.suspended && !tty.child_keys))
        return;
    uint16_t out[KMAP_MAX_OUT];
    uint64_t now = real_ms();
    expire_keys(now);
    // Read no more than the queue can take: the rest waits in the terminal.
    while (!tty.input_gone && pckbd_room() > KMAP_MAX_OUT) {
        pollfd p{tty.fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
            break;
        uint8_t buf[64];
        size_t want = size_t(pckbd_room() - KMAP_MAX_OUT);
        ssize_t got = read(tty.fd, buf, want < sizeof buf ? want : sizeof buf);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) {
            // Hung up. No more waiting on it (it would be ready for ever), and
            // the program ends as on SIGHUP, which a terminal that is not our
            // controlling one never sends.
            tty.input_gone = true;
            sig_request_shutdown(SIGHUP);
            break;
        }
        for (ssize_t b = 0; b < got; b++) {
            const int n = kmap_feed(&tty.keys, buf[b], now, out);
            for (int i = 0; i < n; i++)
                take_key(out[i]);
        }
    }
}

int disp_next_deadline_ms()
{
    if (kind == DISPLAY_SDL)
        return disp_sdl_next_deadline_ms();
    if (kind != DISPLAY_TTY || tty.suspended)
        return -1;
    uint64_t now = real_ms();
    int d = kmap_deadline_ms(&tty.keys, now);
    if (tty.draw_pending) {
        // A change is shown at most a frame interval after it was made, not
        // a frame interval after the last draw: a stream arriving in bursts
        // closer together than that is drawn at one of its own wake-ups
        // (frames still at least DISP_TICK_MS apart) with no wake-up of its own.
        uint64_t due = tty.pending_since_ms + uint64_t(DISP_TICK_MS);
        int r = now >= due ? 0 : int(due - now);
        if (d < 0 || r < d)
            d = r;
    }
    return d;
}
