// The sdl display: the video cells in a window of their own, as the PC's
// VGA showed them: 80x25 cells of 9x16 pixels in the VGA font, the 16
// colours (or the monochrome adapter's rules in mode 7), blinking text and
// cursor at the VGA's rates, the window scaled by whole factors to fit and
// centred on black, full screen by Alt-Enter. The keyboard is read as a PC
// keyboard (keymap_sdl.h). Closing the window asks for the shutdown as
// SIGHUP does.
//
// The font is the TrueType copy of the VGA's 9x16 ROM font from Debian's
// fonts-pc (DISP_SDL_FONT_PATHS). Its 256 code-page-437 glyphs are drawn
// once, at 16 pixels, into a bitmap atlas; cells are then painted from the
// atlas into a 720x400 frame, only those that changed, and only the
// changed rows of the frame are scaled into the window. Nothing is drawn
// while nothing changes; blinking wakes the program only while something
// on the screen blinks, once per change of phase. On X11 a small change
// (a blink, a typed character) is sent without waiting for the server.
//
// display.cpp calls these for the `sdl` kind; tests read the window's
// pixels through the functions at the end.
#pragma once
#include <cstdint>

constexpr int DISP_SDL_CELL_W = 9, DISP_SDL_CELL_H = 16;
constexpr int DISP_SDL_FRAME_W = 80 * DISP_SDL_CELL_W, DISP_SDL_FRAME_H = 25 * DISP_SDL_CELL_H;
// The VGA's 70 Hz frames: the cursor changes every 8, blinking text every 16.
constexpr int DISP_SDL_FRAME_HZ = 70;
constexpr const char *DISP_SDL_FONT_PATHS[] = {
    "/usr/share/fonts/pc/Px_IBM_VGA9.ttf",
    "/usr/share/fonts/truetype/pc/Px_IBM_VGA9.ttf",
    "/usr/local/share/fonts/pc/Px_IBM_VGA9.ttf",
};

// 0, or -1 with a message on stderr naming --display=tty (no graphical
// session, no font, no window).
int disp_sdl_open();
void disp_sdl_close();
void disp_sdl_refresh();
void disp_sdl_tick();
void disp_sdl_pump_input();
int disp_sdl_input_fd();
int disp_sdl_next_deadline_ms();

// The PC's colours as 0xRRGGBB, by colour number.
uint32_t disp_sdl_colour(int n);

// Tests and the e2e check: where the frame sits in the window.
struct SdlGeometry {
    int win_w, win_h;   // window size in pixels
    int scale;          // whole factor
    int x0, y0;         // the frame's top left corner in the window
};
int disp_sdl_geometry(SdlGeometry *g);
// A pixel of the window as shown, 0xRRGGBB; -1 outside it.
int disp_sdl_pixel(int x, int y, uint32_t *rgb);
// The font's glyph for a CP437 byte: 1 where its pixel is foreground.
bool disp_sdl_glyph_bit(uint8_t ch, int x, int y);
void disp_sdl_set_window_size(int w, int h);
void disp_sdl_toggle_fullscreen();
bool disp_sdl_fullscreen();
// Milliseconds since an arbitrary start, from which the blink phases are
// counted; tests move it to choose a phase (0 = the real clock).
void disp_sdl_set_time_source(uint64_t (*now_ms)());
