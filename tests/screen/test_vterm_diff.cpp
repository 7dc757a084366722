// The VT-100 emulation against libvterm, cell for cell, on generated input
// limited to what a VT-100 and this emulation agree on: printable text
// (bytes 80h-FEh as their CP437 glyphs), CR, LF, BS, HT, cursor position and
// motions within bounds, erase in display and line, scrolling regions,
// insert and delete lines, index and reverse index, SGR 0, 1, 7, 30-37 and
// 40-47, and DEC special graphics. The generator is seeded, so a failure
// can be replayed; it looks at the emulation's cursor to stay in bounds.
//
// What differs on purpose, and so is kept out of the input:
// - Wrapping happens at once when column 80 is written (the cursor moves to
//   the next line), where a VT-100 waits for the next character. Only text
//   or CR LF follows a wrap; CR LF after a wrap makes one new line in both.
// - Cursor motions past the window are ignored, not clamped at the margin.
// - HT from column 74 on goes to the next line (the virtual stop 81).
// - ESC [ 2 J also homes the cursor (the generator always homes after it).
// - Blank cells made by erasing, scrolling and inserting get the online
//   colours in VT mode for ED, IL and scrolling, the current ones for EL
//   and DL, while libvterm uses the current background throughout: blank
//   cells are compared by character only once colours have been used.
// - SGR 7 takes the online colours reversed rather than swapping the
//   current pair: it is only sent as "0;7" and followed only by SGR 0.
// - Output below a region on row 24 scrolls rows 1-24, where a VT-100 does
//   not scroll outside the region: no LF or wrap there.
// - DEC graphics: 60h (diamond), 62h-66h, 68h-69h (control pictures), the
//   scan lines 6Fh, 70h, 72h, 73h and 7Ch (not equal) have other CP437
//   stand-ins or none, and libvterm draws 79h and 7Ah as the slanted forms
//   of less and greater than or equal: those are not sent in graphics mode.
#include <gtest/gtest.h>

#ifdef ZR_HAVE_VTERM
#include <vterm.h>

#include <cstdio>
#include <random>
#include <string>

#include "config/settings.h"
#include "support/fixtures.h"
#include "platform/cp437.h"
#include "platform/platform.h"
#include "screen/terminal.h"
#include "screen/window.h"

namespace {

constexpr int ROWS = 24, COLS = 80;
constexpr char GRAPHICS_AGREED[] = "agjklmnqtuvwx{}~";

struct Peer {
    VTerm *vt = vterm_new(ROWS, COLS);
    VTermScreen *screen;
    VTermState *state;
    Peer()
    {
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        state = vterm_obtain_state(vt);
        vterm_screen_reset(screen, 1);
    }
    ~Peer() { vterm_free(vt); }
    void push(const std::string &cp437)
    {
        std::string u;
        for (unsigned char c : cp437) {
            if (c < 0x80) {
                u.push_back(char(c));
            } else {
                char b[4];
                u.append(b, size_t(utf8_encode(cp437_to_unicode(c), b)));
            }
        }
        vterm_input_write(vt, u.data(), u.size());
    }
};

struct Gen {
    std::mt19937 rng;
    std::string all;       // everything sent, for the failure message
    bool coloured = false; // a colour was used: blanks compare by character
    bool reversed = false;
    bool graphics = false;
    Peer *peer;

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    void send(const std::string &s)
    {
        all += s;
        for (unsigned char c : s)
            term_put(c);
        peer->push(s);
    }

    int col() const { return video.cur_col + 1; }
    int row() const { return video.cur_row + 1; }
    bool in_region() const { return row() >= term.region_top && row() <= term.region_bottom; }

