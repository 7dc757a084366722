// The sdl display: a window through SDL2, glyphs from the VGA font through
// SDL2_ttf, keys through keymap_sdl. See display_sdl.h.
#include "platform/display_sdl.h"

#include <cstdio>
#include <cstdlib>

#ifndef ZR_HAVE_SDL

int disp_sdl_open()
{
    std::fprintf(stderr, "ZR Volta: this build has no sdl display (SDL2 was missing when it was built); "
                         "use --display=tty\n");
    return -1;
}
void disp_sdl_close() {}
void disp_sdl_refresh() {}
void disp_sdl_tick() {}
void disp_sdl_pump_input() {}
int disp_sdl_input_fd() { return -1; }
int disp_sdl_next_deadline_ms() { return -1; }
uint32_t disp_sdl_colour(int) { return 0; }
int disp_sdl_geometry(SdlGeometry *) { return -1; }
int disp_sdl_pixel(int, int, uint32_t *) { return -1; }
bool disp_sdl_glyph_bit(uint8_t, int, int) { return false; }
void disp_sdl_set_window_size(int, int) {}
void disp_sdl_toggle_fullscreen() {}
bool disp_sdl_fullscreen() { return false; }
void disp_sdl_set_time_source(uint64_t (*)()) {}

#else

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_ttf.h>
#include <dlfcn.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "platform/cp437.h"
#include "platform/display.h"
#include "platform/keymap_sdl.h"
#include "platform/pckbd.h"
#include "platform/printer.h"
#include "platform/signals.h"
#include "platform/video.h"

// Under the leak checker: libdbus, which SDL uses for the desktop's input
// methods, keeps a buffer that no call of ours can free.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

namespace {

constexpr int CELLS = VID_ROWS * VID_COLS;
constexpr int CW = DISP_SDL_CELL_W, CH = DISP_SDL_CELL_H;

// The 16 colours of the VGA's text palette.
constexpr uint32_t PC_RGB[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};
// The monochrome adapter: normal and bright on black.
constexpr uint32_t MONO_NORMAL = 0xAAAAAA, MONO_BRIGHT = 0xFFFFFF;
constexpr int MONO_UNDERLINE_ROW = 14;

// Where the frame's cursor sits and how it looks, as last shown.
struct CursorShown {
    int index = -1;     // cell, -1 none
    int top = 0, bottom = 0;
};

#if defined(SDL_VIDEO_DRIVER_X11)
// X11: small changes (the cursor's blink, a typed character) are sent
// from the window's pixels as plain image requests and flushed. SDL's own
// showing waits for the server's answer every time, which costs a second
// wake-up and half a dozen system calls per blink; large changes still go
// its way, through shared memory.
constexpr int XDIRECT_MAX_PIXELS = 64 * 64;
struct XDirect {
    bool usable = false;   // the functions, the window and a GC of its depth
    bool image_ok = false; // img describes the window surface as it is now
    Display *dpy = nullptr;
    Window win = 0;
    GC gc = nullptr;
    int depth = 0;
    Visual *visual = nullptr;
    XImage img{};
    int (*put)(Display *, Drawable, GC, XImage *, int, int, int, int, unsigned, unsigned) = nullptr;
    int (*flush)(Display *) = nullptr;
    int (*free_gc)(Display *, GC) = nullptr;
    Status (*init_image)(XImage *) = nullptr;
};
#endif

struct Sdl {
    SDL_Window *win = nullptr;
    SDL_Surface *frame = nullptr;      // 720x400 in the window's pixel format
    // At scale 1 the frame is painted in the window's own pixels: this
    // surface is a view of them (of the window surface view_of).
    SDL_Surface *view = nullptr;
    SDL_Surface *view_of = nullptr;
    uint32_t colour[16];               // PC_RGB mapped to the frame
    uint32_t mono_normal, mono_bright, black;
    uint8_t glyph[256][CH][CW];        // the atlas: 1 foreground, 0 background
    uint16_t shadow[CELLS];
    bool shadow_valid = false;
    bool blink_shown = true;           // phase the blinking cells were drawn in
    int blink_cells = 0;               // cells with the blink bit, as drawn
    int row_blinks[VID_ROWS] = {};     // the same by row
    CursorShown cursor;
    int mode_shown = -1;
    int scale = 1, x0 = 0, y0 = 0;
    int windowed_w = 0, windowed_h = 0;  // the size to come back to from full screen
    bool layout_valid = false;
    SdlKeyState keys;
    int input_fd = -1;
    bool look_often = false;           // no descriptor, and events can come from outside
    bool need_pump = true;             // the window system may have news not yet read
    uint64_t quiet_since_us = 0;       // its descriptor last found empty, 0 not since a sleep
    bool focused = false;              // the window has the keyboard
    // X11: events Xlib has read but SDL not yet taken, without a system call.
    int (*x_events_queued)(void *, int) = nullptr;
    void *x_display = nullptr;
#if defined(SDL_VIDEO_DRIVER_X11)
    XDirect x;
#endif
    uint64_t last_draw_ms = 0;
    bool draw_pending = false;
    bool video_up = false, ttf_up = false;
};

Sdl *sdl = nullptr;
uint64_t (*time_source)() = nullptr;

bool focused() { return sdl && sdl->focused; }

uint64_t real_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

uint64_t real_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
}

