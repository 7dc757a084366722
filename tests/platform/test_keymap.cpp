// Host input decoding: the key sequences of xterm, tmux/screen, rxvt and the
// Linux console, Alt by Esc prefix against a lone Esc by time, sequences
// that arrive in pieces, UTF-8, and garbage that must not turn into keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keymap.h"

namespace {

using Keys = std::vector<uint16_t>;

// Feed bytes at time t (all at once), then let time run out.
Keys decode(KeyDecoder *d, const std::string &bytes, uint64_t t = 1000, bool finish = true)
{
    Keys keys;
    uint16_t out[KMAP_MAX_OUT];
    for (char c : bytes) {
        int n = kmap_feed(d, uint8_t(c), t, out);
        keys.insert(keys.end(), out, out + n);
    }
    if (finish) {
        int n = kmap_expire(d, t + KMAP_ESC_TIMEOUT_MS, out);
        keys.insert(keys.end(), out, out + n);
    }
    return keys;
}

Keys decode(const std::string &bytes)
{
    KeyDecoder d;
    kmap_reset(&d);
    return decode(&d, bytes);
}

struct Case { const char *bytes; Keys keys; };

void check(const char *family, std::initializer_list<Case> cases)
{
    for (const Case &c : cases) {
        std::string shown;
        for (const char *p = c.bytes; *p; p++)
            shown += *p == 0x1B ? std::string("\\e") : std::string(1, *p);
        EXPECT_EQ(decode(c.bytes), c.keys) << family << ": " << shown;
    }
}

} // namespace

TEST(Keymap, PlainAndControlBytes)
{
    check("ascii", {
        {"a", {0x1E61}}, {"A", {0x1E41}}, {"z", {0x2C7A}}, {"1", {0x0231}}, {"!", {0x0221}},
        {"=", {0x0D3D}}, {"+", {0x0D2B}}, {" ", {0x3920}}, {"\\", {0x2B5C}}, {"|", {0x2B7C}},
        {"~", {0x297E}}, {"/", {0x352F}}, {"?", {0x353F}}, {"'", {0x2827}}, {"\"", {0x2822}},
        {"\r", {0x1C0D}}, {"\t", {0x0F09}}, {"\x7f", {0x0E08}}, {"\x08", {0x0E7F}},
        {"\x01", {0x1E01}}, {"\x03", {0x2E03}}, {"\x11", {0x1011}}, {"\x13", {0x1F13}},
        {"\x1a", {0x2C1A}}, {"\n", {0x240A}}, {"\x1c", {0x2B1C}}, {"\x1f", {0x0C1F}},
        {"\x1b", {0x011B}},
    });
    EXPECT_EQ(decode(std::string(1, '\0')), Keys{0x0300});
}

TEST(Keymap, AltByEscPrefix)
{
    check("alt", {
        {"\x1bx", {0x2D00}}, {"\x1bX", {0x2D00}}, {"\x1bq", {0x1000}}, {"\x1bm", {0x3200}},
        {"\x1b" "1", {0x7800}}, {"\x1b" "0", {0x8100}}, {"\x1b" "6", {0x7D00}},
        {"\x1b-", {0x8200}}, {"\x1b=", {0x8300}}, {"\x1b+", {0x8300}},
        {"\x1b\r", {0x1C00}}, {"\x1b\x7f", {0x0E00}},
        // No Alt form: the Esc and the key, nothing lost.
        {"\x1b ", {0x011B, 0x3920}}, {"\x1b\x01", {0x011B, 0x1E01}},
        // Alt-O and Alt-[ start sequences: alone, they are those keys.
        {"\x1bO", {0x1800}}, {"\x1b[", {0x1A00}},
        {"\x1b\x1b", {0x011B, 0x011B}}, {"\x1b\x1b\x1b", {0x011B, 0x011B, 0x011B}},
        {"\x1b\x1bx", {0x011B, 0x2D00}},
    });
}

