// The tty display on a pty of our own: what it writes (read back through a
// terminal emulator), that an unchanged screen writes nothing, that the
// terminal's settings come back on every way out, the small-terminal
// notice, and input turning into keys without loss.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/conio.h"
#include "platform/cp437.h"
#include "platform/display.h"
#include "platform/keymap.h"
#include "platform/pckbd.h"
#include "platform/platform.h"
#include "platform/signals.h"
#include "platform/video.h"

#ifdef ZR_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

// Written to the pty behind the display's output: everything before it in
// the master's stream is what the display wrote, with no waiting for quiet.
const std::string MARK = "\x02ZR-END-OF-OUTPUT\x03";

bool same_termios(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

struct TtyDisplay : ::testing::Test {
    int master = -1, slave = -1;
    termios original{};

    void SetUp() override
    {
        plat_test_init();
        con_reset();
        sig_install();
        sig_take_resize();
        setenv("TERM", "xterm-256color", 1);
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        ASSERT_EQ(tcgetattr(slave, &original), 0);
    }
    void TearDown() override
    {
        disp_close();
        pckbd_flush();
        close(master);
        close(slave);
    }
    std::string output()
    {
        EXPECT_EQ(write(slave, MARK.data(), MARK.size()), ssize_t(MARK.size()));
        std::string got;
        while (got.find(MARK) == std::string::npos) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)   // a guard against hanging, not a measurement
                break;
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, size_t(n));
        }
        size_t at = got.find(MARK);
        EXPECT_NE(at, std::string::npos);
        return at == std::string::npos ? got : got.substr(0, at);
    }
    void resize(int rows, int cols)
    {
        winsize ws{};
        ws.ws_row = uint16_t(rows);
        ws.ws_col = uint16_t(cols);
        ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
        raise(SIGWINCH);
    }
    // Keys from bytes typed on the terminal.
    std::vector<uint16_t> type(const std::string &bytes, size_t expect)
    {
        EXPECT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        std::vector<uint16_t> keys;
        while (keys.size() < expect) {
            pollfd p{slave, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                break;
            while (pckbd_peek())
                keys.push_back(pckbd_read());
        }
        return keys;
    }
};

#ifdef ZR_HAVE_VTERM
// The screen a terminal shows after the given output.
struct Screen {
    VTerm *vt;
    VTermScreen *scr;
    Screen(int rows, int cols)
    {
        vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, 1);
        scr = vterm_obtain_screen(vt);
        vterm_screen_reset(scr, 1);
    }
    ~Screen() { vterm_free(vt); }
    void feed(const std::string &s) { vterm_input_write(vt, s.data(), s.size()); }
    VTermScreenCell cell(int row, int col)
    {
        VTermScreenCell c;
        vterm_screen_get_cell(scr, VTermPos{row, col}, &c);
        return c;
    }
    std::string text(int row, int from, int to)
    {
        std::string s;
        for (int c = from; c < to; c++) {
            uint32_t ch = cell(row, c).chars[0];
            s += ch == 0 ? ' ' : ch < 0x80 ? char(ch) : '?';
        }
        return s;
    }
    VTermPos cursor()
    {
        VTermPos p;
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &p);
        return p;
    }
};

int colour_index(const VTermColor &c) { return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1; }

// Whether the terminal shows the video cells as a 16-colour terminal
// should: each glyph, its colours (the PC's blue 1 is the terminal's 4),
// blink. Says where the first difference is.
::testing::AssertionResult shows_video(Screen &s)
{
    constexpr int TERM_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const uint16_t *v = vid_mem();
    for (int row = 0; row < VID_ROWS; row++)
        for (int col = 0; col < VID_COLS; col++) {
            const uint16_t cell = v[row * VID_COLS + col];
            const int fg = (cell >> 8) & 0x0F, bg = (cell >> 12) & 0x07;
            const uint32_t want = cp437_to_unicode(uint8_t(cell));
            VTermScreenCell c = s.cell(row, col);
            const uint32_t got = c.chars[0] ? c.chars[0] : ' ';
            if (got != (want ? want : ' ') || colour_index(c.fg) != TERM_COLOUR[fg & 7] + (fg & 8) ||
                colour_index(c.bg) != TERM_COLOUR[bg] || bool(c.attrs.blink) != bool(cell & 0x8000))
                return ::testing::AssertionFailure()
                       << "row " << row << " col " << col << ": cell " << std::hex << cell << " shown as "
                       << got << " fg " << colour_index(c.fg) << " bg " << colour_index(c.bg);
        }
    return ::testing::AssertionSuccess();
}