uint64_t blink_ms() { return time_source ? time_source() : real_ms(); }

uint64_t frame_no(uint64_t ms) { return ms * DISP_SDL_FRAME_HZ / 1000; }
bool text_blink_on(uint64_t ms) { return (frame_no(ms) / 16) % 2 == 0; }
bool cursor_blink_on(uint64_t ms) { return (frame_no(ms) / 8) % 2 == 0; }
// Milliseconds from ms until the frame count next reaches a multiple of period.
int until_phase_change(uint64_t ms, int period)
{
    const uint64_t next = (frame_no(ms) / uint64_t(period) + 1) * uint64_t(period);
    const uint64_t at = (next * 1000 + DISP_SDL_FRAME_HZ - 1) / DISP_SDL_FRAME_HZ;
    return at > ms ? int(at - ms) : 0;
}

// ---- the font --------------------------------------------------------------

int load_font(Sdl &s)
{
    TTF_Font *font = nullptr;
    const char *used = nullptr;
    for (const char *path : DISP_SDL_FONT_PATHS)
        if (access(path, R_OK) == 0 && (font = TTF_OpenFont(path, CH)) != nullptr) {
            used = path;
            break;
        }
    if (!font) {
        std::fprintf(stderr, "ZR Volta: the VGA font is not installed (%s, from Debian's fonts-pc); "
                             "install it, or use --display=tty\n", DISP_SDL_FONT_PATHS[0]);
        return -1;
    }
    const SDL_Color white{255, 255, 255, 255};
    std::memset(s.glyph, 0, sizeof s.glyph);
    int drawn = 0;
    for (int b = 0; b < 256; b++) {
        const uint32_t cp = cp437_to_unicode(uint8_t(b));
        if (cp == 0x20 || cp == 0xA0 || !TTF_GlyphIsProvided32(font, cp))
            continue;
        // Solid: one bit per pixel, exactly the ROM's dots, no smoothing.
        SDL_Surface *g = TTF_RenderGlyph32_Solid(font, cp, white);
        if (!g)
            continue;
        SDL_LockSurface(g);
        const auto *px = static_cast<const uint8_t *>(g->pixels);
        for (int y = 0; y < CH && y < g->h; y++)
            for (int x = 0; x < CW && x < g->w; x++)
                s.glyph[b][y][x] = px[y * g->pitch + x] ? 1 : 0;
        SDL_UnlockSurface(g);
        SDL_FreeSurface(g);
        drawn++;
    }
    TTF_CloseFont(font);
    if (drawn < 200) {
        std::fprintf(stderr, "ZR Volta: %s lacks the code-page-437 glyphs; use --display=tty\n", used);
        return -1;
    }
    return 0;
}

// ---- painting the frame ----------------------------------------------------

// The colours of a cell: foreground, background, underline row or -1.
void cell_colours(const Sdl &s, uint8_t a, bool blink_on, uint32_t *fg, uint32_t *bg, int *underline)
{
    *underline = -1;
    const int f = a & 0x0F, b = (a >> 4) & 0x07;
    if (video.mode == 7) {
        // The monochrome adapter's rules: 70h reverse, x1h underline, 08h bright, 00h unseen.
        const uint32_t lit = (f & 8) ? s.mono_bright : s.mono_normal;
        if (b == 7 && (f & 7) == 0) {
            *fg = s.black;
            *bg = s.mono_normal;
        } else if ((f & 7) == 0) {
            *fg = *bg = s.black;
        } else {
            *fg = lit;
            *bg = s.black;
            if ((f & 7) == 1)
                *underline = MONO_UNDERLINE_ROW;
        }
    } else {
        *fg = s.colour[f];
        *bg = s.colour[b];
    }
    if ((a & 0x80) && !blink_on) {
        *fg = *bg;
        *underline = -1;
    }
}

// The cursor's scan lines in the 16-line cell. INT 10h 01h takes lines of
// the CGA's 8-line cell (14 in mode 7); they are stretched as the VGA's
// BIOS does, the usual 6-7 becoming the two lines above the bottom.
bool cursor_lines(int *top, int *bottom)
{
    int start = video.cur_start & 0x1F, end = video.cur_end & 0x1F;
    if (video.cur_hidden || start > end)
        return false;
    if (video.mode == 7) {
        *top = start * CH / 14;
        *bottom = (end + 1) * CH / 14 - 1;
    } else if (end < 8) {
        *top = start >= 6 ? 13 : start * 2;
        *bottom = end * 2 + 1 > 14 ? 14 : end * 2 + 1;
    } else {
        *top = start;
        *bottom = end;
    }
    if (*bottom > CH - 1)
        *bottom = CH - 1;
    if (*top > *bottom)
        *top = *bottom;
    return true;
}

