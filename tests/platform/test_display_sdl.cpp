// The sdl display under SDL's offscreen video driver: the window's pixels
// against the VGA font's glyphs (rendered here on their own, not taken
// from the display's atlas) and the PC's colours; blinking and the cursor;
// scaling; the monochrome rules; keys pushed as SDL events; closing the
// window; and refusing to start without a graphical session.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/display_sdl.h"
#include "platform/keymap_sdl.h"
#include "platform/platform.h"

#ifdef ZR_HAVE_SDL
#include <SDL.h>
#include <SDL_ttf.h>

namespace {

// Milliseconds, as the display reads them through fake_clock. Tests set this by hand to put
// blinking text and the cursor in a chosen phase without sleeping, and SetUp puts it back to 0 so
// no test inherits another's phase.
uint64_t fake_now = 0;
uint64_t fake_clock() { return fake_now; }

// The PC's text colours, written out once more so the display's own table
// is checked, not trusted.
constexpr uint32_t VGA[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                              0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The font's own glyph for a CP437 byte, 9x16, 1 = foreground.
struct Glyph {
    // Indexed row first, then column: bit[y][x].
    bool bit[16][9];
};

// Gives the expected shape of a character, rendered straight from the font file. When there is
// nothing to render, or the font or glyph cannot be had, the result is all zeros, which
// expect_cell takes as a cell of pure background.
Glyph font_glyph(uint8_t ch)
{
    Glyph g{};
    // Opened on the first call and kept for the whole run. TTF_Init counts its calls and this one
    // has no matching TTF_Quit, so the font stays usable while each test opens and closes its own
    // display.
    static TTF_Font *font = nullptr;
    if (!font) {
        TTF_Init();
        font = TTF_OpenFont(DISP_SDL_FONT_PATHS[0], 16);
    }
    if (!font)
        return g;
    const uint32_t cp = cp437_to_unicode(ch);
    // Neither the space nor the no-break space has any pixels, so the zeroed glyph is already the
    // answer.
    if (cp == 0x20 || cp == 0xA0)
        return g;
    // Solid rendering gives an 8-bit surface of palette indices with 0 for the background, so a
    // non-zero byte below means a foreground pixel whatever colour is asked for here.
    SDL_Surface *s = TTF_RenderGlyph32_Solid(font, cp, SDL_Color{255, 255, 255, 255});
    if (!s)
        return g;
    // Both bounds are needed: a surface smaller than 9x16 leaves the rest of the glyph as
    // background, and a larger one is cut to the cell. Rows are stepped by pitch because a
    // surface's rows may be padded beyond its width.
    for (int y = 0; y < 16 && y < s->h; y++)
        for (int x = 0; x < 9 && x < s->w; x++)
            g.bit[y][x] = static_cast<const uint8_t *>(s->pixels)[y * s->pitch + x] != 0;
    SDL_FreeSurface(s);
    return g;
}

// Opens a fresh display for each test, with a fake clock, no cursor and the keyboard focus, and
// holds the helpers that compare window pixels with what the video memory should look like.
class SdlDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before disp_open, since SDL picks its video driver when video is initialised.
        // It stays in the environment after the test.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        plat_test_init();
        fake_now = 0;   // blink and cursor in their "on" phase
        // Installed before the display opens, so that no phase is worked out from the real clock.
        disp_sdl_set_time_source(fake_clock);
        ASSERT_EQ(disp_open(DISPLAY_SDL), 0);
        // A window of exactly one frame gives scale 1. Several tests rely on this when they work
        // out pixel positions from x0 and y0 without multiplying by the scale.
        disp_sdl_set_window_size(DISP_SDL_FRAME_W, DISP_SDL_FRAME_H);
        vid_set_cursor_type(0x20, 0);   // no cursor unless a test wants one
        focus(true);
    }
    // The window gets or loses the keyboard, as the window system says.
    static void focus(bool on)
    {
        // SDL events are pushed and then pumped at once, so the display has taken in the focus
        // change by the time this returns. Whether the cursor blinks depends on it.
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = on ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
        SDL_PushEvent(&e);
        disp_pump_input();
    }
    void TearDown() override
    {
        disp_close();
        // Taken out only after the display is closed, so an open display never changes clocks in
        // the middle.
        disp_sdl_set_time_source(nullptr);
    }