TEST(Keymap, Xterm)
{
    check("xterm", {
        {"\x1bOP", {0x3B00}}, {"\x1bOQ", {0x3C00}}, {"\x1bOR", {0x3D00}}, {"\x1bOS", {0x3E00}},
        {"\x1b[15~", {0x3F00}}, {"\x1b[17~", {0x4000}}, {"\x1b[21~", {0x4400}},
        {"\x1b[23~", {0x8500}}, {"\x1b[24~", {0x8600}},
        {"\x1b[1;2P", {0x5400}}, {"\x1b[1;5P", {0x5E00}}, {"\x1b[1;3P", {0x6800}},
        {"\x1b[1;2S", {0x5700}}, {"\x1b[15;2~", {0x5800}}, {"\x1b[21;5~", {0x6700}},
        {"\x1b[21;3~", {0x7100}}, {"\x1b[23;2~", {0x8700}}, {"\x1b[24;2~", {0x8800}},
        {"\x1b[23;5~", {0x8900}}, {"\x1b[24;5~", {0x7200}}, {"\x1b[23;3~", {0x8B00}},
        {"\x1b[24;3~", {0x8C00}},
        {"\x1b[1;6P", {0x5E00}},  // Ctrl-Shift: Ctrl
        {"\x1b[1;7P", {0x6800}},  // Ctrl-Alt: Alt
        {"\x1b[A", {0x4800}}, {"\x1b[B", {0x5000}}, {"\x1b[C", {0x4D00}}, {"\x1b[D", {0x4B00}},
        {"\x1bOA", {0x4800}}, {"\x1bOD", {0x4B00}},
        {"\x1b[H", {0x4700}}, {"\x1b[F", {0x4F00}}, {"\x1bOH", {0x4700}}, {"\x1bOF", {0x4F00}},
        {"\x1b[2~", {0x5200}}, {"\x1b[3~", {0x5300}}, {"\x1b[5~", {0x4900}}, {"\x1b[6~", {0x5100}},
        {"\x1b[1;5H", {0x7700}}, {"\x1b[1;5F", {0x7500}}, {"\x1b[5;5~", {0x8400}},
        {"\x1b[6;5~", {0x7600}}, {"\x1b[1;5D", {0x7300}}, {"\x1b[1;5C", {0x7400}},
        {"\x1b[1;2A", {0x4800}}, {"\x1b[1;3A", {0x9800}}, {"\x1b[3;5~", {0x9300}},
        {"\x1b[Z", {0x0F00}}, {"\x1bOM", {0x1C0D}},
        // Older xterms: the modifier alone.
        {"\x1b[5D", {0x7300}}, {"\x1bO2P", {0x5400}}, {"\x1bO5A", {0x8D00}},
    });
}

TEST(Keymap, TmuxAndScreen)
{
    check("tmux/screen", {
        {"\x1b[1~", {0x4700}}, {"\x1b[4~", {0x4F00}}, {"\x1bOA", {0x4800}}, {"\x1bOB", {0x5000}},
        {"\x1bOP", {0x3B00}}, {"\x1b[11~", {0x3B00}}, {"\x1b[12~", {0x3C00}},
        {"\x1b[13~", {0x3D00}}, {"\x1b[14~", {0x3E00}},
        {"\x1b[1;2P", {0x5400}}, {"\x1b[23~", {0x8500}}, {"\x1b[25~", {0x5400}},
        {"\x1b[6~", {0x5100}}, {"\x1b[1;5F", {0x7500}}, {"\x1b[4;5~", {0x7500}},
        {"\x1bx", {0x2D00}}, {"\x1b=", {0x8300}},
    });
}

TEST(Keymap, Rxvt)
{
    check("rxvt", {
        {"\x1b[7~", {0x4700}}, {"\x1b[8~", {0x4F00}}, {"\x1b[7^", {0x7700}}, {"\x1b[8^", {0x7500}},
        {"\x1b[7$", {0x4700}}, {"\x1b[5^", {0x8400}}, {"\x1b[6^", {0x7600}},
        {"\x1b[a", {0x4800}}, {"\x1b[b", {0x5000}}, {"\x1b[c", {0x4D00}}, {"\x1b[d", {0x4B00}},
        {"\x1bOa", {0x8D00}}, {"\x1bOb", {0x9100}}, {"\x1bOc", {0x7400}}, {"\x1bOd", {0x7300}},
        {"\x1b[11~", {0x3B00}}, {"\x1b[21~", {0x4400}},
        // Shift-F1 and F2 read as F11 and F12, the rest two keys down (as
        // ncurses programs read them too): the console's meaning wins.
        {"\x1b[23~", {0x8500}}, {"\x1b[25~", {0x5400}}, {"\x1b[34~", {0x5B00}},
        {"\x1b[23$", {0x8700}}, {"\x1b[24$", {0x8800}},
        {"\x1b[11^", {0x5E00}}, {"\x1b[21^", {0x6700}}, {"\x1b[23^", {0x8900}},
        {"\x1b[24^", {0x7200}}, {"\x1b[34^", {0x6500}}, {"\x1b[24@", {0x7200}},
        // Alt is an Esc before the whole sequence.
        {"\x1b\x1b[11~", {0x6800}}, {"\x1b\x1b[A", {0x9800}}, {"\x1b\x1bOd", {0x9B00}},
    });
}

TEST(Keymap, LinuxConsole)
{
    check("linux", {
        {"\x1b[[A", {0x3B00}}, {"\x1b[[B", {0x3C00}}, {"\x1b[[C", {0x3D00}},
        {"\x1b[[D", {0x3E00}}, {"\x1b[[E", {0x3F00}}, {"\x1b[17~", {0x4000}},
        {"\x1b[20~", {0x4300}}, {"\x1b[21~", {0x4400}},
        {"\x1b[1~", {0x4700}}, {"\x1b[4~", {0x4F00}}, {"\x1b[2~", {0x5200}}, {"\x1b[3~", {0x5300}},
        // Shift-F1 to Shift-F8 come as F13-F20.
        {"\x1b[25~", {0x5400}}, {"\x1b[26~", {0x5500}}, {"\x1b[28~", {0x5600}},
        {"\x1b[29~", {0x5700}}, {"\x1b[31~", {0x5800}}, {"\x1b[32~", {0x5900}},
        {"\x1b[33~", {0x5A00}}, {"\x1b[34~", {0x5B00}},
    });
}

