// SDL key events to PC keystrokes: one row per SDL scan code.
#include "platform/keymap_sdl.h"

#ifdef ZR_HAVE_SDL

#include <SDL_keyboard.h>

#include <array>

#include "platform/cp437.h"
#include "platform/pckbd.h"

namespace {

// ROW_NONE has to stay the zero value: TABLE starts out value-initialised, so each scan code
// without an entry in KEYS, apart from the letters, ends up with this kind.
enum RowKind : uint8_t {
    ROW_NONE,
    ROW_KEY,    // every column from the row
    ROW_TEXT,   // plain and Shift from text input; Ctrl and Alt from the row
    ROW_LETTER, // a letter key: Ctrl and Alt from the letter its key prints
    ROW_PAD,    // keypad: plain is the cursor key, shift the digit; Alt types numbers
};

// One keystroke for each BIOS shift column, where 0 means that nothing is typed. In a ROW_PAD row
// the alt field is no keystroke but the digit 0 to 9 to add to the Alt number, or FFFFh for the
// point key, which adds none.
struct Row {
    RowKind kind;
    uint16_t plain, shift, ctrl, alt;
};

struct Entry {
    int scancode;
    Row row;
};

// A marker and not a keystroke. It stands in the plain and Shift columns of Print Screen, so the
// caller has to test for it before queueing the result.
constexpr uint16_t PRTSC = KMAP_SDL_PRINT_SCREEN;

// The keys, with the PC's keystrokes: plain, Shift, Ctrl, Alt.
constexpr Entry KEYS[] = {
    {SDL_SCANCODE_ESCAPE, {ROW_KEY, 0x011B, 0x011B, 0x011B, 0x0100}},
    {SDL_SCANCODE_BACKSPACE, {ROW_KEY, 0x0E08, 0x0E08, 0x0E7F, 0x0E00}},
    {SDL_SCANCODE_TAB, {ROW_KEY, 0x0F09, 0x0F00, 0x9400, 0xA500}},
    {SDL_SCANCODE_RETURN, {ROW_KEY, 0x1C0D, 0x1C0D, 0x1C0A, 0x1C00}},
    {SDL_SCANCODE_F1, {ROW_KEY, 0x3B00, 0x5400, 0x5E00, 0x6800}},
    {SDL_SCANCODE_F2, {ROW_KEY, 0x3C00, 0x5500, 0x5F00, 0x6900}},
    {SDL_SCANCODE_F3, {ROW_KEY, 0x3D00, 0x5600, 0x6000, 0x6A00}},
    {SDL_SCANCODE_F4, {ROW_KEY, 0x3E00, 0x5700, 0x6100, 0x6B00}},
    {SDL_SCANCODE_F5, {ROW_KEY, 0x3F00, 0x5800, 0x6200, 0x6C00}},
    {SDL_SCANCODE_F6, {ROW_KEY, 0x4000, 0x5900, 0x6300, 0x6D00}},
    {SDL_SCANCODE_F7, {ROW_KEY, 0x4100, 0x5A00, 0x6400, 0x6E00}},
    {SDL_SCANCODE_F8, {ROW_KEY, 0x4200, 0x5B00, 0x6500, 0x6F00}},
    {SDL_SCANCODE_F9, {ROW_KEY, 0x4300, 0x5C00, 0x6600, 0x7000}},
    {SDL_SCANCODE_F10, {ROW_KEY, 0x4400, 0x5D00, 0x6700, 0x7100}},
    {SDL_SCANCODE_F11, {ROW_KEY, 0x8500, 0x8700, 0x8900, 0x8B00}},
    {SDL_SCANCODE_F12, {ROW_KEY, 0x8600, 0x8800, 0x8A00, 0x8C00}},
    // Alt-PrtSc is SysRq, which the BIOS hands to no program.
    {SDL_SCANCODE_PRINTSCREEN, {ROW_KEY, PRTSC, PRTSC, 0x7200, 0}},
    {SDL_SCANCODE_INSERT, {ROW_KEY, 0x5200, 0x5200, 0x9200, 0xA200}},
    {SDL_SCANCODE_HOME, {ROW_KEY, 0x4700, 0x4700, 0x7700, 0x9700}},
    {SDL_SCANCODE_PAGEUP, {ROW_KEY, 0x4900, 0x4900, 0x8400, 0x9900}},
    {SDL_SCANCODE_DELETE, {ROW_KEY, 0x5300, 0x5300, 0x9300, 0xA300}},
    {SDL_SCANCODE_END, {ROW_KEY, 0x4F00, 0x4F00, 0x7500, 0x9F00}},
    {SDL_SCANCODE_PAGEDOWN, {ROW_KEY, 0x5100, 0x5100, 0x7600, 0xA100}},
    {SDL_SCANCODE_RIGHT, {ROW_KEY, 0x4D00, 0x4D00, 0x7400, 0x9D00}},
    {SDL_SCANCODE_LEFT, {ROW_KEY, 0x4B00, 0x4B00, 0x7300, 0x9B00}},
    {SDL_SCANCODE_DOWN, {ROW_KEY, 0x5000, 0x5000, 0x9100, 0xA000}},
    {SDL_SCANCODE_UP, {ROW_KEY, 0x4800, 0x4800, 0x8D00, 0x9800}},
    {SDL_SCANCODE_KP_DIVIDE, {ROW_KEY, 0x352F, 0x352F, 0x9500, 0xA400}},
    {SDL_SCANCODE_KP_MULTIPLY, {ROW_KEY, 0x372A, 0x372A, 0x9600, 0x3700}},
    {SDL_SCANCODE_KP_MINUS, {ROW_KEY, 0x4A2D, 0x4A2D, 0x8E00, 0x4A00}},
    {SDL_SCANCODE_KP_PLUS, {ROW_KEY, 0x4E2B, 0x4E2B, 0x9000, 0x4E00}},
    {SDL_SCANCODE_KP_ENTER, {ROW_KEY, 0x1C0D, 0x1C0D, 0x1C0A, 0xA600}},
    {SDL_SCANCODE_KP_7, {ROW_PAD, 0x4700, 0x4737, 0x7700, 7}},
    {SDL_SCANCODE_KP_8, {ROW_PAD, 0x4800, 0x4838, 0x8D00, 8}},
    {SDL_SCANCODE_KP_9, {ROW_PAD, 0x4900, 0x4939, 0x8400, 9}},
    {SDL_SCANCODE_KP_4, {ROW_PAD, 0x4B00, 0x4B34, 0x7300, 4}},
    {SDL_SCANCODE_KP_5, {ROW_PAD, 0, 0x4C35, 0x8F00, 5}},
    {SDL_SCANCODE_KP_6, {ROW_PAD, 0x4D00, 0x4D36, 0x7400, 6}},
    {SDL_SCANCODE_KP_1, {ROW_PAD, 0x4F00, 0x4F31, 0x7500, 1}},
    {SDL_SCANCODE_KP_2, {ROW_PAD, 0x5000, 0x5032, 0x9100, 2}},
    {SDL_SCANCODE_KP_3, {ROW_PAD, 0x5100, 0x5133, 0x7600, 3}},
    {SDL_SCANCODE_KP_0, {ROW_PAD, 0x5200, 0x5230, 0x9200, 0}},
    {SDL_SCANCODE_KP_PERIOD, {ROW_PAD, 0x5300, 0x532E, 0x9300, 0xFFFF}},
    // The character keys of the US layout. Ctrl gives a code only where
    // the PC has one; Alt gives the key's scan code (the top row its own).
    {SDL_SCANCODE_1, {ROW_TEXT, 0, 0, 0, 0x7800}},
    {SDL_SCANCODE_2, {ROW_TEXT, 0, 0, 0x0300, 0x7900}},
    {SDL_SCANCODE_3, {ROW_TEXT, 0, 0, 0, 0x7A00}},
    {SDL_SCANCODE_4, {ROW_TEXT, 0, 0, 0, 0x7B00}},
    {SDL_SCANCODE_5, {ROW_TEXT, 0, 0, 0, 0x7C00}},
    {SDL_SCANCODE_6, {ROW_TEXT, 0, 0, 0x071E, 0x7D00}},
    {SDL_SCANCODE_7, {ROW_TEXT, 0, 0, 0, 0x7E00}},
    {SDL_SCANCODE_8, {ROW_TEXT, 0, 0, 0, 0x7F00}},
    {SDL_SCANCODE_9, {ROW_TEXT, 0, 0, 0, 0x8000}},
    {SDL_SCANCODE_0, {ROW_TEXT, 0, 0, 0, 0x8100}},
    {SDL_SCANCODE_MINUS, {ROW_TEXT, 0, 0, 0x0C1F, 0x8200}},
    {SDL_SCANCODE_EQUALS, {ROW_TEXT, 0, 0, 0, 0x8300}},
    {SDL_SCANCODE_LEFTBRACKET, {ROW_TEXT, 0, 0, 0x1A1B, 0x1A00}},
    {SDL_SCANCODE_RIGHTBRACKET, {ROW_TEXT, 0, 0, 0x1B1D, 0x1B00}},
    {SDL_SCANCODE_BACKSLASH, {ROW_TEXT, 0, 0, 0x2B1C, 0x2B00}},
    {SDL_SCANCODE_NONUSHASH, {ROW_TEXT, 0, 0, 0x2B1C, 0x2B00}},
    {SDL_SCANCODE_SEMICOLON, {ROW_TEXT, 0, 0, 0, 0x2700}},
    {SDL_SCANCODE_APOSTROPHE, {ROW_TEXT, 0, 0, 0, 0x2800}},
    {SDL_SCANCODE_GRAVE, {ROW_TEXT, 0, 0, 0, 0x2900}},
    {SDL_SCANCODE_COMMA, {ROW_TEXT, 0, 0, 0, 0x3300}},
    {SDL_SCANCODE_PERIOD, {ROW_TEXT, 0, 0, 0, 0x3400}},
    {SDL_SCANCODE_SLASH, {ROW_TEXT, 0, 0, 0, 0x3500}},
    {SDL_SCANCODE_NONUSBACKSLASH, {ROW_TEXT, 0, 0, 0, 0}},
    {SDL_SCANCODE_SPACE, {ROW_TEXT, 0, 0, 0x3920, 0x3920}},
};

// Built at compile time and indexed by scan code, so a lookup needs no search and the order of
// KEYS is free. If a scan code were listed twice, the later row would win.
constexpr std::array<Row, SDL_NUM_SCANCODES> TABLE = [] {
    std::array<Row, SDL_NUM_SCANCODES> t{};
    for (const Entry &e : KEYS)
        t[size_t(e.scancode)] = e.row;
    // SDL numbers the scan codes A to Z without gaps. Letter rows hold no codes because theirs
    // depend on the layout and are worked out at each key press.
    for (int sc = SDL_SCANCODE_A; sc <= SDL_SCANCODE_Z; sc++)
        t[size_t(sc)] = {ROW_LETTER, 0, 0, 0, 0};
    return t;
}();

bool is_alt_key(int sc) { return sc == SDL_SCANCODE_LALT || sc == SDL_SCANCODE_RALT; }

} // namespace

