// Arbitrary host input through the key decoder, with the gaps between the
// bytes taken from the input too: no crash, no sanitizer report, only
// keystrokes a PC keyboard can give (checked against the BIOS's own list,
// written out here independently of the decoder's tables), a state that
// stays inside its buffer and ends when its time is up, and a printable
// byte typed with nothing pending that comes out as itself.
//
// Input: pairs of bytes. The first of a pair says what happens before the
// second is fed: low two bits 0 no time passes, 1 up to 63 ms pass, 2 the
// decoder's deadline is honoured first (kmap_expire), 3 seconds pass.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/keymap.h"

namespace {

bool valid[65536];

void allow(uint8_t scan, uint8_t ascii) { valid[scan << 8 | ascii] = true; }

// INT 16h's keystrokes on a US 101-key keyboard (the enhanced functions).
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
            uint8_t scan = uint8_t(r.scan + i);
            allow(scan, uint8_t(r.plain[i]));
            allow(scan, uint8_t(r.shifted[i]));
            char p = r.plain[i];
            if (p >= 'a' && p <= 'z')
                allow(scan, uint8_t(p - 'a' + 1));               // Ctrl-letter
            allow(scan < 0x0E ? uint8_t(scan + 0x76) : scan, 0); // Alt-key
        }
    allow(0x39, ' ');
    // Control keys with their own codes.
    const uint16_t controls[] = {0x011B, 0x1A1B, 0x2B1C, 0x1B1D, 0x071E, 0x0C1F, 0x0300,
                                 0x0E08, 0x0E7F, 0x0E00, 0x0F09, 0x0F00, 0x9400, 0xA500,
                                 0x1C0D, 0x1C0A, 0x1C00, 0x0100};
    for (uint16_t k : controls)
        valid[k] = true;
    // Function keys: F1-F10 plain, Shift, Ctrl, Alt; F11 and F12 in all four.
    for (int s = 0x3B; s <= 0x44; s++)
        allow(uint8_t(s), 0);
    for (int s = 0x54; s <= 0x71; s++)
        allow(uint8_t(s), 0);
    for (int s = 0x85; s <= 0x8C; s++)
        allow(uint8_t(s), 0);
    allow(0x72, 0);  // Ctrl-PrtSc
    // The grey keys: plain, Ctrl, Alt.
    const uint8_t grey[] = {0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53,
                            0x77, 0x8D, 0x84, 0x73, 0x74, 0x75, 0x91, 0x76, 0x92, 0x93,
                            0x97, 0x98, 0x99, 0x9B, 0x9D, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3};
    for (uint8_t s : grey)
        allow(s, 0);
    // A character typed by its code on the keypad (here: UTF-8 for CP437).
    for (int a = 0x80; a <= 0xFF; a++)
        allow(0, uint8_t(a));
}

[[noreturn]] void fail(const char *what, uint16_t key)
{
    fprintf(stderr, "fuzz_keymap: %s (%04Xh)\n", what, key);
    abort();
}

void check_state(const KeyDecoder &d, uint64_t now)
{
    if (d.len < 0 || d.len > int(sizeof d.buf))
        fail("pending length out of its buffer", uint16_t(d.len));
    if (d.meta && (d.len == 0 || d.buf[0] != 0x1B))
        fail("an Alt prefix with no Esc pending", 0);
    int dl = kmap_deadline_ms(&d, now);
    if ((dl < 0) != (d.len == 0) || dl > KMAP_ESC_TIMEOUT_MS)
        fail("deadline does not match the pending state", uint16_t(dl));
}

void check_keys(const uint16_t *out, int n)
{
    // The decoder drops what does not fit its out array; it must never come near.
    if (n < 0 || n >= KMAP_MAX_OUT)
        fail("too many keystrokes from one byte", uint16_t(n));
    for (int i = 0; i < n; i++)
        if (!valid[out[i]])
            fail("not a keystroke the keyboard can give", out[i]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = (build_valid(), true);
    (void)ready;
    KeyDecoder d;
    kmap_reset(&d);
    uint64_t now = 1000;
    uint16_t out[KMAP_MAX_OUT];
    for (size_t i = 0; i + 1 < size; i += 2) {
        uint8_t ctl = data[i], byte = data[i + 1];
        switch (ctl & 3) {
        case 0:
            break;
        case 1:
            now += ctl >> 2;
            break;
        case 2: {
            int dl = kmap_deadline_ms(&d, now);
            if (dl >= 0) {
                now += uint64_t(dl);
                int n = kmap_expire(&d, now, out);
                check_keys(out, n);
                if (d.len != 0)
                    fail("still pending after its deadline", uint16_t(d.len));
            }
            break;
        }
        default:
            now += uint64_t(ctl >> 2) * 1000;
            break;
        }
        bool idle = kmap_deadline_ms(&d, now) < 0;
        int n = kmap_feed(&d, byte, now, out);
        check_keys(out, n);
        if (idle && byte >= 0x20 && byte < 0x7F && (n != 1 || (out[0] & 0xFF) != byte))
            fail("a printable byte did not come out as itself", n ? out[0] : 0);
        check_state(d, now);
    }
    int n = kmap_expire(&d, now + KMAP_ESC_TIMEOUT_MS, out);
    check_keys(out, n);
    if (d.len != 0)
        fail("still pending after its deadline", uint16_t(d.len));
    return 0;
}
