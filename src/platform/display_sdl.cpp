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

struct Sdl {
    SDL_Window *win = nullptr;
    SDL_Surface *frame = nullptr;      // 720x400 in the window's pixel format
    uint32_t colour[16];               // PC_RGB mapped to the frame
    uint32_t mono_normal, mono_bright, black;
    uint8_t glyph[256][CH][CW];        // the atlas: 1 foreground, 0 background
    uint16_t shadow[CELLS];
    bool shadow_valid = false;
    bool blink_shown = true;           // phase the blinking cells were drawn in
    int blink_cells = 0;               // cells with the blink bit, as drawn
    CursorShown cursor;
    int mode_shown = -1;
    int scale = 1, x0 = 0, y0 = 0;
    int windowed_w = 0, windowed_h = 0;  // the size to come back to from full screen
    bool layout_valid = false;
    SdlKeyState keys;
    int input_fd = -1;
    bool look_often = false;           // no descriptor, and events can come from outside
    uint64_t last_draw_ms = 0;
    bool draw_pending = false;
    bool video_up = false, ttf_up = false;
};

Sdl *sdl = nullptr;
uint64_t (*time_source)() = nullptr;

uint64_t real_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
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
    auto *base = static_cast<uint8_t *>(s.frame->pixels);
    const bool has_cursor = cur.index == i;
    // The cursor is drawn in the cell's foreground colour, even over a
    // blinking character in its off phase.
    uint32_t cursor_colour;
    {
        uint32_t cf, cb;
        int cu;
        cell_colours(s, uint8_t((cell >> 8) & 0x7F), true, &cf, &cb, &cu);
        cursor_colour = cf;
    }
    for (int y = 0; y < CH; y++) {
        auto *row = reinterpret_cast<uint32_t *>(base + (cy + y) * s.frame->pitch) + cx;
        const bool line = has_cursor && y >= cur.top && y <= cur.bottom;
        const bool under = y == underline;
        for (int x = 0; x < CW; x++)
            row[x] = line ? cursor_colour : (under || s.glyph[ch][y][x]) ? fg : bg;
    }
}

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
    s.layout_valid = true;
}

// Scale rows [r0, r1) of the frame into the window and show them (all
// when the layout has just changed).
void present_rows(Sdl &s, const bool *rows_dirty, bool all)
{
    SDL_Surface *ws = SDL_GetWindowSurface(s.win);
    if (!ws)
        return;
    SDL_Rect rects[VID_ROWS];
    int n = 0;
    for (int r = 0; r < VID_ROWS; r++) {
        if (!all && !rows_dirty[r])
            continue;
        // One rectangle for a run of dirty rows.
        int r1 = r + 1;
        while (r1 < VID_ROWS && (all || rows_dirty[r1]))
            r1++;
        SDL_Rect src{0, r * CH, DISP_SDL_FRAME_W, (r1 - r) * CH};
        SDL_Rect dst{s.x0, s.y0 + src.y * s.scale, src.w * s.scale, src.h * s.scale};
        if (s.scale == 1)
            SDL_BlitSurface(s.frame, &src, ws, &dst);
        else
            SDL_BlitScaled(s.frame, &src, ws, &dst);
        rects[n++] = dst;
        r = r1 - 1;
    }
    if (all)
        SDL_UpdateWindowSurface(s.win);
    else if (n)
        SDL_UpdateWindowSurfaceRects(s.win, rects, n);
}

CursorShown cursor_wanted(uint64_t ms)
{
    CursorShown c;
    const int col = video.cur_col, row = video.cur_row;
    if (col < 0 || col >= VID_COLS || row < 0 || row >= VID_ROWS || !cursor_blink_on(ms))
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

void draw(Sdl &s)
{
    const bool all = !s.layout_valid;
    if (all)
        relayout(s);
    const uint64_t ms = blink_ms();
    const bool blink_on = text_blink_on(ms);
    const bool full = !s.shadow_valid || video.mode != s.mode_shown;
    const CursorShown cur = cursor_wanted(ms);
    const bool blink_changed = blink_on != s.blink_shown;
    const uint16_t *cells = vid_mem();
    bool rows_dirty[VID_ROWS] = {};
    bool any = false;
    int blinking = 0;
    for (int i = 0; i < CELLS; i++) {
        const uint16_t c = cells[i];
        const bool blinks = (c & 0x8000) != 0;
        blinking += blinks;
        const bool cursor_here = i == cur.index || i == s.cursor.index;
        if (full || c != s.shadow[i] || (blinks && blink_changed) ||
            (cursor_here && !same_cursor(cur, s.cursor))) {
            paint_cell(s, i, c, blink_on, cur);
            s.shadow[i] = c;
            rows_dirty[i / VID_COLS] = true;
            any = true;
        }
    }
    s.shadow_valid = true;
    s.mode_shown = video.mode;
    s.blink_shown = blink_on;
    s.blink_cells = blinking;
    s.cursor = cur;
    if (any || all)
        present_rows(s, rows_dirty, all);
}

// The descriptor SDL's events arrive on, so plat_idle can sleep on it.
int find_input_fd(SDL_Window *win)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(win, &info))
        return -1;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11)
        return ConnectionNumber(info.info.x11.display);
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
    if (sdl->frame)
        SDL_FreeSurface(sdl->frame);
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

void disp_sdl_pump_input()
{
    if (!sdl)
        return;
    SDL_Event e;
    // What the queue cannot take waits in SDL's queue; nothing is dropped.
    while (pckbd_room() > KMAP_MAX_OUT && SDL_PollEvent(&e))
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
    // Events SDL has already read from the connection would not wake a
    // sleep on its descriptor.
    SDL_PumpEvents();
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
        if (cursor_visible_at_all())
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