    void text()
    {
        int n = pick(1, 30);
        if (!in_region() && row() == 24)
            n = std::min(n, COLS - col());   // no wrap on row 24 below the region
        std::string s;
        for (int i = 0; i < n; i++) {
            // libvterm decodes a run that begins with a high byte as UTF-8
            // whatever the set, so graphics text stays 7-bit.
            int c = pick(0, 3) || graphics ? pick(0x20, 0x7E) : pick(0x80, 0xFE);
            if (graphics && c >= 0x60 && c <= 0x7E)
                c = GRAPHICS_AGREED[pick(0, int(sizeof GRAPHICS_AGREED) - 2)];
            s.push_back(char(c));
        }
        if (!s.empty())
            send(s);
    }

    void csi(const std::string &body) { send("\033[" + body); }

    void step()
    {
        if (term.just_wrapped) {
            if (pick(0, 1))
                text();
            else
                send("\r\n");
            return;
        }
        switch (pick(0, 16)) {
        case 0: case 1: case 2: case 3:
            text();
            break;
        case 4:
            send(pick(0, 1) ? "\r" : "\b");
            break;
        case 5:
            if (in_region() || row() < 24)
                send("\n");
            break;
        case 6:
            if (col() < 73)
                send("\t");
            break;
        case 7: {
            const int r = pick(1, ROWS), c = pick(1, COLS);
            csi(std::to_string(r) + ";" + std::to_string(c) + (pick(0, 1) ? "H" : "f"));
            break;
        }
        case 8: {
            if (!in_region())
                break;
            const int dir = pick(0, 3);
            const int room = dir == 0 ? row() - term.region_top
                           : dir == 1 ? term.region_bottom - row()
                           : dir == 2 ? COLS - col()
                                      : col() - 1;
            if (room < 1)
                break;
            const int n = pick(1, room);
            csi((n == 1 && pick(0, 1) ? std::string() : std::to_string(n)) + "ABCD"[dir]);
            break;
        }
        case 9: {
            const int n = pick(0, 2);
            csi(n == 0 && pick(0, 1) ? "J" : std::to_string(n) + "J");
            if (n == 2)
                csi("H");
            break;
        }
        case 10: {
            const int n = pick(0, 2);
            csi(n == 0 && pick(0, 1) ? "K" : std::to_string(n) + "K");
            break;
        }
        case 11: {
            if (pick(0, 2) == 0) {
                csi("1;24r");
            } else {
                const int top = pick(1, 20);
                csi(std::to_string(top) + ";" + std::to_string(pick(top + 2, 24)) + "r");
            }
            break;
        }
        case 12:
            if (in_region())
                csi(std::to_string(pick(1, 5)) + (pick(0, 1) ? "L" : "M"));
            break;
        case 13:
            if (in_region())
                send(pick(0, 1) ? "\033M" : "\033D");
            break;
        case 14:
            sgr();
            break;
        case 15:
            graphics = !graphics;
            send(graphics ? "\033(0" : "\033(B");
            break;
        case 16:
            // Text up to column 80 exactly: the wrap and what follows it.
            if (in_region() || row() < 24)
                send(std::string(size_t(COLS + 1 - col()),
                                 graphics ? GRAPHICS_AGREED[pick(0, 3)] : char(pick('A', 'Z'))));
            break;
        }
    }

    void sgr()
    {
        if (reversed) {
            csi("0m");
            reversed = false;
            return;
        }
        switch (pick(0, 5)) {
        case 0: csi("0m"); break;
        case 1: csi("1m"); break;
        case 2: csi("0;1m"); break;
        case 3: coloured = true; csi(std::to_string(pick(30, 37)) + "m"); break;
        case 4: coloured = true; csi(std::to_string(pick(40, 47)) + ";" + std::to_string(pick(30, 37)) + "m"); break;
        case 5: coloured = reversed = true; csi("0;7m"); break;
        }
    }
};

// The cell's colours by the PC's rules: ANSI colour n is PC colour
// TERM_PC_COLOUR[n]; bold adds 8 to a foreground; reverse swaps.
void peer_colours(const VTermScreenCell &cell, int *fg, int *bg)
{
    int f = settings.FG, b = settings.BG;
    if (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg))
        f = TERM_PC_COLOUR[cell.fg.indexed.idx & 7] + (cell.fg.indexed.idx & 8);
    if (VTERM_COLOR_IS_INDEXED(&cell.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg))
        b = TERM_PC_COLOUR[cell.bg.indexed.idx & 7];
    if (cell.attrs.bold && f < 8)
        f += 8;
    if (cell.attrs.reverse) {
        const int t = f;
        f = b;
        b = t;
    }
    *fg = f;
    *bg = b;
}