void paint_cell(Sdl &s, int i, uint16_t cell, bool blink_on, const CursorShown &cur)
{
    uint32_t fg, bg;
    int underline;
    cell_colours(s, uint8_t(cell >> 8), blink_on, &fg, &bg, &underline);
    const uint8_t ch = uint8_t(cell & 0xFF);
    const int cx = (i % VID_COLS) * CW, cy = (i / VID_COLS) * CH;
    SDL_Surface *t = s.view ? s.view : s.frame;
    auto *base = static_cast<uint8_t *>(t->pixels);
    const bool has_cursor = cur.index == i;
    // The cursor is drawn in the cell's foreground colour, even over a
    // blinking character in its off phase.
    uint32_t cursor_colour = fg;
    if (has_cursor) {
        uint32_t cb;
        int cu;
        cell_colours(s, uint8_t((cell >> 8) & 0x7F), true, &cursor_colour, &cb, &cu);
    }
    for (int y = 0; y < CH; y++) {
        auto *row = reinterpret_cast<uint32_t *>(base + (cy + y) * t->pitch) + cx;
        const bool line = has_cursor && y >= cur.top && y <= cur.bottom;
        const bool under = y == underline;
        for (int x = 0; x < CW; x++)
            row[x] = line ? cursor_colour : (under || s.glyph[ch][y][x]) ? fg : bg;
    }
}

#if defined(SDL_VIDEO_DRIVER_X11)
// The functions from the Xlib SDL has loaded, a GC for the window, and its
// depth and visual, which the window surface's pixels are in.
void xdirect_open(XDirect &x, void *lib, Display *dpy, Window win)
{
    using GetAttrs = Status (*)(Display *, Window, XWindowAttributes *);
    using CreateGc = GC (*)(Display *, Drawable, unsigned long, XGCValues *);
    auto get_attrs = reinterpret_cast<GetAttrs>(dlsym(lib, "XGetWindowAttributes"));
    auto create_gc = reinterpret_cast<CreateGc>(dlsym(lib, "XCreateGC"));
    x.put = reinterpret_cast<decltype(x.put)>(dlsym(lib, "XPutImage"));
    x.flush = reinterpret_cast<decltype(x.flush)>(dlsym(lib, "XFlush"));
    x.free_gc = reinterpret_cast<decltype(x.free_gc)>(dlsym(lib, "XFreeGC"));
    x.init_image = reinterpret_cast<decltype(x.init_image)>(dlsym(lib, "XInitImage"));
    XWindowAttributes wa;
    if (!get_attrs || !create_gc || !x.put || !x.flush || !x.free_gc || !x.init_image || !get_attrs(dpy, win, &wa))
        return;
    if (wa.depth != 24 && wa.depth != 32)
        return;
    x.gc = create_gc(dpy, win, 0, nullptr);
    if (!x.gc)
        return;
    x.dpy = dpy;
    x.win = win;
    x.depth = wa.depth;
    x.visual = wa.visual;
    x.usable = true;
}

// img over the window surface's own pixels, if they are what the window's
// visual takes; XPutImage copies the rectangle out of them at the call.
void xdirect_layout(XDirect &x, SDL_Surface *ws)
{
    x.image_ok = false;
    if (!x.usable || ws->format->BytesPerPixel != 4 || ws->format->Rmask != x.visual->red_mask ||
        ws->format->Gmask != x.visual->green_mask || ws->format->Bmask != x.visual->blue_mask)
        return;
    XImage &img = x.img;
    std::memset(&img, 0, sizeof img);
    img.width = ws->w;
    img.height = ws->h;
    img.format = ZPixmap;
    img.data = static_cast<char *>(ws->pixels);
    img.byte_order = SDL_BYTEORDER == SDL_LIL_ENDIAN ? LSBFirst : MSBFirst;
    img.bitmap_unit = 32;
    img.bitmap_bit_order = img.byte_order;
    img.bitmap_pad = 32;
    img.depth = x.depth;
    img.bytes_per_line = ws->pitch;
    img.bits_per_pixel = 32;
    img.red_mask = x.visual->red_mask;
    img.green_mask = x.visual->green_mask;
    img.blue_mask = x.visual->blue_mask;
    x.image_ok = x.init_image(&img) != 0;
}

// Shows the rectangles without waiting for the server; false when they
// are to go SDL's way.
bool xdirect_show(XDirect &x, const SDL_Rect *rects, int n)
{
    if (!x.image_ok)
        return false;
    long area = 0;
    for (int i = 0; i < n; i++)
        area += long(rects[i].w) * rects[i].h;
    if (area > XDIRECT_MAX_PIXELS)
        return false;
    for (int i = 0; i < n; i++)
        x.put(x.dpy, x.win, x.gc, &x.img, rects[i].x, rects[i].y, rects[i].x, rects[i].y, unsigned(rects[i].w),
              unsigned(rects[i].h));
    // XFlush also moves whatever xcb read meanwhile into Xlib's queue, where
    // the count after a draw looks.
    x.flush(x.dpy);
    return true;
}
#endif

