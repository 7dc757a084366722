// The keyboard poll's records, the two-step read, pauses, beeps and alarms.
#include "screen_fixture.h"
#include "script/script.h"

namespace {

class KeyboardTest : public ScreenTest {
protected:
    std::vector<unsigned> tones()
    {
        std::vector<unsigned> out;
        for (size_t i = 0; i < spk_event_count(); i++)
            if (spk_events()[i].hz)
                out.push_back(spk_events()[i].hz);
        return out;
    }
};

} // namespace

TEST_F(KeyboardTest, KeyRecords)
{
    struct Case {
        uint16_t bios;
        std::string record;
    } cases[] = {
        {0x1E61, "a"},
        {0x011B, "\x1b"},              // Esc alone: one byte
        {0x1C0D, "\r"},
        {0x4800, "\x1b\x48"},          // Up
        {0x2D00, "\x1b\x2d"},          // Alt-X
        {0x8500, "\x1b\x85"},          // F11 is no macro key
        {0x8600, "\x1b\x86"},          // F12
        {0x3B00, ""},                  // F1 starts macro 0, which is empty
        {0x4400, ""},                  // F10
        {0x5400, ""},                  // Shift-F1
        {0x7100, ""},                  // Alt-F10
        {0x0000, ""},                  // neither ASCII nor scan code
        {0x2000 | 0xE0, "\xE0"},       // an ASCII code above 7Fh is ordinary
    };
    for (const Case &c : cases) {
        pckbd_push(c.bios);
        char key[4] = {'?', '?', '?', '?'};
        kbd_poll(key);
        EXPECT_EQ(std::string(key), c.record) << std::hex << c.bios;
        EXPECT_FALSE(kbd_hit()) << std::hex << c.bios;
    }
    char key[4];
    kbd_poll(key);
    EXPECT_EQ(key[0], 0);
}

TEST_F(KeyboardTest, TwoStepRead)
{
    pckbd_push(0x4B00);
    pckbd_push(0x1E61);
    EXPECT_EQ(kbd_getc(), 0);
    EXPECT_TRUE(kbd_hit());
    EXPECT_EQ(kbd_getc(), 0x4B);
    EXPECT_EQ(kbd_getc(), 'a');
    EXPECT_FALSE(kbd_hit());
}

TEST_F(KeyboardTest, WaitAndPauses)
{
    pckbd_push(0x1E61);
    char key[4];
    kbd_wait(key);
    EXPECT_STREQ(key, "a");

    uint64_t t0 = clk_mono_ms();
    EXPECT_EQ(kbd_pause(40), 0);
    EXPECT_EQ(clk_mono_ms() - t0, 40u);
    pckbd_push(0x1E61);
    EXPECT_EQ(kbd_pause(5), 1);

    // Keys pending: the first pause finds them, they are thrown away, and
    // only the second, quiet pause ends the wait.
    pckbd_push(0x1E62);
    pckbd_push(0x4800);
    pckbd_push(0x1E63);
    t0 = clk_mono_ms();
    kbd_pause_discard(10);
    EXPECT_EQ(clk_mono_ms() - t0, 20u);
    EXPECT_FALSE(kbd_hit());
}

TEST_F(KeyboardTest, BeepsAndQuietMode)
{
    uint64_t t0 = clk_mono_ms();
    beep(440, 100);
    ASSERT_EQ(spk_event_count(), 2u);
    EXPECT_EQ(spk_events()[0].hz, 440u);
    EXPECT_EQ(spk_events()[0].kind, SPK_BEEP);
    EXPECT_EQ(spk_events()[1].hz, 0u);
    EXPECT_EQ(spk_events()[1].t_ms - spk_events()[0].t_ms, 100u);
    EXPECT_EQ(clk_mono_ms() - t0, 100u);

    spk_record(true);
    alarm_base_hz = 494;
    beep_short();
    EXPECT_EQ(tones(), std::vector<unsigned>{494});
    alarm_base_hz = 660;

    spk_record(true);
    quiet_mode = true;
    t0 = clk_mono_ms();
    beep(440, 1000);
    beep_short();
    EXPECT_EQ(spk_event_count(), 0u);
    EXPECT_EQ(clk_mono_ms() - t0, 0u);
}

// The alarms' turns, counted by their tones: L then 2L + L/2.
TEST_F(KeyboardTest, AlarmTurns)
{
    struct Case {
        int n;
        size_t turns;
    } cases[] = {{0, 75}, {1, 17}, {3, 51}};
    for (const Case &c : cases) {
        spk_record(true);
        EXPECT_EQ(alarm_until_key(c.n), 0);
        std::vector<unsigned> t = tones();
        ASSERT_EQ(t.size(), 2 * c.turns) << c.n;
        EXPECT_EQ(t[0], 660u);
        EXPECT_EQ(t[1], 1650u);
    }

    spk_record(true);
    pckbd_push(0x1E61);
    EXPECT_EQ(alarm_until_key(5), 1);
    EXPECT_EQ(tones().size(), 2u);
    EXPECT_FALSE(kbd_hit());   // the key that stopped it is used up

    spk_record(true);
    script_unending_alarm = false;
    alarm_repeat(2);
    EXPECT_EQ(tones().size(), 2u * 101);

    // Never stopping by itself: a key ends it.
    for (int n : {0, -1}) {
        spk_record(true);
        pckbd_push(0x1E61);
        alarm_repeat(n);
        EXPECT_EQ(tones().size(), 2u);
    }
}

// The alarm at the end of a transfer: the key that stops it is typed on
// (the next poll returns it); Esc only stops it; no key, nothing kept.
TEST_F(KeyboardTest, KeptAlarmHandsTheKeyOn)
{
    struct Case {
        uint16_t bios;
        std::string next;
    } cases[] = {
        {0x1E61, "a"},
        {0x1C0D, "\r"},
        {0x2D00, "\x1b\x2d"},   // Alt-X: the dispatcher gets it
        {0x011B, ""},           // Esc
    };
    for (const Case &c : cases) {
        spk_record(true);
        pckbd_push(c.bios);
        EXPECT_EQ(alarm_until_key_kept(0), 1) << std::hex << c.bios;
        EXPECT_EQ(tones().size(), 2u) << std::hex << c.bios;
        char key[4] = {'?', '?', '?', '?'};
        kbd_poll(key);
        EXPECT_EQ(std::string(key), c.next) << std::hex << c.bios;
        kbd_poll(key);
        EXPECT_EQ(key[0], 0) << "handed on once: " << std::hex << c.bios;
    }
    spk_record(true);
    EXPECT_EQ(alarm_until_key_kept(1), 0);
    EXPECT_EQ(tones().size(), 2u * 17);
    char key[4];
    kbd_poll(key);
    EXPECT_EQ(key[0], 0);
}

TEST_F(KeyboardTest, RecorderBytes)
{
    struct Case {
        std::string key, bytes;
    } cases[] = {
        {"a", "a"},
        {"%", "%37"},
        {"{", "%123"},
        {"|", "%124"},
        {"~", "%126"},
        {"\x1b", "\x1b"},
        {std::string("\x1b\x48"), std::string("\0\x48", 2)},
        {"\x1b\x3b", ""},
        {"\x1b\x71", ""},
        {"\x1b\x85", ""},
        {"\x1b\x86", std::string("\0\x86", 2)},
        {"", ""},
    };
    for (const Case &c : cases) {
        char out[8];
        int n = kbd_record_bytes(c.key.c_str(), out);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.bytes) << c.key;
    }
}