// Row r of the video memory: its number and a fill of its own, in a colour.
void fill_row(int r, int seed)
{
    char text[VID_COLS + 1];
    snprintf(text, sizeof text, "%02d/%d ", r, seed);
    for (int c = 0; c < VID_COLS; c++) {
        uint8_t ch = c < int(strlen(text)) ? uint8_t(text[c]) : uint8_t("abcXYZ\xB3\xC9\xDB."[(c + seed) % 10]);
        vid_mem()[r * VID_COLS + c] = uint16_t(((seed % 7 + 1) << 8 | ((seed % 3) << 12)) | ch);
    }
}

// Rows top..bottom moved up (n > 0) or down as a terminal scrolls its text
// window, and the rows left open filled anew.
void scroll_rows(int top, int bottom, int n, int seed)
{
    uint16_t *v = vid_mem();
    int k = n > 0 ? n : -n;
    const int moved = bottom - top + 1 - k;
    if (n > 0)
        std::memmove(v + top * VID_COLS, v + (top + k) * VID_COLS, size_t(moved) * VID_COLS * 2);
    else
        std::memmove(v + (top + k) * VID_COLS, v + top * VID_COLS, size_t(moved) * VID_COLS * 2);
    for (int r = n > 0 ? bottom - k + 1 : top; k-- > 0; r++)
        fill_row(r, seed + r);
}
#endif

} // namespace

TEST_F(TtyDisplay, DrawsCp437GlyphsInPcColours)
{
#ifndef ZR_HAVE_VTERM
    GTEST_SKIP() << "needs libvterm";
#else
    ASSERT_EQ(disp_open_tty_fd(slave), 0);
    EXPECT_EQ(disp_kind(), DISPLAY_TTY);
    uint16_t *v = vid_mem();
    v[0] = 0x1F41;           // white A on blue
    v[1] = 0x4EC9;           // yellow double corner on red
    v[2] = 0x8782;           // blinking e-acute
    v[3] = 0x0701;           // the smiling face
    v[80 + 5] = 0x07DB;      // full block
    v[24 * 80 + 79] = 0x70B3;   // the last cell: black on grey
    vid_set_cursor(10, 5);
    disp_refresh();
    Screen s(25, 80);
    s.feed(output());
    struct Want { int row, col; uint32_t ch; int fg, bg; bool blink; };
    const Want want[] = {
        {0, 0, 'A', 15, 4, false},   {0, 1, 0x2554, 11, 1, false}, {0, 2, 0x00E9, 7, 0, true},
        {0, 3, 0x263A, 7, 0, false}, {1, 5, 0x2588, 7, 0, false},  {24, 79, 0x2502, 0, 7, false},
    };
    for (const Want &w : want) {
        VTermScreenCell c = s.cell(w.row, w.col);
        SCOPED_TRACE(testing::Message() << w.row << "," << w.col);
        EXPECT_EQ(c.chars[0], w.ch);
        EXPECT_EQ(colour_index(c.fg), w.fg);
        EXPECT_EQ(colour_index(c.bg), w.bg);
        EXPECT_EQ(bool(c.attrs.blink), w.blink);
    }
    EXPECT_EQ(s.cursor().row, 5);
    EXPECT_EQ(s.cursor().col, 10);
#endif
}