    uint32_t pixel(int x, int y)
    {
        // A starting value with its top byte set, which equals no 0xRRGGBB colour: if a failed
        // read leaves it alone, the caller's colour comparison fails as well.
        uint32_t rgb = 0xDEADBEEF;
        EXPECT_EQ(disp_sdl_pixel(x, y, &rgb), 0) << x << "," << y;
        return rgb;
    }

    // Every pixel of the cell at (col, row) against the font and colours;
    // the first wrong pixel is reported.
    void expect_cell(int col, int row, uint8_t ch, uint32_t fg, uint32_t bg, const std::string &what)
    {
        SdlGeometry g;
        // A fatal assertion in a helper ends only the helper. The calling test carries on with its
        // next cell.
        ASSERT_EQ(disp_sdl_geometry(&g), 0);
        const Glyph gl = font_glyph(ch);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 9; x++)
                for (int sy = 0; sy < g.scale; sy++)
                    for (int sx = 0; sx < g.scale; sx++) {
                        // Each glyph pixel covers a square of scale by scale window pixels. At
                        // scale 2 with the frame at 80,50, pixel x=3, y=5 of cell 0,0 covers
                        // window columns 86-87 and rows 60-61.
                        const int px = g.x0 + (col * 9 + x) * g.scale + sx;
                        const int py = g.y0 + (row * 16 + y) * g.scale + sy;
                        const uint32_t want = gl.bit[y][x] ? fg : bg;
                        const uint32_t got = pixel(px, py);
                        if (got != want) {
                            ADD_FAILURE() << what << ": pixel " << x << "," << y << " of the cell is " << std::hex
                                          << got << ", not " << want;
                            return;
                        }
                    }
    }
};

TEST_F(SdlDisplay, CellsShowTheFontsGlyphsInThePcColours)
{
    // In the attribute, bits 0-3 are the foreground, bits 4-6 the background and bit 7 is blink.
    // All of these are below 0x80, so nothing here depends on the clock. 0x46, for example, is
    // foreground 6 (brown) on background 4 (red).
    struct Case {
        int col, row;
        uint8_t ch, attr;
        const char *what;
    } cases[] = {
        {0, 0, 'A', 0x07, "letter, grey on black"},
        {79, 24, 'z', 0x0F, "bottom right, bright white"},
        {10, 3, 0xC9, 0x1F, "double corner, white on blue"},
        {11, 3, 0xCD, 0x1E, "double line, yellow on blue: the ninth column continues it"},
        {12, 3, 0xC4, 0x3C, "single line on cyan"},
        {13, 3, 0xB0, 0x2A, "light shade, bright green on green"},
        {14, 3, 0xDB, 0x46, "full block, brown on red"},
        {15, 3, 0x01, 0x5D, "smiling face, bright magenta on magenta"},
        {16, 3, 0xE1, 0x09, "sharp s, bright blue"},
        {17, 3, 0x7F, 0x0B, "house, bright cyan"},
        {18, 3, 0xFB, 0x0C, "square root, bright red"},
        {19, 3, 0x00, 0x70, "NUL is blank: grey background"},
        {20, 3, 0x20, 0x60, "space on brown"},
        {21, 3, 0xDC, 0x08, "lower half block, dark grey"},
    };
    for (const Case &c : cases)
        vid_write_cell(c.col, c.row, uint16_t(c.attr << 8 | c.ch));
    disp_refresh();
    for (const Case &c : cases)
        expect_cell(c.col, c.row, c.ch, VGA[c.attr & 15], VGA[(c.attr >> 4) & 7], c.what);
    // The line-drawing glyphs fill the ninth column, so lines join up.
    EXPECT_TRUE(font_glyph(0xCD).bit[5][8] || font_glyph(0xCD).bit[7][8]);
    // A cell that changes is drawn anew; its neighbours stay.
    vid_write_cell(12, 3, 0x1E41);
    // Only one cell differs from the last refresh, so this checks the redraw of a part of the
    // screen, where the first refresh had everything new.
    disp_refresh();
    expect_cell(12, 3, 'A', VGA[14], VGA[1], "changed cell");
    expect_cell(13, 3, 0xB0, VGA[10], VGA[2], "neighbour");
}