// ---- the window ------------------------------------------------------------

void relayout(Sdl &s)
{
    SDL_Surface *ws = SDL_GetWindowSurface(s.win);
    if (!ws)
        return;
    int sx = ws->w / DISP_SDL_FRAME_W, sy = ws->h / DISP_SDL_FRAME_H;
    s.scale = sx < sy ? sx : sy;
    if (s.scale < 1)
        s.scale = 1;
    s.x0 = (ws->w - DISP_SDL_FRAME_W * s.scale) / 2;
    s.y0 = (ws->h - DISP_SDL_FRAME_H * s.scale) / 2;
    if (s.x0 < 0) s.x0 = 0;
    if (s.y0 < 0) s.y0 = 0;
    SDL_FillRect(ws, nullptr, SDL_MapRGB(ws->format, 0, 0, 0));
#if defined(SDL_VIDEO_DRIVER_X11)
    xdirect_layout(s.x, ws);
#endif
    if (s.view) {
        SDL_FreeSurface(s.view);
        s.view = nullptr;
    }
    s.view_of = ws;
    if (s.scale == 1 && ws->format->format == s.frame->format->format && ws->w >= DISP_SDL_FRAME_W &&
        ws->h >= DISP_SDL_FRAME_H)
        s.view = SDL_CreateRGBSurfaceWithFormatFrom(static_cast<uint8_t *>(ws->pixels) + s.y0 * ws->pitch + s.x0 * 4,
                                                    DISP_SDL_FRAME_W, DISP_SDL_FRAME_H, 32, ws->pitch,
                                                    ws->format->format);
    // The window was cleared, and the frame was not kept up while the view was.
    s.shadow_valid = false;
    s.layout_valid = true;
}

// The columns of a row painted since the last showing: [lo, hi).
struct RowSpan {
    int lo = VID_COLS, hi = 0;
    void mark(int a, int b)
    {
        lo = a < lo ? a : lo;
        hi = b > hi ? b : hi;
    }
    bool dirty() const { return hi > lo; }
    bool same(const RowSpan &o) const { return lo == o.lo && hi == o.hi; }
};

// Scale the painted parts of the frame into the window and show them (the
// whole frame when the layout has just changed); rows painted alike go as
// one rectangle.
void present_rows(Sdl &s, const RowSpan *rows, bool all)
{
    SDL_Surface *ws = SDL_GetWindowSurface(s.win);
    if (!ws)
        return;
    SDL_Rect rects[VID_ROWS];
    int n = 0;
    for (int r = 0; r < VID_ROWS; r++) {
        const RowSpan span = all ? RowSpan{0, VID_COLS} : rows[r];
        if (!span.dirty())
            continue;
        int r1 = r + 1;
        while (r1 < VID_ROWS && (all || rows[r1].same(span)))
            r1++;
        SDL_Rect src{span.lo * CW, r * CH, (span.hi - span.lo) * CW, (r1 - r) * CH};
        SDL_Rect dst{s.x0 + src.x * s.scale, s.y0 + src.y * s.scale, src.w * s.scale, src.h * s.scale};
        // A view was painted in place; a frame of its own is scaled in.
        if (!s.view && s.scale == 1)
            SDL_BlitSurface(s.frame, &src, ws, &dst);
        else if (!s.view)
            SDL_BlitScaled(s.frame, &src, ws, &dst);
        rects[n++] = dst;
        r = r1 - 1;
    }
    if (all) {
        SDL_UpdateWindowSurface(s.win);
    } else if (n) {
#if defined(SDL_VIDEO_DRIVER_X11)
        if (xdirect_show(s.x, rects, n))
            return;
#endif
        SDL_UpdateWindowSurfaceRects(s.win, rects, n);
    }
}

// The cursor blinks while the window has the keyboard; in a window that
// does not, it stands still, as terminals' cursors do, and wakes no one.

CursorShown cursor_wanted(uint64_t ms)
{
    CursorShown c;
    const int col = video.cur_col, row = video.cur_row;
    if (col < 0 || col >= VID_COLS || row < 0 || row >= VID_ROWS || (focused() && !cursor_blink_on(ms)))
        return c;
    if (!cursor_lines(&c.top, &c.bottom))
        return c;
    c.index = row * VID_COLS + col;
    return c;
}

bool cursor_visible_at_all()
{
    int t, b;
    const int col = video.cur_col, row = video.cur_row;
    return col >= 0 && col < VID_COLS && row >= 0 && row < VID_ROWS && cursor_lines(&t, &b);
}

bool same_cursor(const CursorShown &a, const CursorShown &b)
{
    return a.index == b.index && (a.index < 0 || (a.top == b.top && a.bottom == b.bottom));
}

