// The CP437 glyph table and the UTF-8 coding.
#include "platform/cp437.h"

#include <array>

namespace {

// A glyph's position here is its byte value, so byte to Unicode is a plain index, while REVERSE, a
// copy sorted by code point, serves the other direction by binary search. The two string
// converters at the end join these lookups to the UTF-8 coder and decoder. Codes 00h to 1Fh stand
// for pictures, not controls, and every value fits in 16 bits, which Rev and the buffer sizing in
// cp437_to_utf8 rely on.
constexpr std::array<uint16_t, 256> GLYPHS = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00h
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08h
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10h
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18h
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20h
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28h
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30h
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38h
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40h
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48h
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50h
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58h
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60h
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68h
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70h
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78h
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88h
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8h
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8h
};

// Reverse map: the code points sorted, built once at compile time.
struct Rev { uint16_t cp; uint8_t byte; };

// Pairs each glyph with its byte and sorts by code point, the order unicode_to_cp437 needs for its
// search. The 0xFFFF given to byte 00h is above every table value, so that entry sorts last.
constexpr std::array<Rev, 256> build_reverse()
{
    std::array<Rev, 256> r{};
    for (int i = 0; i < 256; i++)
        r[i] = Rev{GLYPHS[i], uint8_t(i)};
    // 00h shares the space's glyph; the space itself is the answer for U+0020.
    r[0].cp = 0xFFFF;
    for (int i = 1; i < 256; i++)   // insertion sort: constexpr and small
        for (int j = i; j > 0 && r[j - 1].cp > r[j].cp; j--) {
            Rev t = r[j];
            r[j] = r[j - 1];
            r[j - 1] = t;
        }
    return r;
}
constexpr std::array<Rev, 256> REVERSE = build_reverse();

} // namespace

uint32_t cp437_to_unicode(uint8_t byte) { return GLYPHS[byte]; }

// Returns the byte, or -1 when the code page has no such glyph. Control characters are not found:
// U+000A gives -1, though U+25D9 gives 0Ah.
int unicode_to_cp437(uint32_t cp)
{
    // Narrows to the first entry not below cp. A cp above every entry leaves lo at 256, so the
    // bound must be tested before REVERSE[lo] is read; 0xFFFF is refused because it only marks
    // byte 00h.
    size_t lo = 0, hi = REVERSE.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (REVERSE[mid].cp < cp)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < REVERSE.size() && REVERSE[lo].cp == cp && cp != 0xFFFF)
        return REVERSE[lo].byte;
    return -1;
}

// Returns the number of bytes written, without a terminator, or 0 with out untouched for a
// surrogate or a value above 0x10FFFF. U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits
// are 29h.
int utf8_encode(uint32_t cp, char out[4])
{
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | cp >> 6);
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    // Must come before the three-byte case, whose range would otherwise take surrogates in.
    if (cp >= 0xD800 && cp <= 0xDFFF)
        return 0;
    if (cp < 0x10000) {
        out[0] = char(0xE0 | cp >> 12);
        out[1] = char(0x80 | (cp >> 6 & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp <= 0x10FFFF) {
        out[0] = char(0xF0 | cp >> 18);
        out[1] = char(0x80 | (cp >> 12 & 0x3F));
        out[2] = char(0x80 | (cp >> 6 & 0x3F));
        out[3] = char(0x80 | (cp & 0x3F));
        return 4;
    }
    return 0;
}

// Returns the length used, 0 when the input ends before the sequence does, or -1 when it is
// invalid. *cp is written only on success.
int utf8_decode(const char *s, size_t n, uint32_t *cp)
{
    if (n == 0)
        return 0;
    auto b = [s](size_t i) { return uint8_t(s[i]); };
    uint8_t lead = b(0);
    int len;
    uint32_t v, min;
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2, v = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3, v = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4, v = lead & 0x07, min = 0x10000;
    } else {
        // Stray continuation bytes, C0h and C1h (only overlong forms) and F5h upward (beyond
        // 0x10FFFF) cannot lead.
        return -1;
    }
    for (int i = 1; i < len; i++) {
        // Tested before the byte is read. E2 96 alone gives 0, but E2 41 gives -1.
        if (size_t(i) >= n)
            return 0;
        if ((b(i) & 0xC0) != 0x80)
            return -1;
        v = v << 6 | (b(i) & 0x3F);
    }
    // Rejects overlong forms: E0 80 AF decodes to 2Fh, below the 0x800 minimum for three bytes.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return -1;
    *cp = v;
    return len;
}

std::string cp437_to_utf8(std::string_view cp437)
{
    std::string out;
    // Three bytes per glyph is the most UTF-8 needs below 0x10000, so appending never reallocates.
    out.reserve(cp437.size() * 3);
    char buf[4];
    for (char c : cp437)
        out.append(buf, size_t(utf8_encode(cp437_to_unicode(uint8_t(c)), buf)));
    return out;
}

std::string utf8_to_cp437(std::string_view utf8)
{
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        uint32_t cp;
        int n = utf8_decode(utf8.data() + i, utf8.size() - i, &cp);
        if (n <= 0) {   // invalid or cut short: one '?' per byte, nothing swallowed
            out += '?';
            i++;
            continue;
        }
        // ASCII bypasses the table so that newlines and other controls survive. The round trip is
        // not exact: byte 00h goes out as a space and comes back as 20h.
        int b = cp < 0x80 ? int(cp) : unicode_to_cp437(cp);
        out += b < 0 ? '?' : char(b);
        i += size_t(n);
    }
    return out;
}