TEST_F(SdlDisplay, ScrolledTextIsShownWholeWithTheCursorInItsPlace)
{
    // Rows 0-23 of text, the cursor on row 23; then the text moves up by
    // k rows as a terminal scrolls, new rows below, the status row kept.
    auto text_at = [](int row, int col) { return uint8_t('A' + (row * 7 + col) % 50); };
    // The text pattern makes a stale row show up: moving by k rows shifts each character by 7*k
    // modulo 50, which is 7, 21 and 6 for these values, so a row that was not redrawn never
    // matches by chance.
    for (int k : {1, 3, 8}) {
        for (int r = 0; r < 25; r++)
            for (int c = 0; c < 80; c++)
                vid_write_cell(c, r, uint16_t(((r % 7) + 1) << 8 | text_at(r, c)));
        vid_set_cursor_type(6, 7);
        // Row 23 is the last row that moves. If the display moves pixels it has already drawn, the
        // cursor's own would go along to row 23-k.
        vid_set_cursor(5, 23);
        disp_refresh();
        uint16_t *m = vid_mem();
        // Edits the video memory directly, so the display has to find the move by itself. For k=3,
        // rows 3-23 go to rows 0-20; the ranges overlap, hence memmove. Row 24 is left alone.
        std::memmove(m, m + k * 80, size_t(24 - k) * 80 * 2);
        for (int r = 24 - k; r < 24; r++)
            for (int c = 0; c < 80; c++)
                m[r * 80 + c] = uint16_t(0x0E00 | text_at(r + 30, c));
        disp_refresh();
        SdlGeometry g;
        ASSERT_EQ(disp_sdl_geometry(&g), 0);
        for (int r = 0; r < 25; r++)
            for (int c = 0; c < 80; c++) {
                // The cursor covers part of this cell, so it cannot match the plain glyph; it is
                // checked on its own below.
                if (r == 23 && c == 5)
                    continue;
                const uint16_t cell = m[r * 80 + c];
                // The background is 0 for every cell: the attributes used are 1 to 7 and 0x0E,
                // with no background or blink bits.
                expect_cell(c, r, uint8_t(cell), VGA[(cell >> 8) & 15], 0,
                            "row " + std::to_string(r) + " col " + std::to_string(c) + " after " + std::to_string(k));
            }
        // The cursor is where it is, not where the text took it.
        const uint16_t under = m[23 * 80 + 5];
        EXPECT_EQ(pixel(g.x0 + 5 * 9 + 4, g.y0 + 23 * 16 + 13), VGA[(under >> 8) & 15]);
        // With the cursor gone the next refresh draws again, and the place its pixels could have
        // travelled to (row 20 for k=3) must hold plain text.
        vid_set_cursor_type(0x20, 0);
        disp_refresh();
        expect_cell(5, 23 - k, uint8_t(m[(23 - k) * 80 + 5]), VGA[(m[(23 - k) * 80 + 5] >> 8) & 15], 0,
                    "where the cursor was before the scroll");
    }
}

TEST_F(SdlDisplay, BlinkingTextThatScrolledStillBlinks)
{
    // Row 10 alone has the blink bit set. After the scroll the display must blink the row where
    // those cells are now, not where it first drew them.
    for (int r = 0; r < 24; r++)
        for (int c = 0; c < 80; c++)
            vid_write_cell(c, r, uint16_t((r == 10 ? 0x8E00 : 0x0700) | ('a' + (r + c) % 26)));
    disp_refresh();
    uint16_t *m = vid_mem();
    std::memmove(m, m + 2 * 80, 22 * 80 * 2);   // up two rows: the blinking row is now row 8
    for (int c = 0; c < 80; c++)
        m[22 * 80 + c] = m[23 * 80 + c] = 0x0720;
    disp_refresh();
    // 16 frames at 70 Hz last 228.57 ms. The integer division gives 228, and adding 1 gives 229,
    // the first whole millisecond of the off phase.
    fake_now = 16 * 1000 / 70 + 1;
    disp_refresh();
    // A blinking cell in its off phase is expected as a space, so all its pixels must be
    // background and the foreground passed here plays no part.
    expect_cell(3, 8, ' ', VGA[14], VGA[0], "moved blinking cell, off phase");
    expect_cell(3, 7, uint8_t(m[7 * 80 + 3]), VGA[7], VGA[0], "its neighbour above");
}