// Each way of showing attributes: 16 colours, 8 colours with bold for the
// bright ones, and the monochrome rules (70h reverse, 01h underline, 08h
// bold, 00h and 08h invisible) on a terminal without colours and in video
// mode 7 on one with them.
TEST_F(TtyDisplay, AttributesShowAsTheTerminalCan)
{
#ifndef ZR_HAVE_VTERM
    GTEST_SKIP() << "needs libvterm";
#else
    struct Case {
        const char *term;
        int mode;
        uint16_t cell;
        uint32_t ch;
        int fg, bg;   // -1: no colour sent
        bool bold, underline, reverse, blink;
    } cases[] = {
        {"xterm-256color", 3, 0x9E41, 'A', 11, 4, false, false, false, true},
        {"xterm", 3, 0x1E41, 'A', 3, 4, true, false, false, false},
        {"xterm", 3, 0x0741, 'A', 7, 0, false, false, false, false},
        {"xterm", 3, 0xC241, 'A', 2, 1, false, false, false, true},
        {"vt100", 3, 0x7041, 'A', -1, -1, false, false, true, false},
        {"vt100", 3, 0x0141, 'A', -1, -1, false, true, false, false},
        {"vt100", 3, 0x0F41, 'A', -1, -1, true, false, false, false},
        {"vt100", 3, 0x0041, ' ', -1, -1, false, false, false, false},
        {"vt100", 3, 0x8841, ' ', -1, -1, true, false, false, true},
        {"xterm-256color", 7, 0x7041, 'A', 7, 0, false, false, true, false},
        {"xterm-256color", 7, 0x0941, 'A', 7, 0, true, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.term << " mode " << c.mode << " cell " << std::hex << c.cell);
        setenv("TERM", c.term, 1);
        vid_set_mode(c.mode);
        vid_mem()[24 * 80 + 79] = c.cell;   // the bottom-right cell, the hardest to draw
        vid_mem()[3 * 80 + 7] = c.cell;
        ASSERT_EQ(disp_open_tty_fd(slave), 0);
        Screen s(25, 80);
        s.feed(output());
        for (VTermPos at : {VTermPos{3, 7}, VTermPos{24, 79}}) {
            VTermScreenCell got = s.cell(at.row, at.col);
            EXPECT_EQ(got.chars[0] ? got.chars[0] : ' ', c.ch);
            EXPECT_EQ(colour_index(got.fg), c.fg);
            EXPECT_EQ(colour_index(got.bg), c.bg);
            EXPECT_EQ(bool(got.attrs.bold), c.bold);
            EXPECT_EQ(bool(got.attrs.underline), c.underline);
            EXPECT_EQ(bool(got.attrs.reverse), c.reverse);
            EXPECT_EQ(bool(got.attrs.blink), c.blink);
        }
        disp_close();
        output();
        vid_reset();
    }
#endif
}

// A screen whose text window scrolled goes out as a scroll and the new
// rows, not as every cell again, and shows what the video memory holds.
TEST_F(TtyDisplay, AScrollIsSentAsAScroll)
{
#ifndef ZR_HAVE_VTERM
    GTEST_SKIP() << "needs libvterm";
#else
    for (int r = 0; r < VID_ROWS; r++)
        fill_row(r, r);
    ASSERT_EQ(disp_open_tty_fd(slave), 0);
    Screen s(25, 80);
    s.feed(output());
    ASSERT_TRUE(shows_video(s));
    struct Move { int top, bottom, n; } moves[] = {
        {0, 23, 1}, {0, 23, 4}, {0, 23, -1}, {0, 24, 2}, {5, 15, 3}, {2, 20, -3},
    };
    int seed = 100;
    for (const Move &m : moves) {
        SCOPED_TRACE(testing::Message() << m.top << ".." << m.bottom << " by " << m.n);
        scroll_rows(m.top, m.bottom, m.n, seed += 10);
        vid_mem()[24 * 80 + 3] ^= 1;   // the status line changes too
        disp_refresh();
        std::string out = output();
        s.feed(out);
        EXPECT_TRUE(shows_video(s));
        EXPECT_LT(out.size(), size_t((std::abs(m.n) + 2) * 2 * VID_COLS));   // a redraw: over 20 rows
    }
#endif
}

