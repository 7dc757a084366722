// The CP437 glyph table and the UTF-8 coding.
#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.h"

// Checks the mapping between CP437 bytes and Unicode, then the UTF-8 coder, then whole-text
// conversions that join the two. The single-character mapping answers -1 for a code point without
// a byte. The decoder returns the length used, 0 for an unfinished sequence and -1 for an invalid
// one.
TEST(Cp437, KnownGlyphs)
{
    struct { uint8_t byte; uint32_t cp; } known[] = {
        {0x00, 0x0020}, {0x01, 0x263A}, {0x10, 0x25BA}, {0x11, 0x25C4}, {0x1B, 0x2190},
        {0x20, 0x0020}, {0x41, 0x0041}, {0x7E, 0x007E}, {0x7F, 0x2302}, {0x80, 0x00C7},
        {0x82, 0x00E9}, {0x9E, 0x20A7}, {0xB0, 0x2591}, {0xB3, 0x2502}, {0xB8, 0x2555},
        {0xBE, 0x255B}, {0xCD, 0x2550}, {0xD4, 0x2558}, {0xD5, 0x2552}, {0xDB, 0x2588},
        {0xE1, 0x00DF}, {0xE6, 0x00B5}, {0xF9, 0x2219}, {0xFA, 0x00B7}, {0xFE, 0x25A0},
        {0xFF, 0x00A0},
    };
    for (auto k : known)
        EXPECT_EQ(cp437_to_unicode(k.byte), k.cp) << int(k.byte);
}

TEST(Cp437, EveryByteComesBackExceptNulWhichShowsAsSpace)
{
    // Byte 0 is left out because it maps to a space, which comes back as 0x20.
    for (int b = 1; b < 256; b++)
        EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(uint8_t(b))), b);
    EXPECT_EQ(unicode_to_cp437(0x20), 0x20);
    for (uint32_t cp : {0x20ACu, 0x0000u, 0x00C0u, 0xFFFFu, 0x1F600u, 0x110000u})
        EXPECT_EQ(unicode_to_cp437(cp), -1) << cp;
}

TEST(Cp437, Utf8EncodeDecodeRoundTrip)
{
    // The values sit on both sides of each change in encoded length, from one byte to four.
    for (uint32_t cp : {0x00u, 0x41u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0x2552u, 0xFFFDu, 0xFFFFu,
                        0x10000u, 0x1F600u, 0x10FFFFu}) {
        char buf[4];
        int n = utf8_encode(cp, buf);
        ASSERT_GT(n, 0) << cp;
        uint32_t back = 0;
        EXPECT_EQ(utf8_decode(buf, size_t(n), &back), n);
        EXPECT_EQ(back, cp);
        if (n > 1) {   // every proper prefix is only a start
            EXPECT_EQ(utf8_decode(buf, size_t(n - 1), &back), 0);
        }
    }
    char buf[4];
    // Surrogates and values above 0x10FFFF have no UTF-8 form, so nothing is encoded.
    EXPECT_EQ(utf8_encode(0xD800, buf), 0);
    EXPECT_EQ(utf8_encode(0x110000, buf), 0);
}

TEST(Cp437, Utf8DecodeRejectsInvalidForms)
{
    // These are stray continuation bytes, overlong forms, a surrogate, values past 0x10FFFF, and
    // lead bytes followed by a wrong byte.
    const char *bad[] = {"\x80", "\xbf", "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xed\xa0\x80",
                         "\xf0\x80\x80\x80", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff",
                         "\xc3\x41", "\xe2\x28\xa1"};
    for (const char *s : bad) {
        uint32_t cp;
        EXPECT_EQ(utf8_decode(s, std::char_traits<char>::length(s), &cp), -1) << s;
    }
}

TEST(Cp437, Texts)
{
    // Byte 0xE9 is a capital theta in CP437, not the e-acute of Latin-1, which is 0x82 here.
    std::string box = "\xd5\xcd\xb8 \x82t\xe9";
    EXPECT_EQ(cp437_to_utf8(box), "\u2552\u2550\u2555 \u00e9t\u0398");
    EXPECT_EQ(utf8_to_cp437("\u2552\u2550\u2555 \u00e9t\u0398"), box);
    // Nothing without a glyph, and no invalid byte, is dropped silently.
    EXPECT_EQ(utf8_to_cp437("a\u20acb\xff" "c\xc3"), "a?b?c?");
}