TEST(Keymap, UnknownAndBrokenSequencesAreDroppedWhole)
{
    check("garbage", {
        {"\x1b[99~", {}}, {"\x1b[200~", {}}, {"\x1b[?1;2c", {}}, {"\x1b[1;2;3A", {}},
        {"\x1b[[Z", {}}, {"\x1bOz", {}}, {"\x1b[16~", {}}, {"\x1b[1;99P", {}},
        {"\x1b[M", {}}, {"\x1b[3;5$", {}},
        {"\x1b[99~a", {0x1E61}},
        // A control byte cuts a sequence off; the byte itself still counts.
        {"\x1b[1;\r", {0x1C0D}}, {"\x1b[2\x1b[A", {0x4800}},
        // A runaway sequence does not swallow what follows its end.
        {("\x1b[" + std::string(60, '1') + "~b").c_str(), {0x3062}},
        // A sequence cut off by time is dropped, not typed.
        {"\x1b[1;5", {}},
    });
}

TEST(Keymap, Utf8BecomesCp437OrNothing)
{
    check("utf8", {
        {"\xc3\xa9", {0x0082}},           // e-acute
        {"\xc3\x87", {0x0080}},           // C-cedilla
        {"\xe2\x96\x91", {0x00B0}},       // light shade
        {"\xc2\xa0", {0x00FF}},
        {"\xe2\x82\xac", {}},             // euro sign: no CP437 glyph
        {"\xf0\x9f\x98\x80x", {0x2D78}},  // emoji dropped, x kept
        {"\xc3" "a", {0x1E61}},           // cut short: the a still counts
        {"\x80\xbf" "b", {0x3062}},       // stray continuation bytes
        {"\xc0\xaf", {}},                 // overlong
        {"\xe2\x98\xba", {}},             // a control glyph is not typed as a control
    });
}

TEST(Keymap, LoneEscAgainstAltByTime)
{
    KeyDecoder d;
    kmap_reset(&d);
    uint16_t out[KMAP_MAX_OUT];
    EXPECT_EQ(kmap_deadline_ms(&d, 0), -1);
    EXPECT_EQ(kmap_feed(&d, 0x1B, 1000, out), 0);
    EXPECT_EQ(kmap_deadline_ms(&d, 1000), KMAP_ESC_TIMEOUT_MS);
    EXPECT_EQ(kmap_deadline_ms(&d, 1030), KMAP_ESC_TIMEOUT_MS - 30);
    EXPECT_EQ(kmap_expire(&d, 1000 + KMAP_ESC_TIMEOUT_MS - 1, out), 0);
    // An x soon after: Alt-X.
    ASSERT_EQ(kmap_feed(&d, 'x', 1000 + KMAP_ESC_TIMEOUT_MS - 1, out), 1);
    EXPECT_EQ(out[0], 0x2D00);
    EXPECT_EQ(kmap_deadline_ms(&d, 2000), -1);
    // An x after the timeout, even without an expire call between: Esc, x.
    EXPECT_EQ(kmap_feed(&d, 0x1B, 3000, out), 0);
    ASSERT_EQ(kmap_feed(&d, 'x', 3000 + KMAP_ESC_TIMEOUT_MS, out), 2);
    EXPECT_EQ(out[0], 0x011B);
    EXPECT_EQ(out[1], 0x2D78);
    EXPECT_EQ(kmap_deadline_ms(&d, 4000), -1);
    // Expiry gives the lone Esc.
    kmap_feed(&d, 0x1B, 5000, out);
    EXPECT_EQ(kmap_deadline_ms(&d, 5100), 0);
    ASSERT_EQ(kmap_expire(&d, 5100, out), 1);
    EXPECT_EQ(out[0], 0x011B);
    EXPECT_EQ(kmap_deadline_ms(&d, 5100), -1);
}

TEST(Keymap, SequencesInPiecesWithinTheTimeout)
{
    KeyDecoder d;
    kmap_reset(&d);
    // Each piece arrives 40 ms after the one before: longer in total than the
    // timeout, but the time counts from the last byte.
    const char *pieces[] = {"\x1b", "[", "1", ";", "5", "P"};
    Keys keys;
    uint64_t t = 100;
    for (const char *p : pieces) {
        Keys k = decode(&d, p, t, false);
        keys.insert(keys.end(), k.begin(), k.end());
        uint16_t out[KMAP_MAX_OUT];
        EXPECT_EQ(kmap_expire(&d, t + 40, out), 0);
        t += 40;
    }
    EXPECT_EQ(keys, Keys{0x5E00});
    // A key mixed of several pieces and typed text after it.
    kmap_reset(&d);
    Keys a = decode(&d, "\x1b[2", 0, false);
    Keys b = decode(&d, "4~hi", 10, false);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b, (Keys{0x8600, 0x2368, 0x1769}));
}
