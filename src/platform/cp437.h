// Code page 437: the PC's character set, as Unicode, and the UTF-8 forms
// the host terminal speaks. Every byte has a glyph: the control codes show
// as the PC shows them (01h a smiling face, 10h a triangle ...), 00h as a
// blank, 7Fh as a house, FFh as a no-break space.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The glyph of a CP437 byte.
uint32_t cp437_to_unicode(uint8_t byte);
// The CP437 byte whose glyph is cp, or -1 when the set has none. A space is
// 20h, not the blank glyph of 00h.
int unicode_to_cp437(uint32_t cp);

// UTF-8 form of a code point into out (up to 4 bytes); returns its length,
// 0 for a value that is not a Unicode scalar (surrogates, above 10FFFFh).
int utf8_encode(uint32_t cp, char out[4]);
// Decode one code point from s[0..n): returns the bytes used (1-4), 0 when
// s holds only the start of a character, -1 when s[0] starts no valid
// character (overlong forms and surrogates are invalid).
int utf8_decode(const char *s, size_t n, uint32_t *cp);

// Whole texts: CP437 bytes to UTF-8; UTF-8 to CP437 with '?' for whatever
// has no CP437 glyph (and for each invalid byte).
std::string cp437_to_utf8(std::string_view cp437);
std::string utf8_to_cp437(std::string_view utf8);
