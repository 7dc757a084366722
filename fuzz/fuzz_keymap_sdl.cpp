// Arbitrary key events and text through the sdl display's key decoder: no
// crash, no sanitizer report, only keystrokes a PC keyboard can give
// (written out here from the BIOS's list, independently of the decoder's
// table), an Alt-keypad number that stays a byte, and text that comes out
// as its CP437 characters and never more keystrokes than the out array.
//
// Input: records. A record's first byte says what it is: low two bits 0 a
// key pressed, 1 a key released, 2 text; the other bits pick modifiers.
// A key takes two more bytes (SDL scan code, and a key code: 0 the US
// letter of the key, otherwise the byte itself); text takes a length byte
// (up to 31) and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/keymap_sdl.h"

#ifdef ZR_HAVE_SDL
#include <SDL_keyboard.h>

namespace {

bool valid[65536];

void allow(uint8_t scan, uint8_t ascii) { valid[scan << 8 | ascii] = true; }

void build_valid()
{
    struct Row { uint8_t scan; std::string_view plain, shifted; };
    const Row rows[] = {
        {0x02, "1234567890-=", "!@#$%^&*()_+"},
        {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
        {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
        {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
    };
    for (const Row &r : rows)
        for (size_t i = 0; i < r.plain.size(); i++) {
            const uint8_t scan = uint8_t(r.scan + i);
            allow(scan, uint8_t(r.plain[i]));
            allow(scan, uint8_t(r.shifted[i]));
            const char p = r.plain[i];
            if (p >= 'a' && p <= 'z')
                allow(scan, uint8_t(p - 'a' + 1));
            allow(scan < 0x0E ? uint8_t(scan + 0x76) : scan, 0);   // Alt with the key
        }
    allow(0x39, ' ');
    const uint16_t controls[] = {0x011B, 0x1A1B, 0x2B1C, 0x1B1D, 0x071E, 0x0C1F, 0x0300, 0x0E08, 0x0E7F,
                                 0x0E00, 0x0F09, 0x0F00, 0x9400, 0xA500, 0x1C0D, 0x1C0A, 0x1C00, 0x0100,
                                 // the keypad's own: * - + / Enter, with Ctrl and Alt, and Ctrl-5
                                 0x372A, 0x9600, 0x3700, 0x4A2D, 0x8E00, 0x4A00, 0x4E2B, 0x9000, 0x4E00,
                                 0x352F, 0x9500, 0xA400, 0xA600, 0x8F00};
    for (uint16_t k : controls)
        valid[k] = true;
    for (int s = 0x3B; s <= 0x44; s++)
        allow(uint8_t(s), 0);
    for (int s = 0x54; s <= 0x72; s++)
        allow(uint8_t(s), 0);
    for (int s = 0x85; s <= 0x8C; s++)
        allow(uint8_t(s), 0);
    const uint8_t grey[] = {0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x77, 0x8D, 0x84, 0x73, 0x74,
                            0x75, 0x91, 0x76, 0x92, 0x93, 0x97, 0x98, 0x99, 0x9B, 0x9D, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3};
    for (uint8_t s : grey)
        allow(s, 0);
    // The keypad's digits and point with Num Lock.
    const char *pad = "789-456+1230.";
    for (int i = 0; pad[i]; i++)
        allow(uint8_t(0x47 + i), uint8_t(pad[i]));
    // A character by its code: Alt with keypad digits, or text above 7Fh.
    for (int a = 1; a <= 0xFF; a++)
        allow(0, uint8_t(a));
}

[[noreturn]] void fail(const char *what, uint16_t key)
{
    fprintf(stderr, "fuzz_keymap_sdl: %s (%04Xh)\n", what, key);
    abort();
}

void check(uint16_t key)
{
    if (key && key != KMAP_SDL_PRINT_SCREEN && !valid[key])
        fail("not a keystroke the keyboard can give", key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = (build_valid(), true);
    (void)ready;
    SdlKeyState s;
    kmap_sdl_reset(&s);
    static const unsigned MODS[] = {0, KMOD_LSHIFT, KMOD_RSHIFT, KMOD_LCTRL, KMOD_RCTRL, KMOD_LALT, KMOD_RALT,
                                    KMOD_MODE, KMOD_NUM, KMOD_CAPS, KMOD_SCROLL};
    size_t i = 0;
    while (i < size) {
        const uint8_t head = data[i++];
        unsigned mods = 0;
        for (int b = 0; b < 6; b++)
            if (head & (4 << b))
                mods |= MODS[(b * 2 + (head & 1)) % (sizeof MODS / sizeof MODS[0])];
        if ((head & 3) == 2) {
            if (i >= size)
                break;
            size_t len = data[i++] & 31;
            char text[32] = {};
            for (size_t k = 0; k < len && i < size; k++)
                text[k] = char(data[i++]);
            uint16_t out[KMAP_MAX_OUT];
            const int n = kmap_sdl_text(&s, text, out);
            if (n < 0 || n > KMAP_MAX_OUT)
                fail("text gave too many keystrokes", uint16_t(n));
            for (int k = 0; k < n; k++) {
                check(out[k]);
                if (out[k] == 0)
                    fail("text gave an empty keystroke", 0);
            }
            continue;
        }
        if (i + 1 >= size)
            break;
        const int sc = data[i], code = data[i + 1];
        i += 2;
        const int keycode = code ? code : 'a' + sc % 26;
        const uint16_t key = (head & 3) == 1 ? kmap_sdl_up(&s, sc) : kmap_sdl_down(&s, sc, keycode, mods);
        check(key);
        if (s.alt_value < -1 || s.alt_value > 255)
            fail("the Alt-keypad number is no byte", uint16_t(s.alt_value));
        const uint8_t shift = kmap_sdl_shift_state(mods, head & 0x80 ? 0x80 : 0);
        if ((shift & 0x80) != (head & 0x80))
            fail("the insert bit was not kept", shift);
    }
    return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t)
{
    return 0;
}

#endif