// Whatever changes from frame to frame, rows moving both ways in any window
// among cells rewritten, the terminal ends up showing the video memory.
TEST_F(TtyDisplay, ShowsTheVideoAfterAnyChanges)
{
#ifndef ZR_HAVE_VTERM
    GTEST_SKIP() << "needs libvterm";
#else
    std::mt19937 rng(9);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int r = 0; r < VID_ROWS; r++)
        fill_row(r, pick(0, 5));   // rows alike, so moves can look like other moves
    ASSERT_EQ(disp_open_tty_fd(slave), 0);
    Screen s(25, 80);
    s.feed(output());
    for (int frame = 0; frame < 300; frame++) {
        for (int step = pick(1, 4); step-- > 0;) {
            const int top = pick(0, VID_ROWS - 2), bottom = pick(top + 1, VID_ROWS - 1);
            const int n = pick(1, bottom - top) * (pick(0, 1) ? 1 : -1);
            switch (pick(0, 2)) {
            case 0: scroll_rows(top, bottom, n, pick(0, 5)); break;
            case 1: vid_mem()[pick(0, VID_ROWS * VID_COLS - 1)] = uint16_t(pick(0, 0xFFFF) | 0x20); break;
            default: fill_row(pick(0, VID_ROWS - 1), pick(0, 5)); break;
            }
        }
        vid_set_cursor(pick(0, 79), pick(0, 24));
        disp_refresh();
        s.feed(output());
        ASSERT_TRUE(shows_video(s)) << "frame " << frame;
        ASSERT_EQ(s.cursor().row, video.cur_row);
        ASSERT_EQ(s.cursor().col, video.cur_col);
    }
#endif
}

TEST_F(TtyDisplay, SendsOnlyWhatChanged)
{
    ASSERT_EQ(disp_open_tty_fd(slave), 0);
    con_cputs("Hello");
    disp_refresh();
    EXPECT_NE(output(), "");
    disp_refresh();
    disp_tick();
    EXPECT_EQ(output(), "");   // nothing changed: not a byte
    vid_mem()[12 * 80 + 40] = 0x0758;
    disp_refresh();
    std::string one = output();
    EXPECT_NE(one.find('X'), std::string::npos);
    EXPECT_LT(one.size(), 64u);   // one cell, its colours, the cursor put back
    EXPECT_EQ(one.find("Hello"), std::string::npos);
    vid_set_cursor(0, 20);
    disp_refresh();
    EXPECT_NE(output(), "");
    vid_set_cursor_type(0x20, 0);
    disp_refresh();
    EXPECT_NE(output().find("\x1b[?25l"), std::string::npos);
    vid_set_cursor(3, 3);      // moving a hidden cursor shows nothing
    disp_refresh();
    EXPECT_EQ(output(), "");
}

// Frames are at least a frame interval apart, and a change waits at most a
// frame interval from when it was made (not from the last frame): a change
// made well into an interval is drawn at the next look after its own
// interval, so bursts closer together than that bring no wake-up of their own.
TEST_F(TtyDisplay, AChangeWaitsAtMostAFrameIntervalFromWhenItWasMade)
{
    ASSERT_EQ(disp_open_tty_fd(slave), 0);
    clk_sim_stop();
    disp_refresh();
    output();
    const auto drawn = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(DISP_TICK_MS / 2));
    vid_mem()[5 * 80 + 5] = 0x0758;
    disp_tick();
    const int d = disp_next_deadline_ms();
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - drawn).count();
    if (since >= DISP_TICK_MS - 2)
        GTEST_SKIP() << "the machine was too slow to tell (" << since << " ms)";
    EXPECT_EQ(output(), "") << "too soon after the last frame";
    EXPECT_GT(d, DISP_TICK_MS - since + 1) << "the deadline counts from the change";
    EXPECT_LE(d, DISP_TICK_MS);
    EXPECT_LT(plat_idle(60000), 60000);
    disp_tick();
    EXPECT_NE(output().find('X'), std::string::npos);
    EXPECT_EQ(disp_next_deadline_ms(), -1);
}