TEST_F(SdlDisplay, BlinkingTextAndCursorFollowTheVgaFrames)
{
    vid_write_cell(5, 5, 0x8E2A);   // blinking yellow '*' on black
    disp_refresh();
    expect_cell(5, 5, '*', VGA[14], VGA[0], "blink on");
    // 16 frames of 70 Hz later the text is off: only the background shows.
    fake_now = 16 * 1000 / 70 + 1;
    disp_refresh();
    expect_cell(5, 5, ' ', VGA[14], VGA[0], "blink off");
    fake_now = 32 * 1000 / 70 + 1;
    disp_refresh();
    expect_cell(5, 5, '*', VGA[14], VGA[0], "blink on again");

    // Nothing blinking and no cursor: nothing to wake up for.
    vid_write_cell(5, 5, 0x0E2A);
    disp_pump_input();   // the window system's own news first
    disp_refresh();
    EXPECT_EQ(disp_next_deadline_ms(), -1);
    // A blinking cell wakes the display when its phase turns, not before.
    vid_write_cell(5, 5, 0x8E2A);
    fake_now = 0;
    disp_refresh();
    int d = disp_next_deadline_ms();
    // At time 0 the whole phase of 228.57 ms lies ahead, so rounding up gives at most 229. The
    // lower bound is loose, but it rules out waking for every 14 ms frame.
    EXPECT_GT(d, 100);
    EXPECT_LE(d, 229);

    // The cursor: the usual lines 6-7 are the two above the cell's bottom,
    // in the cell's foreground colour, on for 8 frames and off for 8.
    vid_write_cell(5, 5, 0x0720);
    vid_set_cursor_type(6, 7);
    vid_set_cursor(20, 10);
    // A space in bright green: the character lights no pixels, so every green one found below
    // belongs to the cursor.
    vid_write_cell(20, 10, 0x0A20);
    vid_set_cursor(20, 10);
    fake_now = 0;
    disp_refresh();
    SdlGeometry g;
    ASSERT_EQ(disp_sdl_geometry(&g), 0);
    for (int y = 0; y < 16; y++)
        EXPECT_EQ(pixel(g.x0 + 20 * 9 + 4, g.y0 + 10 * 16 + y), (y == 13 || y == 14) ? VGA[10] : VGA[0]) << y;
    d = disp_next_deadline_ms();
    EXPECT_GT(d, 0);
    // The cursor's phase is 8 frames, 114.3 ms, half that of blinking text; rounded up, 115.
    EXPECT_LE(d, 115);
    fake_now = 8 * 1000 / 70 + 1;
    disp_refresh();
    for (int y = 0; y < 16; y++)
        EXPECT_EQ(pixel(g.x0 + 20 * 9 + 4, g.y0 + 10 * 16 + y), VGA[0]) << y;

    // Without the keyboard the cursor stands still, shown, and wakes no one.
    focus(false);
    // The clock still stands at 115 ms, in the cursor's off phase, so a cursor that shows now can
    // only come from the lost focus.
    disp_refresh();
    EXPECT_EQ(pixel(g.x0 + 20 * 9 + 4, g.y0 + 10 * 16 + 13), VGA[10]);
    EXPECT_EQ(disp_next_deadline_ms(), -1);
    focus(true);
    disp_refresh();
    EXPECT_EQ(pixel(g.x0 + 20 * 9 + 4, g.y0 + 10 * 16 + 13), VGA[0]) << "blinking again, in its off phase";
}