// Rows r-1..r+1 of both screens, for a failure message.
std::string rows_around(const Peer &peer, int r)
{
    std::string out;
    for (int k = std::max(0, r - 1); k <= std::min(ROWS - 1, r + 1); k++) {
        std::string here, there;
        for (int c = 0; c < COLS; c++) {
            here.push_back(char(video.cells[k * COLS + c] & 0xFF));
            VTermScreenCell cell;
            vterm_screen_get_cell(peer.screen, VTermPos{k, c}, &cell);
            const int b = cell.chars[0] ? unicode_to_cp437(cell.chars[0]) : ' ';
            there.push_back(char(b < 0 ? '?' : b));
        }
        out += "\nrow " + std::to_string(k + 1) + " here: " + visible(here) + "\nrow " + std::to_string(k + 1) +
               " peer: " + visible(there);
    }
    return out;
}

// First difference between the two screens, or "".
std::string compare(const Peer &peer, const Gen &g)
{
    // Right after a wrap the VT-100 has not yet moved (nor scrolled).
    if (term.just_wrapped)
        return "";
    for (int r = 0; r < ROWS; r++) {
        for (int c = 0; c < COLS; c++) {
            VTermScreenCell cell;
            vterm_screen_get_cell(peer.screen, VTermPos{r, c}, &cell);
            const uint32_t want = cell.chars[0] ? cell.chars[0] : ' ';
            const uint16_t ours = video.cells[r * COLS + c];
            const uint32_t got = cp437_to_unicode(uint8_t(ours & 0xFF));
            int fg, bg;
            peer_colours(cell, &fg, &bg);
            const int attr = ours >> 8;
            const bool blank = want == ' ';
            char msg[160];
            if (got != want) {
                snprintf(msg, sizeof msg, "cell %d,%d: U+%04X here, U+%04X in libvterm", c + 1, r + 1, got, want);
                return msg + rows_around(peer, r);
            }
            if (blank && g.coloured)
                continue;
            if ((attr >> 4 & 7) != bg || (!blank && (attr & 0x0F) != fg)) {
                snprintf(msg, sizeof msg, "cell %d,%d: attribute %02X here, fg %d bg %d in libvterm", c + 1, r + 1,
                         attr, fg, bg);
                return msg;
            }
        }
    }
    VTermPos pos;
    vterm_state_get_cursorpos(peer.state, &pos);
    if (pos.col != video.cur_col || pos.row != video.cur_row)
        return "cursor at " + std::to_string(video.cur_col + 1) + "," + std::to_string(video.cur_row + 1) + " here, " +
               std::to_string(pos.col + 1) + "," + std::to_string(pos.row + 1) + " in libvterm";
    return "";
}

TEST(VtermDiff, GeneratedSequencesMatchCellForCell)
{
    plat_test_init();
    for (unsigned seed = 1; seed <= 300; seed++) {
        settings_defaults(false);
        normalize_settings();
        win_init();
        term.vt_mode = true;
        term_reset();
        con_clrscr();
        Peer peer;
        Gen g{std::mt19937(seed), {}, false, false, false, &peer};
        const int steps = 20 + int(seed % 60);
        std::string diff;
        for (int i = 0; i < steps && diff.empty(); i++) {
            g.step();
            diff = compare(peer, g);
        }
        ASSERT_EQ(diff, "") << "seed " << seed << " after \"" << visible(g.all) << "\"";
    }
}

} // namespace

#else
TEST(VtermDiff, NeedsLibvterm)
{
    GTEST_SKIP() << "built without libvterm";
}
#endif
