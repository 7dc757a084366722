// Macros: the keys each text produces, the macro file, the recorder and its
// playback, the pause sequence and the function-key screen.
#include <gtest/gtest.h>
#include "support/fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/common.h"
#include "config/macros.h"
#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "modem/dialer.h"
#include "platform/heap.h"
#include "platform/platform.h"
#include "screen/keyboard.h"
#include "screen/status.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class MacroTest : public ::testing::Test {
protected:
    std::string home;

    void SetUp() override
    {
        plat_test_init();
        settings_defaults(false);
        normalize_settings();
        strcpy(settings.EW, "FALSE");
        strcpy(settings.WN, "TRUE");
        settings.SB = 0;
        con_reset();
        kbd_reset();
        win_close_all();
        win_init();
        quiet_mode = true;
        status_suppressed = true;
        home = plat_test_dir();
        copy_bounded(zrpath_dir, "C:\\", sizeof zrpath_dir);
        macro_table = static_cast<uint8_t *>(far_alloc(MACRO_COUNT * MACRO_SLOT_BYTES));
        memset(macro_table, 0, MACRO_COUNT * MACRO_SLOT_BYTES);
        macros_changed = false;
        current_call.password[0] = 0;
        playback_close();
        recorder_close();
        port.baud = 2400;
        settings.CM = 2;
        door_state[0] = 0;
    }
    void TearDown() override
    {
        playback_close();
        recorder_close();
        macro_start_text("");
        macro_feed(key_buf);
        win_close_all();
        far_free(macro_table);
        macro_table = nullptr;
    }

    char key_buf[4] = {};

    // Every key the poll hands out while a macro plays, as text: an
    // extended key is "<XX>" (its scan code).
    static std::string play_out(int limit = 2000)
    {
        std::string out;
        for (int i = 0; i < limit; i++) {
            char key[4];
            kbd_poll(key);
            if (key[0] == 0) {
                if (!macro_playing() && !kbd_hit())
                    break;
                continue;
            }
            if (key[0] == 0x1B && key[1]) {
                char b[8];
                snprintf(b, sizeof b, "<%02X>", static_cast<uint8_t>(key[1]));
                out += b;
            } else {
                out.push_back(key[0]);
            }
        }
        return out;
    }
    static void push_text(const char *s)
    {
        for (; *s; s++)
            pckbd_push(static_cast<uint16_t>(0x0100 | static_cast<uint8_t>(*s)));
    }
};