bool sdl_dirty(const Sdl &s)
{
    if (!s.shadow_valid || !s.layout_valid || video.mode != s.mode_shown ||
        std::memcmp(vid_mem(), s.shadow, sizeof s.shadow) != 0)
        return true;
    const uint64_t ms = blink_ms();
    if (s.blink_cells && text_blink_on(ms) != s.blink_shown)
        return true;
    return !same_cursor(cursor_wanted(ms), s.cursor);
}

// Text scrolled up by k rows since the last draw: the frame's pixel rows
// are moved instead of painted again, which is most of the work while a
// line streams in. The longest run of rows that now hold what the rows k
// below them held is moved; the cells that carried the cursor are painted
// afresh.
void move_scrolled_rows(Sdl &s, bool *force, RowSpan *rows)
{
    constexpr int MAX_K = 8, MIN_RUN = 4;
    const uint16_t *cells = vid_mem();
    const size_t row_bytes = VID_COLS * sizeof(uint16_t);
    int best_k = 0, best_a = 0, best_len = 0;
    for (int k = 1; k <= MAX_K; k++) {
        int run = 0;
        for (int r = 0; r + k < VID_ROWS; r++) {
            const bool same = std::memcmp(cells + r * VID_COLS, s.shadow + (r + k) * VID_COLS, row_bytes) == 0 &&
                              std::memcmp(cells + r * VID_COLS, s.shadow + r * VID_COLS, row_bytes) != 0;
            run = same ? run + 1 : 0;
            if (run > best_len) {
                best_len = run;
                best_k = k;
                best_a = r - run + 1;
            }
        }
    }
    if (best_len < MIN_RUN)
        return;
    SDL_Surface *t = s.view ? s.view : s.frame;
    auto *px = static_cast<uint8_t *>(t->pixels);
    const int pitch = t->pitch;
    std::memmove(px + best_a * CH * pitch, px + (best_a + best_k) * CH * pitch, size_t(best_len) * CH * pitch);
    std::memmove(s.shadow + best_a * VID_COLS, s.shadow + (best_a + best_k) * VID_COLS, size_t(best_len) * row_bytes);
    std::memmove(s.row_blinks + best_a, s.row_blinks + best_a + best_k, size_t(best_len) * sizeof s.row_blinks[0]);
    for (int r = best_a; r < best_a + best_len; r++)
        rows[r].mark(0, VID_COLS);
    // The cursor's lines moved with the text, and the cell it is on was
    // covered: both are painted again.
    if (s.cursor.index >= 0) {
        const auto in_run = [&](int i) { return i >= best_a * VID_COLS && i < (best_a + best_len) * VID_COLS; };
        const int moved_to = s.cursor.index - best_k * VID_COLS;
        if (in_run(moved_to))
            force[moved_to] = true;
        if (in_run(s.cursor.index))
            force[s.cursor.index] = true;
    }
}

void draw(Sdl &s)
{
    // A window surface made anew (the window was resized) frees the pixels
    // the view looked at: lay out again before painting anything.
    if (s.layout_valid && SDL_GetWindowSurface(s.win) != s.view_of)
        s.layout_valid = false;
    const bool all = !s.layout_valid;
    if (all)
        relayout(s);
    const uint64_t ms = blink_ms();
    const bool blink_on = text_blink_on(ms);
    const bool full = !s.shadow_valid || video.mode != s.mode_shown;
    const CursorShown cur = cursor_wanted(ms);
    const bool blink_changed = blink_on != s.blink_shown;
    const uint16_t *cells = vid_mem();
    RowSpan rows[VID_ROWS];
    bool any = false;
    int blinking = 0;
    static bool force[CELLS];
    std::memset(force, 0, sizeof force);
    if (!full && !blink_changed && std::memcmp(cells, s.shadow, sizeof s.shadow) != 0)
        move_scrolled_rows(s, force, rows);
    const bool cursor_moved = !same_cursor(cur, s.cursor);
    for (int r = 0; r < VID_ROWS; r++) {
        const int first = r * VID_COLS;
        // A row that has not changed, with no cursor on it and no blink
        // phase to follow, is passed over whole.
        const bool cursor_row = cursor_moved && ((cur.index >= 0 && cur.index / VID_COLS == r) ||
                                                 (s.cursor.index >= 0 && s.cursor.index / VID_COLS == r));
        if (!full && !cursor_row && !(blink_changed && s.row_blinks[r]) &&
            std::memcmp(cells + first, s.shadow + first, VID_COLS * sizeof(uint16_t)) == 0 &&
            std::memchr(force + first, 1, VID_COLS) == nullptr) {
            blinking += s.row_blinks[r];
            continue;
        }
        int row_blinks = 0;
        for (int i = first; i < first + VID_COLS; i++) {
            const uint16_t c = cells[i];
            const bool blinks = (c & 0x8000) != 0;
            row_blinks += blinks;
            const bool cursor_here = cursor_moved && (i == cur.index || i == s.cursor.index);
            if (full || force[i] || c != s.shadow[i] || (blinks && blink_changed) || cursor_here) {
                paint_cell(s, i, c, blink_on, cur);
                s.shadow[i] = c;
                rows[r].mark(i - first, i - first + 1);
                any = true;
            }
        }
        s.row_blinks[r] = row_blinks;
        blinking += row_blinks;
    }
    s.shadow_valid = true;
    s.mode_shown = video.mode;
    s.blink_shown = blink_on;
    s.blink_cells = blinking;
    s.cursor = cur;
    for (int r = 0; r < VID_ROWS; r++)
        any = any || rows[r].dirty();
    if (any || all) {
        present_rows(s, rows, all);
        s.need_pump = true;   // showing them may have brought in events
    }
}