TEST_F(SdlDisplay, WindowScalesByWholeFactorsCentredOnBlack)
{
    vid_write_cell(0, 0, 0x1F41);
    // The scale is the smaller of w/720 and h/400, rounded down, and the offsets are half of what
    // is left over. For 1600x900 that is scale 2, with (1600-1440)/2 = 80 and (900-800)/2 = 50. An
    // odd remainder rounds down: (799-400)/2 = 199.
    struct Case {
        int w, h, scale, x0, y0;
    } cases[] = {
        {720, 400, 1, 0, 0},
        {1600, 900, 2, 80, 50},     // 2 fits both ways; the rest is black
        {1500, 1300, 2, 30, 250},   // width decides
        {2200, 1210, 3, 20, 5},
        {1000, 799, 1, 140, 199},   // not yet room for 2 in height
    };
    for (const Case &c : cases) {
        // No disp_refresh follows: the changed size and the reads after it must bring up the
        // scaled picture by themselves.
        disp_sdl_set_window_size(c.w, c.h);
        SdlGeometry g;
        ASSERT_EQ(disp_sdl_geometry(&g), 0);
        ASSERT_EQ(g.win_w, c.w);
        ASSERT_EQ(g.win_h, c.h);
        EXPECT_EQ(g.scale, c.scale) << c.w << "x" << c.h;
        EXPECT_EQ(g.x0, c.x0) << c.w << "x" << c.h;
        EXPECT_EQ(g.y0, c.y0) << c.w << "x" << c.h;
        expect_cell(0, 0, 'A', VGA[15], VGA[1], "scaled cell");
        if (g.x0 > 0) {
            // Cell 0,0 has a blue background, so a frame drawn one pixel too far left or up would
            // show here as something other than black.
            EXPECT_EQ(pixel(g.x0 - 1, g.y0), 0u);
        }
        if (g.y0 > 0) {
            EXPECT_EQ(pixel(g.x0, g.y0 - 1), 0u);
        }
    }
    // Full screen on and off, as Alt-Enter does.
    const bool before = disp_sdl_fullscreen();
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_RETURN;
    e.key.keysym.sym = SDLK_RETURN;
    // Alt is present only as a modifier of the Enter press; no press of the Alt key itself goes
    // before it.
    e.key.keysym.mod = KMOD_LALT;
    SDL_PushEvent(&e);
    disp_pump_input();
    EXPECT_NE(disp_sdl_fullscreen(), before);
    EXPECT_FALSE(pckbd_peek()) << "Alt-Enter is the window's, not a key";
    disp_sdl_toggle_fullscreen();
    EXPECT_EQ(disp_sdl_fullscreen(), before);
}

TEST_F(SdlDisplay, MonochromeModeFollowsTheAdaptersRules)
{
    vid_set_mode(7);
    // Set again after the mode change, so the test does not rely on SetUp's hidden cursor lasting
    // through it.
    vid_set_cursor_type(0x20, 0);
    const uint32_t grey = 0xAAAAAA, white = 0xFFFFFF, black = 0;
    vid_write_cell(0, 0, 0x0741);   // normal
    vid_write_cell(1, 0, 0x0F41);   // bright
    vid_write_cell(2, 0, 0x7041);   // reverse
    vid_write_cell(3, 0, 0x0041);   // unseen
    vid_write_cell(4, 0, 0x0141);   // underlined
    vid_write_cell(5, 0, 0x1E41);   // colours mean nothing here: bright, no background
    disp_refresh();
    expect_cell(0, 0, 'A', grey, black, "normal");
    expect_cell(1, 0, 'A', white, black, "bright");
    expect_cell(2, 0, 'A', black, grey, "reverse");
    expect_cell(3, 0, 'A', black, black, "unseen");
    expect_cell(5, 0, 'A', white, black, "colour attribute");
    SdlGeometry g;
    ASSERT_EQ(disp_sdl_geometry(&g), 0);
    for (int x = 0; x < 9; x++)
        EXPECT_EQ(pixel(g.x0 + 4 * 9 + x, g.y0 + 14), grey) << "underline at " << x;
}

// ---- the keyboard ------------------------------------------------------------

struct KeyCase {
    // The key's physical place; sym below is what the layout puts there. The two differ in the
    // cases for another layout.
    SDL_Scancode sc;
    SDL_Keycode sym;
    Uint16 mod;
    const char *text;            // text input SDL sends after the press, or null
    // Scan code in the high byte, character in the low one: 0x1E61 is scan code 1E with 'a' (61).
    // An empty list means the key must produce nothing.
    std::vector<uint16_t> keys;  // keystrokes expected
    const char *what;
};

// SDL_PushEvent does not touch SDL's own keyboard state, so the modifiers reach the display only
// through mod, and each event must carry those in force.
void push_key(SDL_EventType type, SDL_Scancode sc, SDL_Keycode sym, Uint16 mod)
{
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
}

void push_text(const char *text)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // The event is zeroed and one byte is held back, so the text stays terminated even if it is
    // cut.
    std::strncpy(e.text.text, text, sizeof e.text.text - 1);
    SDL_PushEvent(&e);
}

// Pumps first and then drains, so the result holds what the pushed events have produced so far.
// When more keys are waiting than the queue takes, one call may not return them all.
std::vector<uint16_t> take_keys()
{
    disp_pump_input();
    std::vector<uint16_t> got;
    while (pckbd_peek())
        got.push_back(pckbd_read());
    return got;
}

