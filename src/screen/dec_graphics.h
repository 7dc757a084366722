// DEC special graphics as code-page-437 bytes, for the characters 60h-7Eh
// while the active set is a graphics set. The characters the PC has no
// glyph for (the control pictures b-f, h, i) stay as they are; the five
// scan lines all become the middle one.
#pragma once
#include <array>
#include <cstdint>

struct DecGraphicsRow {
    uint8_t first, last;   // received characters
    uint8_t out;           // CP437 byte; 0 = unchanged
};

constexpr DecGraphicsRow DEC_GRAPHICS_ROWS[] = {
    {0x60, 0x60, 0x04},    // diamond
    {0x61, 0x61, 0xB1},    // checkerboard
    {0x62, 0x66, 0},       // HT FF CR LF degree: unchanged
    {0x67, 0x67, 0xF1},    // plus/minus
    {0x68, 0x69, 0},       // NL VT: unchanged
    {0x6A, 0x6A, 0xD9},    // lower-right corner
    {0x6B, 0x6B, 0xBF},    // upper-right corner
    {0x6C, 0x6C, 0xDA},    // upper-left corner
    {0x6D, 0x6D, 0xC0},    // lower-left corner
    {0x6E, 0x6E, 0xC5},    // crossing lines
    {0x6F, 0x73, 0xC4},    // scan lines 1-9: horizontal line
    {0x74, 0x74, 0xC3},    // left tee
    {0x75, 0x75, 0xB4},    // right tee
    {0x76, 0x76, 0xC1},    // bottom tee
    {0x77, 0x77, 0xC2},    // top tee
    {0x78, 0x78, 0xB3},    // vertical line
    {0x79, 0x79, 0xF3},    // less than or equal
    {0x7A, 0x7A, 0xF2},    // greater than or equal
    {0x7B, 0x7B, 0xE3},    // pi
    {0x7C, 0x7C, 0xD8},    // not equal
    {0x7D, 0x7D, 0x9C},    // pound sterling
    {0x7E, 0x7E, 0xFA},    // centred dot
};

// The whole byte range, made once from the rows.
constexpr std::array<uint8_t, 256> dec_graphics_map()
{
    std::array<uint8_t, 256> m{};
    for (int c = 0; c < 256; c++)
        m[size_t(c)] = uint8_t(c);
    for (const DecGraphicsRow &r : DEC_GRAPHICS_ROWS)
        for (int c = r.first; c <= r.last; c++)
            if (r.out)
                m[size_t(c)] = r.out;
    return m;
}
constexpr std::array<uint8_t, 256> DEC_GRAPHICS = dec_graphics_map();
static_assert(DEC_GRAPHICS[0x6C] == 0xDA && DEC_GRAPHICS[0x71] == 0xC4 && DEC_GRAPHICS[0x6B] == 0xBF);
static_assert(DEC_GRAPHICS[0x62] == 0x62 && DEC_GRAPHICS[0x5F] == 0x5F && DEC_GRAPHICS[0x7F] == 0x7F);