// -1 marks that no Alt number has been begun. With swallow_text false, text that arrives before
// any key press is typed.
void kmap_sdl_reset(SdlKeyState *s)
{
    s->swallow_text = false;
    s->alt_value = -1;
}

// Has to run before kmap_sdl_text sees the text of the same press, since it decides whether that
// text counts. It assumes the press is taken whole, and only the paths that leave the character to
// text input clear the flag again.
uint16_t kmap_sdl_down(SdlKeyState *s, int scancode, int keycode, unsigned mods)
{
    s->swallow_text = true;
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES)
        return 0;
    const Row &r = TABLE[size_t(scancode)];
    // AltGr (the layout's third level) types characters: it is no Alt.
    const bool alt = (mods & KMOD_ALT) && !(mods & KMOD_MODE);
    const bool ctrl = (mods & KMOD_CTRL) != 0;
    const bool shift = (mods & KMOD_SHIFT) != 0;
    switch (r.kind) {
    case ROW_NONE:
        // Modifiers and lock keys; anything else unknown may still type text.
        s->swallow_text = false;
        return 0;
    case ROW_KEY:
        return alt ? r.alt : ctrl ? r.ctrl : shift ? r.shift : r.plain;
    case ROW_PAD:
        // Each digit shifts the number one decimal place and keeps it below 256: 1, 3, 0 gives 130
        // (82h), while 3, 0, 0 goes 3, 30, 300 and wraps to 44. The point key leaves the number as
        // it was. Nothing is typed until kmap_sdl_up sees Alt released.
        if (alt) {
            if (r.alt <= 9)
                s->alt_value = ((s->alt_value < 0 ? 0 : s->alt_value) * 10 + r.alt) % 256;
            return 0;
        }
        if (ctrl)
            return r.ctrl;
        // Shift reverses Num Lock. For keypad 7, Num Lock alone gives 4737h, and Num Lock with
        // Shift gives 4700h, the same as neither.
        return (((mods & KMOD_NUM) != 0) != shift) ? r.shift : r.plain;
    case ROW_TEXT:
        // With Ctrl or Alt held the text stays swallowed even when the column is 0, so Ctrl-1
        // types nothing at all rather than a plain 1.
        if (!alt && !ctrl) {
            s->swallow_text = false;
            return 0;
        }
        return alt ? r.alt : r.ctrl;
    case ROW_LETTER: {
        if (!alt && !ctrl) {
            s->swallow_text = false;
            return 0;
        }
        // The letter as the layout prints it, else as the key's US place.
        int letter = keycode >= 'a' && keycode <= 'z' ? keycode : 'a' + (scancode - SDL_SCANCODE_A);
        // Only the scan code is kept. If the key in the US Q place prints a, its code is 1E61h, so
        // Alt gives 1E00h and Ctrl gives 1E01h, with control characters running from 1 for a to 26
        // for z.
        const uint16_t scan = uint16_t(kmap_ascii_key(uint8_t(letter)) & 0xFF00);
        return alt ? scan : uint16_t(scan | (letter - 'a' + 1));
    }
    }
    return 0;
}