TEST_F(SdlDisplay, KeysDecodeAsThePcKeyboardsKeystrokes)
{
    const KeyCase cases[] = {
        {SDL_SCANCODE_A, SDLK_a, 0, "a", {0x1E61}, "a"},
        {SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT, "A", {0x1E41}, "A"},
        {SDL_SCANCODE_1, SDLK_1, KMOD_LSHIFT, "!", {0x0221}, "!"},
        {SDL_SCANCODE_SPACE, SDLK_SPACE, 0, " ", {0x3920}, "Space"},
        {SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL, nullptr, {0x1E01}, "Ctrl-A"},
        {SDL_SCANCODE_X, SDLK_x, KMOD_LALT, "x", {0x2D00}, "Alt-X (its text swallowed)"},
        {SDL_SCANCODE_X, SDLK_x, KMOD_RALT, nullptr, {0x2D00}, "right Alt is Alt"},
        // Another layout: the key in the place of S prints o, so Alt-O.
        {SDL_SCANCODE_S, SDLK_o, KMOD_LALT, nullptr, {0x1800}, "Alt-O by the layout"},
        {SDL_SCANCODE_1, SDLK_1, KMOD_LALT, nullptr, {0x7800}, "Alt-1"},
        {SDL_SCANCODE_6, SDLK_6, KMOD_LALT, nullptr, {0x7D00}, "Alt-6"},
        {SDL_SCANCODE_0, SDLK_0, KMOD_LALT, nullptr, {0x8100}, "Alt-0"},
        {SDL_SCANCODE_MINUS, SDLK_MINUS, KMOD_LALT, nullptr, {0x8200}, "Alt--"},
        {SDL_SCANCODE_EQUALS, SDLK_EQUALS, KMOD_LALT, nullptr, {0x8300}, "Alt-="},
        {SDL_SCANCODE_SLASH, SDLK_SLASH, KMOD_LALT, nullptr, {0x3500}, "Alt-/"},
        {SDL_SCANCODE_2, SDLK_2, KMOD_LCTRL, nullptr, {0x0300}, "Ctrl-2"},
        {SDL_SCANCODE_6, SDLK_6, KMOD_LCTRL, nullptr, {0x071E}, "Ctrl-6"},
        {SDL_SCANCODE_3, SDLK_3, KMOD_LCTRL, nullptr, {}, "Ctrl-3 has no code"},
        {SDL_SCANCODE_F1, SDLK_F1, 0, nullptr, {0x3B00}, "F1"},
        {SDL_SCANCODE_F1, SDLK_F1, KMOD_RSHIFT, nullptr, {0x5400}, "Shift-F1"},
        {SDL_SCANCODE_F1, SDLK_F1, KMOD_LCTRL, nullptr, {0x5E00}, "Ctrl-F1"},
        {SDL_SCANCODE_F10, SDLK_F10, KMOD_LALT, nullptr, {0x7100}, "Alt-F10"},
        {SDL_SCANCODE_F11, SDLK_F11, 0, nullptr, {0x8500}, "F11"},
        {SDL_SCANCODE_F12, SDLK_F12, KMOD_LCTRL, nullptr, {0x8A00}, "Ctrl-F12 is its own"},
        {SDL_SCANCODE_F12, SDLK_F12, KMOD_LALT, nullptr, {0x8C00}, "Alt-F12"},
        {SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, KMOD_LCTRL, nullptr, {0x7200}, "Ctrl-PrtSc"},
        {SDL_SCANCODE_HOME, SDLK_HOME, KMOD_LCTRL, nullptr, {0x7700}, "Ctrl-Home"},
        {SDL_SCANCODE_END, SDLK_END, KMOD_RCTRL, nullptr, {0x7500}, "Ctrl-End"},
        {SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, KMOD_LCTRL, nullptr, {0x8400}, "Ctrl-PgUp"},
        {SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, KMOD_LCTRL, nullptr, {0x7600}, "Ctrl-PgDn"},
        {SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, nullptr, {0x5100}, "PgDn"},
        {SDL_SCANCODE_UP, SDLK_UP, KMOD_LSHIFT, nullptr, {0x4800}, "Shift-Up is Up"},
        {SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LCTRL, nullptr, {0x7300}, "Ctrl-Left"},
        {SDL_SCANCODE_DELETE, SDLK_DELETE, 0, nullptr, {0x5300}, "Del"},
        {SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT, nullptr, {0x0F00}, "Shift-Tab"},
        {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, nullptr, {0x011B}, "Esc"},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, 0, "\r", {0x1C0D}, "Enter"},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LCTRL, nullptr, {0x1C0A}, "Ctrl-Enter"},
        {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, nullptr, {0x0E08}, "Backspace"},
        {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_LCTRL, nullptr, {0x0E7F}, "Ctrl-Backspace"},
        // The keypad: Num Lock and Shift choose digits or cursor keys.
        {SDL_SCANCODE_KP_7, SDLK_KP_7, KMOD_NUM, "7", {0x4737}, "keypad 7, Num Lock"},
        {SDL_SCANCODE_KP_7, SDLK_HOME, 0, nullptr, {0x4700}, "keypad Home"},
        {SDL_SCANCODE_KP_7, SDLK_KP_7, KMOD_NUM | KMOD_LSHIFT, "7", {0x4700}, "Shift undoes Num Lock"},
        {SDL_SCANCODE_KP_3, SDLK_KP_3, KMOD_LSHIFT, nullptr, {0x5133}, "Shift gives the digit"},
        {SDL_SCANCODE_KP_1, SDLK_KP_1, KMOD_LCTRL, nullptr, {0x7500}, "Ctrl keypad End"},
        {SDL_SCANCODE_KP_5, SDLK_KP_5, 0, nullptr, {}, "keypad 5 without Num Lock"},
        {SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, 0, "-", {0x4A2D}, "grey minus"},
        {SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, 0, "+", {0x4E2B}, "grey plus"},
        {SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY, 0, "*", {0x372A}, "keypad star"},
        {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0, nullptr, {0x1C0D}, "keypad Enter"},
        // Text that is not ASCII: CP437 with scan code 0; AltGr types.
        {SDL_SCANCODE_E, SDLK_e, 0, "\xC3\xA9", {0x0082}, "e-acute"},
        {SDL_SCANCODE_Q, SDLK_q, KMOD_MODE, "@", {0x0340}, "AltGr-Q types @"},
        {SDL_SCANCODE_C, SDLK_c, 0, "\xE2\x82\xAC", {}, "a character CP437 lacks"},
        {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, nullptr, {}, "Shift alone"},
        {SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, KMOD_CAPS, nullptr, {}, "Caps Lock"},
    };
    for (const KeyCase &c : cases) {
        // Keeps a key left over by one case from being counted against the next.
        pckbd_flush();
        push_key(SDL_KEYDOWN, c.sc, c.sym, c.mod);
        // The order is SDL's own: press, text, release. For a plain letter both events matter, the
        // press giving scan code 1E and the text giving 61. The exact comparison also catches a
        // key that is entered twice, once for each event.
        if (c.text)
            push_text(c.text);
        push_key(SDL_KEYUP, c.sc, c.sym, c.mod);
        EXPECT_EQ(take_keys(), c.keys) << c.what;
    }
}