TEST_F(TtyDisplay, TerminalSettingsComeBackOnEveryWayOut)
{
    enum Way { CLOSE, EMERGENCY, SUSPEND };
    for (Way way : {CLOSE, EMERGENCY, SUSPEND}) {
        SCOPED_TRACE(way);
        ASSERT_EQ(disp_open_tty_fd(slave), 0);
        termios raw{};
        tcgetattr(slave, &raw);
        EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
        EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
        vid_set_cursor_type(0x20, 0);   // a hidden cursor must come back
        disp_refresh();
        output();
        if (way == CLOSE)
            disp_close();
        if (way == EMERGENCY)
            disp_emergency_restore();
        if (way == SUSPEND)
            disp_suspend();
        termios now{};
        tcgetattr(slave, &now);
        EXPECT_TRUE(same_termios(now, original));
        std::string out = output();
        EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);   // off the alternate screen
        EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);   // cursor shown
        if (way == SUSPEND) {
            vid_mem()[0] = 0x0751;
            disp_refresh();              // nothing is drawn on the child's screen
            EXPECT_EQ(output(), "");
            disp_resume();
            tcgetattr(slave, &now);
            EXPECT_TRUE(same_termios(now, raw));
            out = output();
            EXPECT_NE(out.find("\x1b[?1049h"), std::string::npos);
            EXPECT_NE(out.find('Q'), std::string::npos);
        }
        disp_close();
        tcgetattr(slave, &now);
        EXPECT_TRUE(same_termios(now, original));
        output();
        vid_reset();
    }
}