// The descriptor SDL's events arrive on, so plat_idle can sleep on it.
int find_input_fd(SDL_Window *win)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(win, &info))
        return -1;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) {
        // SDL loads Xlib itself; ask it, not the linker.
        if (void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD)) {
            sdl->x_events_queued = reinterpret_cast<int (*)(void *, int)>(dlsym(lib, "XEventsQueued"));
            sdl->x_display = info.info.x11.display;
            xdirect_open(sdl->x, lib, info.info.x11.display, info.info.x11.window);
            dlclose(lib);
        }
        return ConnectionNumber(info.info.x11.display);
    }
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    if (info.subsystem == SDL_SYSWM_WAYLAND) {
        // SDL loads the Wayland client library itself; ask it, not the linker.
        void *lib = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD);
        using GetFd = int (*)(void *);
        auto get_fd = lib ? reinterpret_cast<GetFd>(dlsym(lib, "wl_display_get_fd")) : nullptr;
        int fd = get_fd ? get_fd(info.info.wl.display) : -1;
        if (lib)
            dlclose(lib);
        return fd;
    }
#endif
    return -1;
}

void map_colours(Sdl &s)
{
    auto map = [&](uint32_t rgb) {
        return SDL_MapRGB(s.frame->format, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
    };
    for (int i = 0; i < 16; i++)
        s.colour[i] = map(PC_RGB[i]);
    s.mono_normal = map(MONO_NORMAL);
    s.mono_bright = map(MONO_BRIGHT);
    s.black = map(0);
}

// The largest whole factor that fits the screen with room for a frame and panels.
int initial_scale()
{
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0)
        return 1;
    int sx = (r.w * 9 / 10) / DISP_SDL_FRAME_W, sy = (r.h * 9 / 10) / DISP_SDL_FRAME_H;
    int s = sx < sy ? sx : sy;
    return s < 1 ? 1 : s > 4 ? 4 : s;
}

void handle_key_down(Sdl &s, const SDL_KeyboardEvent &k)
{
    const unsigned mods = k.keysym.mod;
    pckbd_set_shift_state(kmap_sdl_shift_state(mods, pckbd_shift_state()));
    // Alt-Enter is the window's own: full screen on and off.
    if ((k.keysym.scancode == SDL_SCANCODE_RETURN || k.keysym.scancode == SDL_SCANCODE_KP_ENTER) &&
        (mods & KMOD_ALT) && !(mods & (KMOD_CTRL | KMOD_MODE))) {
        s.keys.swallow_text = true;
        if (!k.repeat)
            disp_sdl_toggle_fullscreen();
        return;
    }
    const uint16_t key = kmap_sdl_down(&s.keys, k.keysym.scancode, k.keysym.sym, mods);
    if (key == KMAP_SDL_PRINT_SCREEN)
        prn_print_screen();
    else if (key)
        pckbd_push(key);
}

void handle_event(Sdl &s, const SDL_Event &e)
{
    switch (e.type) {
    case SDL_QUIT:
        sig_request_shutdown(SIGHUP);
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            sig_request_shutdown(SIGHUP);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
            s.layout_valid = false;
            s.draw_pending = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            s.keys.alt_value = -1;   // an Alt let go elsewhere types nothing here
            s.focused = false;
            s.draw_pending = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            s.focused = true;
            s.draw_pending = true;
            // The lock keys may have been pressed in another window.
            pckbd_set_shift_state(kmap_sdl_shift_state(SDL_GetModState(), pckbd_shift_state()));
            break;
        default:
            break;
        }
        break;
    case SDL_KEYDOWN:
        handle_key_down(s, e.key);
        break;
    case SDL_KEYUP: {
        pckbd_set_shift_state(kmap_sdl_shift_state(e.key.keysym.mod, pckbd_shift_state()));
        const uint16_t key = kmap_sdl_up(&s.keys, e.key.keysym.scancode);
        if (key)
            pckbd_push(key);
        break;
    }
    case SDL_TEXTINPUT: {
        uint16_t out[KMAP_MAX_OUT];
        const int n = kmap_sdl_text(&s.keys, e.text.text, out);
        for (int i = 0; i < n; i++)
            pckbd_push(out[i]);
        break;
    }
    default:
        break;
    }
}