TEST_F(SdlDisplay, AltWithKeypadDigitsTypesThatCharacter)
{
    push_key(SDL_KEYDOWN, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT);
    // The digits build a decimal number, ((1*10)+3)*10+0 = 130, or 0x82, which arrives with scan
    // code 0.
    for (SDL_Scancode sc : {SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_0}) {
        // The symbol is left unknown, so the digit has to be recognised by the scan code.
        push_key(SDL_KEYDOWN, sc, SDLK_UNKNOWN, KMOD_LALT | KMOD_NUM);
        push_key(SDL_KEYUP, sc, SDLK_UNKNOWN, KMOD_LALT | KMOD_NUM);
    }
    EXPECT_TRUE(take_keys().empty()) << "nothing until Alt goes up";
    // The release carries no Alt in its modifiers, so it is the key going up that ends the number.
    push_key(SDL_KEYUP, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_NUM);
    EXPECT_EQ(take_keys(), std::vector<uint16_t>{0x0082});   // 130: e-acute
    // Alt pressed and let go alone types nothing.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT);
    push_key(SDL_KEYUP, SDL_SCANCODE_LALT, SDLK_LALT, 0);
    EXPECT_TRUE(take_keys().empty());
}

TEST_F(SdlDisplay, ShiftStateFollowsModifiersAndLockKeys)
{
    pckbd_push(0x5200);   // Ins: the queue toggles the insert bit
    pckbd_flush();
    // The insert bit is a toggle kept with the keyboard queue and does not come from SDL's
    // modifiers. It must therefore survive the flush and each modifier update below.
    ASSERT_TRUE(pckbd_shift_state() & KBD_INSERT);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, KMOD_RSHIFT | KMOD_CAPS | KMOD_NUM | KMOD_SCROLL);
    take_keys();
    // The comparison is of the whole state, so a bit that wrongly stays on from an earlier event
    // fails just as a missing one does.
    EXPECT_EQ(pckbd_shift_state(), KBD_RSHIFT | KBD_CAPS | KBD_NUM | KBD_SCROLL | KBD_INSERT);
    push_key(SDL_KEYUP, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, KMOD_NUM);
    take_keys();
    EXPECT_EQ(pckbd_shift_state(), KBD_NUM | KBD_INSERT);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT | KMOD_LCTRL);
    take_keys();
    EXPECT_EQ(pckbd_shift_state(), KBD_ALT | KBD_CTRL | KBD_INSERT);
    push_key(SDL_KEYUP, SDL_SCANCODE_LALT, SDLK_LALT, 0);
    take_keys();
}