int kmap_sdl_text(SdlKeyState *s, const char *utf8, uint16_t out[KMAP_MAX_OUT])
{
    // A keypad 7 that already gave 4737h would otherwise be typed again by the text "7". The flag
    // is left set, so it covers all text up to the next key press.
    if (s->swallow_text)
        return 0;
    int n = 0;
    size_t len = 0;
    while (utf8[len])
        len++;
    // Characters beyond KMAP_MAX_OUT keystrokes are dropped, not kept for a later call.
    for (size_t i = 0; i < len && n < KMAP_MAX_OUT;) {
        uint32_t cp;
        int used = utf8_decode(utf8 + i, len - i, &cp);
        // Stepping over one byte that does not decode keeps the loop moving and lets the rest of
        // the text through.
        if (used <= 0) {
            i++;
            continue;
        }
        i += size_t(used);
        int c = unicode_to_cp437(cp);
        if (c <= 0)
            continue;
        // ASCII gets the scan code of its US key, so a becomes 1E61h, while e-acute becomes 0082h
        // with scan code 0.
        uint16_t key = c < 0x80 ? kmap_ascii_key(uint8_t(c)) : uint16_t(c);
        if (key)
            out[n++] = key;
    }
    return n;
}

uint16_t kmap_sdl_up(SdlKeyState *s, int scancode)
{
    if (!is_alt_key(scancode) || s->alt_value < 0)
        return 0;
    const int v = s->alt_value;
    // Cleared before returning, so a number is delivered once and the next Alt starts afresh. 130
    // is returned as 0082h, the same form kmap_sdl_text gives that character.
    s->alt_value = -1;
    // The BIOS gives a number that comes to 0 no character.
    return uint16_t(v);
}

uint8_t kmap_sdl_shift_state(unsigned mods, uint8_t previous)
{
    // Every other bit is rebuilt from mods, so a key released unnoticed does not stay set in the
    // byte.
    uint8_t b = uint8_t(previous & KBD_INSERT);
    if (mods & KMOD_RSHIFT) b |= KBD_RSHIFT;
    if (mods & KMOD_LSHIFT) b |= KBD_LSHIFT;
    if (mods & KMOD_CTRL) b |= KBD_CTRL;
    // The same AltGr test as in kmap_sdl_down, so the byte and the keystrokes agree on whether Alt
    // is held.
    if ((mods & KMOD_ALT) && !(mods & KMOD_MODE)) b |= KBD_ALT;
    if (mods & KMOD_SCROLL) b |= KBD_SCROLL;
    if (mods & KMOD_NUM) b |= KBD_NUM;
    if (mods & KMOD_CAPS) b |= KBD_CAPS;
    return b;
}

#endif