void teardown()
{
    if (!sdl)
        return;
    if (sdl->view)
        SDL_FreeSurface(sdl->view);
    if (sdl->frame)
        SDL_FreeSurface(sdl->frame);
#if defined(SDL_VIDEO_DRIVER_X11)
    if (sdl->x.gc)
        sdl->x.free_gc(sdl->x.dpy, sdl->x.gc);
#endif
    if (sdl->win)
        SDL_DestroyWindow(sdl->win);
    if (sdl->ttf_up)
        TTF_Quit();
    if (sdl->video_up)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // The last one out lets SDL close its D-Bus connection too.
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
        SDL_Quit();
    delete sdl;
    sdl = nullptr;
}

bool has_value(const char *name)
{
    const char *v = std::getenv(name);
    return v && *v;
}

} // namespace

int disp_sdl_open()
{
    disp_sdl_close();
    if (!has_value("SDL_VIDEODRIVER") && !has_value("DISPLAY") && !has_value("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "ZR Volta: --display=sdl needs a graphical session, and there is none here "
                             "(neither DISPLAY nor WAYLAND_DISPLAY is set); in a terminal use --display=tty\n");
        return -1;
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The frame is painted in memory: the window system's own shared-memory
    // images show it more cheaply than an OpenGL texture would.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    sdl = new Sdl{};
    Sdl &s = *sdl;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "ZR Volta: cannot open a window (%s); use --display=tty\n", SDL_GetError());
        teardown();
        return -1;
    }
    s.video_up = true;
    if (TTF_Init() != 0) {
        std::fprintf(stderr, "ZR Volta: cannot draw the font (%s); use --display=tty\n", TTF_GetError());
        teardown();
        return -1;
    }
    s.ttf_up = true;
    if (load_font(s) != 0) {
        teardown();
        return -1;
    }
    const int scale = initial_scale();
    s.win = SDL_CreateWindow("ZR Volta", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                             DISP_SDL_FRAME_W * scale, DISP_SDL_FRAME_H * scale, SDL_WINDOW_RESIZABLE);
    SDL_Surface *ws = s.win ? SDL_GetWindowSurface(s.win) : nullptr;
    if (ws)
        s.frame = SDL_CreateRGBSurfaceWithFormat(0, DISP_SDL_FRAME_W, DISP_SDL_FRAME_H, 32,
                                                 ws->format->BitsPerPixel == 32 ? ws->format->format
                                                                                : Uint32(SDL_PIXELFORMAT_RGB888));
    if (!s.frame) {
        std::fprintf(stderr, "ZR Volta: cannot open a window (%s); use --display=tty\n", SDL_GetError());
        teardown();
        return -1;
    }
    SDL_SetWindowMinimumSize(s.win, DISP_SDL_FRAME_W, DISP_SDL_FRAME_H);
    map_colours(s);
    kmap_sdl_reset(&s.keys);
    SDL_StartTextInput();
    s.input_fd = find_input_fd(s.win);
    s.focused = (SDL_GetWindowFlags(s.win) & SDL_WINDOW_INPUT_FOCUS) != 0;
    pckbd_set_shift_state(kmap_sdl_shift_state(SDL_GetModState(), pckbd_shift_state()));
    const char *driver = SDL_GetCurrentVideoDriver();
    s.look_often = s.input_fd < 0 && !(driver && (!std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy")));
    // Whatever the window system says first (shown, exposed) is taken now.
    SDL_PumpEvents();
    draw(s);
    s.last_draw_ms = real_ms();
    return 0;
}

void disp_sdl_close()
{
    teardown();
}

void disp_sdl_refresh()
{
    if (!sdl)
        return;
    draw(*sdl);
    sdl->last_draw_ms = real_ms();
    sdl->draw_pending = false;
}

void disp_sdl_tick()
{
    if (!sdl)
        return;
    if (real_ms() - sdl->last_draw_ms >= uint64_t(DISP_TICK_MS))
        disp_sdl_refresh();
    else if (!sdl->draw_pending && sdl_dirty(*sdl))
        sdl->draw_pending = true;
}

// Reads the window system only when its descriptor has something or a
// draw may have brought events in, so a busy main loop costs one poll(2)
// per pass, as the tty display's does.
void pump(Sdl &s)
{
    // After a draw: has Xlib queued events while waiting for its reply?
    if (s.need_pump && s.x_events_queued && s.x_events_queued(s.x_display, 0 /* QueuedAlready */) == 0)
        s.need_pump = false;
    if (s.input_fd >= 0 && !s.need_pump) {
        // The main loop looks again straight after a sleep has looked: a
        // look that found nothing holds for a millisecond, unless a sleep
        // (which may have ended for the window system) came between.
        const uint64_t now = real_us();
        if (s.quiet_since_us && now - s.quiet_since_us < 1000)
            return;
        pollfd p{s.input_fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) {
            s.quiet_since_us = now;
            return;
        }
    }
    s.quiet_since_us = 0;
    s.need_pump = false;
    SDL_PumpEvents();
}

void disp_sdl_pump_input()
{
    if (!sdl)
        return;
    pump(*sdl);
    SDL_Event e;
    // What the queue cannot take waits in SDL's queue; nothing is dropped.
    while (pckbd_room() > KMAP_MAX_OUT && SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1)
        handle_event(*sdl, e);
}

int disp_sdl_input_fd()
{
    if (!sdl || pckbd_room() <= KMAP_MAX_OUT)
        return -1;
    return sdl->input_fd;
}

int disp_sdl_next_deadline_ms()
{
    if (!sdl)
        return -1;
    // A sleep follows, which may end for the window system.
    sdl->quiet_since_us = 0;
    // Events SDL has already read from the connection would not wake a
    // sleep on its descriptor.
    // (Whatever is still in the connection wakes the sleep itself.)
    if (sdl->input_fd < 0)
        pump(*sdl);
    else if (sdl->need_pump) {
        if (!sdl->x_events_queued || sdl->x_events_queued(sdl->x_display, 0 /* QueuedAlready */) > 0)
            SDL_PumpEvents();
        sdl->need_pump = false;
    }
    if (pckbd_room() > KMAP_MAX_OUT && SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
        return 0;
    const uint64_t now = real_ms();
    int d = -1;
    auto take = [&](int r) {
        if (r >= 0 && (d < 0 || r < d))
            d = r;
    };
    if (sdl->draw_pending || !sdl->layout_valid) {
        const uint64_t due = sdl->last_draw_ms + uint64_t(DISP_TICK_MS);
        take(now >= due ? 0 : int(due - now));
    }
    const Uint32 flags = SDL_GetWindowFlags(sdl->win);
    if (!(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED))) {
        const uint64_t bms = blink_ms();
        if (sdl->focused && cursor_visible_at_all())
            take(until_phase_change(bms, 8));
        if (sdl->blink_cells)
            take(until_phase_change(bms, 16));
    }
    // A window system without a descriptor to sleep on is looked at often.
    if (sdl->look_often)
        take(20);
    return d;
}

uint32_t disp_sdl_colour(int n) { return PC_RGB[n & 15]; }

int disp_sdl_geometry(SdlGeometry *g)
{
    if (!sdl)
        return -1;
    SDL_Surface *ws = SDL_GetWindowSurface(sdl->win);
    if (!ws)
        return -1;
    if (!sdl->layout_valid)
        disp_sdl_refresh();
    *g = SdlGeometry{ws->w, ws->h, sdl->scale, sdl->x0, sdl->y0};
    return 0;
}

int disp_sdl_pixel(int x, int y, uint32_t *rgb)
{
    if (!sdl)
        return -1;
    SDL_Surface *ws = SDL_GetWindowSurface(sdl->win);
    if (!ws || x < 0 || y < 0 || x >= ws->w || y >= ws->h)
        return -1;
    SDL_LockSurface(ws);
    const auto *p = static_cast<const uint8_t *>(ws->pixels) + y * ws->pitch + x * ws->format->BytesPerPixel;
    uint32_t v = 0;
    std::memcpy(&v, p, ws->format->BytesPerPixel > 4 ? 4 : ws->format->BytesPerPixel);
    SDL_UnlockSurface(ws);
    uint8_t r, g, b;
    SDL_GetRGB(v, ws->format, &r, &g, &b);
    *rgb = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    return 0;
}

bool disp_sdl_glyph_bit(uint8_t ch, int x, int y)
{
    return sdl && x >= 0 && x < CW && y >= 0 && y < CH && sdl->glyph[ch][y][x];
}

void disp_sdl_set_window_size(int w, int h)
{
    if (!sdl)
        return;
    SDL_SetWindowSize(sdl->win, w, h);
    SDL_PumpEvents();
    sdl->layout_valid = false;
    disp_sdl_refresh();
}

void disp_sdl_toggle_fullscreen()
{
    if (!sdl)
        return;
    const bool on = disp_sdl_fullscreen();
    if (!on)
        SDL_GetWindowSize(sdl->win, &sdl->windowed_w, &sdl->windowed_h);
    SDL_SetWindowFullscreen(sdl->win, on ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    // Back to the size it had: some window systems leave it to the program.
    if (on && sdl->windowed_w > 0)
        SDL_SetWindowSize(sdl->win, sdl->windowed_w, sdl->windowed_h);
    sdl->layout_valid = false;
    sdl->draw_pending = true;
}

bool disp_sdl_fullscreen()
{
    return sdl && (SDL_GetWindowFlags(sdl->win) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
}

void disp_sdl_set_time_source(uint64_t (*now_ms)())
{
    time_source = now_ms;
}

#endif