TEST_F(MacroTest, TextsAndTheKeysTheyType)
{
    struct Case {
        const char *text;
        const char *keys;
    };
    const Case cases[] = {
        {"ATDT5551212|", "ATDT5551212\r"},
        {"abc|~def;note", "abc\rdef"},
        {"%66%67", "BC"},
        {"%13%27", "\r\x1b"},
        {"%B", "2400"},
        {"%Q", "%Q"},
        {"%q", "%q"},
        {"50%", "50%"},
        {"%C", "2"},
        {"%R", "rem"},
        {"%P", ""},                       // no call: no password
        {"%375", "%5"},                    // a recorded '%' then a typed 5
        {"%1234", "{4"},
        {"%0x", "x"},
        {"{HOME}", "<47>"},
        {"{home}{End}{PGUP}{pgdn}", "<47><4F><49><51>"},
        {"{UP}{DOWN}{LEFT}{RIGHT}{INS}{DEL}", "<48><50><4B><4D><52><53>"},
        {"{BS}{ESC}{TAB}", "\b\x1b\t"},
        {"{BTAB}{^END}{^PRT}{NUL}", "<0F><75><72><FF>"},
        {"{@X}{@a}{@1}{@0}{@-}{@=}{@;}", "<2D><1E><78><81><82><83><88>"},
        {"{@*}x", "x"},
        {"{F10}x", "x"},
        {"{nokey}x", "x"},
        {"a{b", "a{b"},
        {"{}", "{}"},
        {"{abcdef}", "{abcdef}"},
        {"{ab|", "{ab\r"},
        {";all comment", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        macro_start_text(c.text);
        EXPECT_EQ(visible(play_out()), visible(c.keys));
    }
}

TEST_F(MacroTest, ValuesFromTheCallAndTheDoor)
{
    strcpy(current_call.password, "s3cret");
    macro_start_text("pw %P|");
    EXPECT_EQ(visible(play_out()), "pw s3cret\\x0D");
    strcpy(door_state, "oAAAAB");
    macro_start_text("%R");
    EXPECT_EQ(play_out(), "ctty");
}

TEST_F(MacroTest, DelaysSleepForTheConfiguredTimes)
{
    settings.TL = 1000;
    settings.MD = 0;
    uint32_t t0;
    clock_centis(&t0);
    macro_start_text("a~b");
    EXPECT_EQ(play_out(), "ab");
    EXPECT_GE(elapsed_centis(t0), 100u);
    EXPECT_LT(elapsed_centis(t0), 110u);

    settings.MD = 50;
    clock_centis(&t0);
    macro_start_text("abcd");
    EXPECT_EQ(play_out(), "abcd");
    EXPECT_GE(elapsed_centis(t0), 20u);
}

TEST_F(MacroTest, FunctionKeysStartTheirMacros)
{
    macro_set_text(0, "first|");
    macro_set_text(4, "five");
    macro_set_text(10, "shift");
    macro_set_text(39, "alt ten");
    const struct {
        uint16_t key;
        const char *keys;
    } cases[] = {
        {0x3B00, "first\r"},
        {0x5400, "shift"},
        {0x7100, "alt ten"},
        {0x3C00, ""},     // F2, empty: no key at all
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        pckbd_push(c.key);
        EXPECT_EQ(visible(play_out()), visible(c.keys));
    }
    // {F5} behaves as the key: macro 4 replaces the rest.
    macro_start_text("x{F5}rest");
    EXPECT_EQ(play_out(), "xfive");
    // A macro that starts itself hands a key back rather than looping for ever.
    macro_set_text(2, "{F3}");
    pckbd_push(0x3D00);
    char key[4];
    kbd_poll(key);
}

TEST_F(MacroTest, MacroFileLoadCutAndCreate)
{
    const std::string path = home + "/ZR.KEY";
    // Missing: made with 40 empty lines.
    unlink(path.c_str());
    load_macros();
    std::string forty;
    for (int i = 0; i < 40; i++)
        forty += "\r\n";
    EXPECT_EQ(slurp(path), forty);

    std::ofstream(path, std::ios::binary) << "one\r\n\r\n" << std::string(100, 'x') << "\r\n"
                                          << std::string(400, 'y') << "\r\nafter long\r\nlast no end";
    load_macros();
    EXPECT_STREQ(macro_text(0), "one");
    EXPECT_STREQ(macro_text(1), "");
    EXPECT_EQ(std::string(macro_text(2)), std::string(73, 'x'));
    EXPECT_EQ(std::string(macro_text(3)), std::string(73, 'y'));
    EXPECT_STREQ(macro_text(4), "after long");
    EXPECT_STREQ(macro_text(5), "last no end");
    EXPECT_STREQ(macro_text(6), "");

    // Saved only after a change, whole, CR LF after every slot.
    save_macros();
    EXPECT_NE(slurp(path).find("last no end"), std::string::npos);
    EXPECT_EQ(slurp(path).find("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"
                               "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"),
              std::string::npos);
    macro_set_text(39, "alt-f10");
    save_macros();
    const std::string saved = slurp(path);
    EXPECT_EQ(saved.substr(0, 5), "one\r\n");
    EXPECT_EQ(saved.substr(saved.size() - 9), "alt-f10\r\n");
    int lines = 0;
    for (size_t i = 0; (i = saved.find("\r\n", i)) != std::string::npos; i += 2)
        lines++;
    EXPECT_EQ(lines, 40);
}

TEST_F(MacroTest, RecordingWritesEscapesAndPlaysBack)
{
    const std::string path = home + "/REC.MAC";
    char dos_path[160];
    macro_recording_path("rec", dos_path);
    EXPECT_STREQ(dos_path, "C:\\\\rec.MAC");
    ASSERT_EQ(recorder_open_file("C:\\REC.MAC"), 0);
    macro_set_text(0, "hi~");
    settings.TL = 10;
    push_text("%A{|~;");
    pckbd_push(0x4800);   // Up
    pckbd_push(0x3B00);   // F1: recorded as what its macro types
    pckbd_push(0x8500);   // F11: not recorded
    play_out();
    recorder_close();
    EXPECT_EQ(visible(slurp(path)), visible(std::string("%37A%123%124%126;\0\x48hi~", 22)));

    ASSERT_EQ(playback_open("C:\\REC.MAC"), 0);
    EXPECT_EQ(visible(play_out()), visible("%A{|~;<48>hi"));
    EXPECT_FALSE(playback_file_open());
}

TEST_F(MacroTest, LongRecordingPlaysCompletely)
{
    std::string text;
    for (int i = 0; i < 700; i++)
        text.push_back(static_cast<char>('a' + i % 26));
    text += std::string("\0\x47", 2) + "end";
    std::ofstream(home + "/LONG.MAC", std::ios::binary) << text;
    ASSERT_EQ(playback_open("C:\\LONG.MAC"), 0);
    const std::string got = play_out(5000);
    EXPECT_EQ(got.size(), 700u + 4 + 3);
    EXPECT_EQ(got.substr(0, 700), text.substr(0, 700));
    EXPECT_EQ(got.substr(700), "<47>end");
}

TEST_F(MacroTest, EscOnTheKeyboardStopsAPlayback)
{
    std::ofstream(home + "/STOP.MAC", std::ios::binary) << std::string(500, 'z');
    ASSERT_EQ(playback_open("C:\\STOP.MAC"), 0);
    char key[4];
    kbd_poll(key);
    EXPECT_STREQ(key, "z");
    pckbd_push(0x011B);
    kbd_poll(key);
    EXPECT_FALSE(playback_file_open());
    EXPECT_FALSE(macro_playing());
}

TEST_F(MacroTest, PauseWaitsForTheUsersEnter)
{
    // "{?}" stops the macro; the user types into the field and Enter goes
    // on with the macro in the same field.
    macro_start_text("ab{?}cd|");
    push_text("XY\r");
    char buf[40] = "";
    input_line(buf, 30, 0);
    EXPECT_STREQ(buf, "abXYcd");
    EXPECT_FALSE(macro_input_pause());
}

TEST_F(MacroTest, RecorderCommandsAndTheirNames)
{
    push_text("TRY\r");
    recorder_start();
    EXPECT_TRUE(recorder_open());
    EXPECT_EQ(win_depth, 0);
    push_text("q");
    play_out();
    recorder_close();
    EXPECT_EQ(slurp(home + "/TRY.MAC"), "q");

    push_text("try\r");
    playback_start();
    EXPECT_EQ(win_depth, 0);
    EXPECT_EQ(play_out(), "q");

    // A missing recording: the access error and a key.
    push_text("NOSUCH\r ");
    playback_start();
    EXPECT_FALSE(playback_file_open());
    EXPECT_FALSE(kbd_hit());
    EXPECT_EQ(win_depth, 0);
    // Esc leaves without recording.
    pckbd_push(0x011B);
    recorder_start();
    EXPECT_FALSE(recorder_open());
}

TEST_F(MacroTest, FunctionKeyScreenEditsGroupsAndExchangesFiles)
{
    load_macros();
    // Edit F1 ("1" then a key that is not a digit goes into the edit), go
    // Forward to Shifted and edit Shift-F3, Back twice to Alt and edit
    // Alt-F10 ("1" then "0"). More keys than the keyboard queue holds, so
    // a macro types them.
    macro_start_text("1ATDT 555%124|F3shifted three|BB10alt ten|{ESC}");
    char key[4];
    macro_setup_screen(key);
    EXPECT_EQ(key[0], 0);
    EXPECT_EQ(win_depth, 0);
    EXPECT_STREQ(macro_text(0), "ATDT 555|");
    EXPECT_STREQ(macro_text(12), "shifted three");
    EXPECT_STREQ(macro_text(39), "alt ten");
    const std::string saved = slurp(home + "/ZR.KEY");
    EXPECT_EQ(saved.substr(0, 11), "ATDT 555|\r\n");

    // An extended key ends the screen and goes to the dispatcher.
    pckbd_push(0x2000);   // Alt-D
    macro_setup_screen(key);
    EXPECT_EQ(key[0], 0x1B);
    EXPECT_EQ(static_cast<uint8_t>(key[1]), 0x20);

    // Exchange: a bad name is refused, then OTHER.KEY is made and loaded.
    macro_start_text("Ea*b|other.txt|{ESC}");
    macro_setup_screen(key);
    EXPECT_STREQ(settings.KY, "OTHER");
    struct stat st;
    EXPECT_EQ(stat((home + "/OTHER.KEY").c_str(), &st), 0);
    EXPECT_STREQ(macro_text(0), "");
    EXPECT_EQ(win_depth, 0);
}

} // namespace