TEST_F(SdlDisplay, KeysWaitInSdlsQueueWhileTheKeyboardQueueIsFull)
{
    // Ten more presses than the queue's size, so they cannot all be taken in by one pump.
    for (int i = 0; i < PCKBD_QUEUE_SIZE + 10; i++) {
        push_key(SDL_KEYDOWN, SDL_SCANCODE_F2, SDLK_F2, 0);
        push_key(SDL_KEYUP, SDL_SCANCODE_F2, SDLK_F2, 0);
    }
    int got = 0;
    // Each round empties the queue and makes room for the next pump. The limit on rounds makes
    // lost keys a failed count and not an endless loop.
    for (int round = 0; round < 10 && got < PCKBD_QUEUE_SIZE + 10; round++)
        for (uint16_t k : take_keys()) {
            EXPECT_EQ(k, 0x3C00);
            got++;
        }
    EXPECT_EQ(got, PCKBD_QUEUE_SIZE + 10);
}

TEST(SdlDisplayClose, ClosingTheWindowAsksForTheShutdownAsSighup)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // The request is kept for the life of the process: a child makes it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Assertions made in the child would not reach the parent's results, so it reports by exit
    // code: 0 for the right request, 1 for a wrong or missing one, 2 if the display did not open.
    // _exit skips the exit handlers and buffered output inherited from the parent.
    if (pid == 0) {
        plat_test_init();
        if (disp_open(DISPLAY_SDL) != 0)
            _exit(2);
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
        disp_pump_input();
        _exit(sig_shutdown_requested() && sig_shutdown_signal() == SIGHUP ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Separates a child killed by a signal from one that exited, since only then does the exit
    // status mean anything.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SdlDisplayOpen, WithoutAGraphicalSessionItSaysToUseTheTtyDisplay)
{
    plat_test_init();
    struct Saved {
        const char *name;
        std::string value;
        bool set;
    } saved[] = {{"SDL_VIDEODRIVER", "", false}, {"DISPLAY", "", false}, {"WAYLAND_DISPLAY", "", false}};
    // SDL_VIDEODRIVER has to go too: the other tests leave it set to offscreen, which needs no
    // session. The value is copied because the pointer from getenv may not outlast the changes,
    // and set tells an unset variable from an empty one.
    for (Saved &s : saved) {
        const char *v = getenv(s.name);
        s.set = v != nullptr;
        s.value = v ? v : "";
        unsetenv(s.name);
    }
    setenv("DISPLAY", "", 1);   // set but empty is no session either
    testing::internal::CaptureStderr();
    const int rc = disp_open(DISPLAY_SDL);
    const std::string err = testing::internal::GetCapturedStderr();
    // Put back before the results are checked, so later tests find the environment as it was
    // whatever the outcome here.
    for (const Saved &s : saved)
        if (s.set)
            setenv(s.name, s.value.c_str(), 1);
        else
            unsetenv(s.name);
    EXPECT_EQ(rc, -1);
    // A failed open must leave no display selected, not a half-opened one.
    EXPECT_EQ(disp_kind(), DISPLAY_NONE);
    EXPECT_NE(err.find("graphical session"), std::string::npos) << err;
    EXPECT_NE(err.find("--display=tty"), std::string::npos) << err;
}

} // namespace

#else

// Stands in for the tests above in a build without SDL, so the results show them as skipped and
// not simply absent.
TEST(SdlDisplay, NotBuilt)
{
    GTEST_SKIP() << "built without SDL2";
}

#endif