TEST_F(TtyDisplay, TooSmallTerminalGetsANoticeUntilResized)
{
#ifndef ZR_HAVE_VTERM
    GTEST_SKIP() << "needs libvterm";
#else
    ASSERT_EQ(disp_open_tty_fd(slave), 0);
    con_cputs("Volta screen");
    disp_refresh();
    output();
    resize(20, 60);
    disp_refresh();
    {
        Screen s(20, 60);
        s.feed(output());
        EXPECT_EQ(s.text(9, 0, 60), "    ZR Volta needs an 80x25 terminal; this one is 60x20.    ");
        EXPECT_EQ(s.text(10, 0, 60), "       Make it larger, or press q or Alt-X to leave.        ");
    }
    // Meanwhile keys go nowhere, except the two that leave.
    struct Case {
        const char *typed;
        bool leaves;
    } cases[] = {{"x", false}, {"\r", false}, {"q", true}, {"Q", true}, {"\x1bx", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        sig_test_forget_shutdown();
        ASSERT_EQ(write(master, c.typed, strlen(c.typed)), ssize_t(strlen(c.typed)));
        pollfd p{slave, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        disp_pump_input();
        EXPECT_EQ(pckbd_peek(), 0);
        EXPECT_EQ(sig_shutdown_requested(), c.leaves);
        if (c.leaves)
            EXPECT_EQ(sig_exit_code(), 0);
    }
    sig_test_forget_shutdown();
    vid_mem()[1] = 0x0741;
    disp_refresh();
    EXPECT_EQ(output(), "");   // still too small: the notice stays
    resize(30, 100);
    disp_refresh();
    Screen s(30, 100);
    s.feed(output());
    EXPECT_EQ(s.text(0, 0, 14), "VAlta screen  ");
#endif
}

TEST_F(TtyDisplay, TypedBytesBecomeKeys)
{
    ASSERT_EQ(disp_open_tty_fd(slave), 0);
    EXPECT_EQ(disp_input_fd(), slave);
    std::vector<uint16_t> want = {0x4800, 0x1E61, 0x0082, 0x7200, 0x2D00, 0x3B00};
    EXPECT_EQ(type("\x1b[Aa\xc3\xa9\x1b[24;5~\x1bx\x1bOP", want.size()), want);
    // A lone Esc waits for its timeout before it is a key.
    EXPECT_TRUE(type("\x1b", 0).empty());
    pollfd p{slave, POLLIN, 0};
    poll(&p, 1, 10000);
    EXPECT_EQ(pckbd_peek(), 0);
    int d = disp_next_deadline_ms();
    EXPECT_GE(d, 0);
    EXPECT_LE(d, KMAP_ESC_TIMEOUT_MS);
}

// The idle wait's own poll of the terminal is its look for keys: what it
// found is taken as it returns, a lone Esc read by one wait becomes a key
// when the next wait ends at its timeout, and a wait that found the terminal
// quiet leaves no answer behind for the next look.
TEST_F(TtyDisplay, IdleWaitsTakeTheKeysTheirPollSaw)
{
    ASSERT_EQ(disp_open_tty_fd(slave), 0);
    disp_refresh();
    clk_sim_stop();
    constexpr int LONG_MS = 60000;   // a bound never reached: each wait ends on an event

    ASSERT_EQ(write(master, "a", 1), 1);
    EXPECT_LT(plat_idle(LONG_MS), LONG_MS);
    ASSERT_EQ(PCKBD_QUEUE_SIZE - pckbd_room(), 1) << "typed before the wait: in the queue as it returns";
    EXPECT_EQ(pckbd_read(), 0x1E61);

    ASSERT_EQ(write(master, "\x1b", 1), 1);
    EXPECT_LT(plat_idle(LONG_MS), LONG_MS);
    EXPECT_EQ(pckbd_room(), PCKBD_QUEUE_SIZE) << "a lone Esc waits for its timeout";
    // (a redraw due first may end a wait before the Esc's timeout)
    for (int i = 0; i < 3 && pckbd_room() == PCKBD_QUEUE_SIZE; i++)
        EXPECT_LT(plat_idle(LONG_MS), LONG_MS);
    ASSERT_EQ(PCKBD_QUEUE_SIZE - pckbd_room(), 1) << "the wait that ran out on the Esc's timeout made it a key";
    EXPECT_EQ(pckbd_read(), KEY_ESC);

    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        plat_wake();
    });
    EXPECT_LT(plat_idle(LONG_MS), LONG_MS);
    waker.join();
    EXPECT_EQ(pckbd_room(), PCKBD_QUEUE_SIZE);
    ASSERT_EQ(write(master, "b", 1), 1);
    pollfd p{slave, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    EXPECT_EQ(pckbd_peek(), 1) << "the next look asks the terminal again";
    EXPECT_EQ(pckbd_read(), 0x3062);
    // The wake-up was used up: a short wait now runs its course.
    EXPECT_GE(plat_idle(20), 20);
}

TEST_F(TtyDisplay, FullQueueLeavesInputInTheTerminal)
{
    ASSERT_EQ(disp_open_tty_fd(slave), 0);
    std::string typed(3 * PCKBD_QUEUE_SIZE, 'x');
    ASSERT_EQ(write(master, typed.data(), typed.size()), ssize_t(typed.size()));
    size_t got = 0;
    while (got < typed.size()) {
        pollfd p{slave, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        pckbd_peek();
        // However much is waiting, the queue never overflows...
        EXPECT_LE(PCKBD_QUEUE_SIZE - pckbd_room(), PCKBD_QUEUE_SIZE - KMAP_MAX_OUT);
        if (pckbd_room() <= KMAP_MAX_OUT) {
            EXPECT_EQ(disp_input_fd(), -1);   // ...and nobody waits on input it cannot take
        }
        while (pckbd_room() < PCKBD_QUEUE_SIZE) {
            EXPECT_EQ(pckbd_read(), 0x2D78);
            got++;
        }
    }
    EXPECT_EQ(got, typed.size());   // every byte arrived
}

TEST(DisplayNone, DoesNothingAndHasNoInput)
{
    plat_test_init();
    ASSERT_EQ(disp_open(DISPLAY_NONE), 0);
    EXPECT_EQ(disp_kind(), DISPLAY_NONE);
    EXPECT_EQ(disp_input_fd(), -1);
    EXPECT_EQ(disp_next_deadline_ms(), -1);
    disp_refresh();
    disp_tick();
    disp_pump_input();
    disp_suspend();
    disp_resume();
    disp_emergency_restore();
    EXPECT_EQ(pckbd_peek(), 0);
}
