// The sdl display's keyboard: SDL's key events as the PC keyboard's
// keystrokes (scan code << 8 | ASCII, what INT 16h returns), by one table
// from SDL scan codes (the key's place on the keyboard) to the keystroke in
// each of the BIOS's four shift columns, as the tty decoder's is.
//
// A window gets every key, so nothing needs a stand-in: Ctrl-PrtSc is 7200h,
// Ctrl-F12 its own 8A00h, the keypad and the grey keys differ as on the PC,
// Num Lock and Shift choose between the keypad's digits and its cursor
// keys, and Alt with keypad digits types the character of that number when
// Alt goes up. Alt with any key that has an Alt code gives it; where Alt and
// Ctrl are both held Alt wins, then Ctrl, then Shift.
//
// Characters come from SDL's text input, so the host's keyboard layout, its
// dead keys and AltGr type what they print (CP437 characters above 7Fh
// arrive with scan code 0, as the Alt-keypad way gives them); a key press
// taken whole by the table swallows the text SDL sends after it. With Ctrl
// or Alt a letter is the letter its key prints in the layout, so Alt-X is
// the key marked X. Shift state, Caps Lock, Num Lock and Scroll Lock go to
// the shift-state byte from SDL's modifier state.
//
// The functions take SDL's numbers as plain integers and never read a
// device, so they are tested with made-up events.
#pragma once
#include <cstdint>

#include "platform/keymap.h"

// Print Screen without Ctrl: the BIOS's INT 05h, no keystroke.
constexpr uint16_t KMAP_SDL_PRINT_SCREEN = 0xFFFF;

struct SdlKeyState {
    bool swallow_text;   // the last key press was taken whole
    int alt_value;       // Alt-keypad number so far, -1 when none typed
};

void kmap_sdl_reset(SdlKeyState *s);
// A key pressed (SDL_Scancode, SDL_Keycode, SDL_Keymod): its keystroke,
// KMAP_SDL_PRINT_SCREEN, or 0 (a modifier, a lock key, a key with no code
// in this shift column, or a character key whose text follows).
uint16_t kmap_sdl_down(SdlKeyState *s, int scancode, int keycode, unsigned mods);
// Text typed (UTF-8): its keystrokes into out, their count.
int kmap_sdl_text(SdlKeyState *s, const char *utf8, uint16_t out[KMAP_MAX_OUT]);
// A key released: the Alt-keypad character when it is Alt, else 0.
uint16_t kmap_sdl_up(SdlKeyState *s, int scancode);
// The shift-state byte (pckbd.h) for SDL's modifiers; Insert is kept from
// the previous byte, since the keyboard queue toggles it.
uint8_t kmap_sdl_shift_state(unsigned mods, uint8_t previous);
