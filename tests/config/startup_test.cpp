// Start-up: the command line, the far buffers, the screens and the whole
// start-up sequence on a test line.
#include <gtest/gtest.h>
#include "support/fixtures.h"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/common.h"
#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "modem/modem.h"
#include "platform/platform.h"
#include "screen/capture.h"
#include "screen/keyboard.h"
#include "screen/status.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"

namespace {

// The command-line state as a fresh process has it.
void reset_command_line_state()
{
    // These globals outlive a test, and CommandLineOptions parses many argument lists in one body.
    // A flag missed here would carry its value from one case into the next.
    keep_dtr = capture_at_start = log_printer = door_mode = false;
    startup_script[0] = 0;
    door_state[0] = 0;
    door_option_m = 0;
    door_option_m2 = 1;
    door_option_s = 0;
    door_option_t = 10;
    // The starting values matter because the expected results fit letters that flip their flag: S
    // in -V:EDS takes door_v_s from false to true, and the two S's in -VSS-L bring it back to
    // false.
    door_v_overlay = door_v_d = door_v_l = door_v_minus = true;
    door_v_s = false;
    base_override_port = 0;
    cable_mode = false;
    quiet_mode = false;
    alarm_base_hz = 660;
    open_dir_at_start = 1;
    // The table is indexed from 0 while the port options count from 1, so "-2" with "$3E8" changes
    // entry 1 and leaves entry 0 at 3F8.
    const uint16_t bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    for (int i = 0; i < 4; i++)
        com_base_table[i] = bases[i];
}

// Owns the characters that arg_table points into, so it has to live on after set_args returns.
std::vector<std::string> arg_storage;

void set_args(const std::vector<std::string> &args)
{
    arg_storage = args;
    // The program name takes slot 0, as in argv. It goes in before any pointer is taken, because
    // inserting moves the strings and would leave earlier pointers dangling.
    arg_storage.insert(arg_storage.begin(), "zr");
    arg_count = static_cast<int>(arg_storage.size());
    for (int i = 0; i < arg_count && i < MAX_ARGS; i++)
        arg_table[i] = arg_storage[i].data();
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_test_init();
        reset_command_line_state();
        ASSERT_EQ(dos_mkdir("C:\\ZR"), 0);
        copy_bounded(zrpath_dir, "C:\\ZR", sizeof zrpath_dir);
        // The host's name for C:\ZR. A file written here with a C++ stream is the one the program
        // opens by its DOS path.
        host_dir = std::string(plat_test_dir()) + "/ZR";
        settings_defaults(false);
        normalize_settings();
        set_args({});
    }

    std::string drain_sent()
    {
        return line_take_all(1);
    }

    // The low byte of a cell is the character and the high byte its colours. Rows follow one
    // another without a separator, so column c of row r, both from 0, is at r * 80 + c.
    std::string screen_text()
    {
        std::string s;
        for (uint16_t cell : video.cells)
            s += static_cast<char>(cell & 0xFF);
        return s;
    }

    std::string host_dir;
};

struct ArgCase {
    std::vector<std::string> args;
    std::function<void()> check;
};

TEST_F(Startup, CommandLineOptions)
{
    const std::vector<ArgCase> cases = {
        {{"-C"}, [] {
             EXPECT_STREQ(settings.FC, "TRUE");
             EXPECT_EQ(open_dir_at_start, 0);
             EXPECT_TRUE(cable_mode);
         }},
        {{"-2", "$3E8"}, [] { EXPECT_EQ(com_base_table[1], 0x3E8); EXPECT_EQ(com_base_table[0], 0x3F8); }},
        {{"$2E8"}, [] { EXPECT_EQ(com_base_table[0], 0x3F8); }},   // no port chosen
        {{"-4", "$0"}, [] { EXPECT_EQ(com_base_table[3], 0x2E8); }},
        {{"-1", "$123456"}, [] { EXPECT_EQ(com_base_table[0], 0x3F8); }},
        {{"-d", "/k", "-p", "-q"}, [] {
             // Either switch character and either letter case work, yet "/ZR" further down is no
             // known switch and is kept whole as a script name.
             EXPECT_TRUE(keep_dtr);
             EXPECT_TRUE(capture_at_start);
             EXPECT_TRUE(log_printer);
             EXPECT_TRUE(quiet_mode);
         }},
        {{"-L3"}, [] { EXPECT_EQ(alarm_base_hz, 370); }},
        {{"-L9"}, [] { EXPECT_EQ(alarm_base_hz, 1047); }},
        {{"-Lx"}, [] { EXPECT_EQ(alarm_base_hz, 660); }},
        {{"-M"}, [] { EXPECT_EQ(door_option_m, 1); EXPECT_EQ(door_option_m2, 1); }},
        {{"-M", "-mn"}, [] { EXPECT_EQ(door_option_m, 0); EXPECT_EQ(door_option_m2, 0); }},
        {{"-S", "-T25"}, [] { EXPECT_EQ(door_option_s, 1); EXPECT_EQ(door_option_t, 25); }},
        {{"-T", "30", "LOGON"}, [] { EXPECT_EQ(door_option_t, 30); EXPECT_STREQ(startup_script, "LOGON"); }},
        {{"-V:EDS"}, [] {
             EXPECT_FALSE(door_v_overlay);
             EXPECT_FALSE(door_v_d);
             EXPECT_TRUE(door_v_l);
             EXPECT_TRUE(door_v_s);
             EXPECT_TRUE(door_v_minus);
         }},
        {{"-VSS-L"}, [] { EXPECT_FALSE(door_v_s); EXPECT_FALSE(door_v_minus); EXPECT_FALSE(door_v_l); }},
        {{"FIRST", "SECOND"}, [] { EXPECT_STREQ(startup_script, "SECOND"); }},
        {{std::string(100, 's')}, [] { EXPECT_EQ(std::string(startup_script), std::string(61, 's')); }},
        {{"/ZR"}, [] { EXPECT_STREQ(startup_script, "/ZR"); EXPECT_FALSE(capture_at_start); }},
        {{"-E", "2400", "1", "7", "2", "BBAAB", "9600"}, [] {
             // -E takes the six values after it in this order: speed, parity, data bits, stop
             // bits, state letters, line speed. With fewer, as in the "-K" case, door mode stays
             // off and "2400" becomes the script name.
             EXPECT_TRUE(door_mode);
             EXPECT_EQ(door_port.baud, 2400u);
             EXPECT_EQ(door_port.parity, 1);
             EXPECT_EQ(door_port.data_bits, 7);
             EXPECT_EQ(door_port.stop_bits, 2);
             EXPECT_EQ(door_port.line_speed, 9600u);
             EXPECT_STREQ(door_state, "BBAAB");
             EXPECT_TRUE(cable_mode);
             EXPECT_STREQ(settings.FC, "TRUE");
             EXPECT_TRUE(log_printer);
             // State letters count from 1 and B reads as 1: the fifth letter of BBAAB is B.
             EXPECT_EQ(door_state_value(5), 1);
             EXPECT_STREQ(startup_script, "");
         }},
        {{"-E", "2400", "0", "8", "1", "oAABAA", "2400"}, [] {
             EXPECT_TRUE(door_mode);
             EXPECT_FALSE(cable_mode);
             // A leading lower-case letter is not counted: after the "o", the third letter of
             // AABAA is B.
             EXPECT_EQ(door_state_value(3), 1);
         }},
        {{"-K", "-E", "2400"}, [] { EXPECT_FALSE(door_mode); EXPECT_STREQ(startup_script, "2400"); }},
    };
    for (const ArgCase &c : cases) {
        std::string trace;
        for (const std::string &a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        reset_command_line_state();
        settings_defaults(false);
        normalize_settings();
        // Differs from the first -E case in all four fields, so door_port can't pass there by
        // merely copying the port.
        port.baud = 1200;
        port.parity = 0;
        port.data_bits = 8;
        port.stop_bits = 1;
        set_args(c.args);
        parse_command_line();
        c.check();
    }
}

TEST_F(Startup, BuffersComeAndGoInFull)
{
    settings.MX = 20;
    const size_t before = far_free_bytes();
    ASSERT_EQ(allocate_buffers(), 0);
    EXPECT_NE(rx_ring, nullptr);
    EXPECT_NE(tx_ring, nullptr);
    EXPECT_NE(macro_table, nullptr);
    EXPECT_NE(xfer_buffer, nullptr);
    EXPECT_EQ(xfer_buffer_count, 20);
    // An upper bound, not an exact size: the sum is 14080 bytes, of which 20 * 128 = 2560 follow
    // from MX.
    EXPECT_LE(before - far_free_bytes(), static_cast<size_t>(6160 + 1296 + 3040 + 20 * 128 + 1024));
    free_buffers();
    EXPECT_EQ(rx_ring, nullptr);
    EXPECT_EQ(xfer_buffer, nullptr);
    // Compares the whole heap figure, so a block that was not given back shows even if its pointer
    // was cleared.
    EXPECT_EQ(far_free_bytes(), before);
}

TEST_F(Startup, TooLittleMemoryEndsTheProgram)
{
    // The statement runs in a child process, so neither the shrunken heap nor the exit reaches the
    // other tests. The empty pattern accepts whatever is printed.
    EXPECT_EXIT(
        {
            far_heap_set_size(40 * 1024);
            allocate_buffers();
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(Startup, OpeningScreenShowsTitleAndLogo)
{
    win_init();
    opening_screen_draw();
    const std::string s = screen_text();
    EXPECT_NE(s.find("ZRK Volta - 15.01"), std::string::npos);
    // "Terminal", blocks with their shade, "Only": left to right on one row.
    const size_t at = s.find("Terminal");
    // Must stop the test here: with npos the substr below would throw.
    ASSERT_NE(at, std::string::npos);
    // Rounds down to the start of the row: a match at 1000 gives 1000 - 40 = 960, the start of row
    // 12 counted from 0.
    const std::string row = s.substr(at - at % 80, 80);
    const size_t block = row.find('\xDB'), only = row.find("Only");
    EXPECT_LT(row.find("Terminal"), block);
    // Needed beside the comparison above, which a missing block would pass because npos is the
    // largest value.
    EXPECT_NE(block, std::string::npos);
    EXPECT_NE(only, std::string::npos);
    EXPECT_LT(row.rfind('\xDB'), only);
    EXPECT_NE(s.find('\xB0'), std::string::npos);
    win_close();
}

TEST_F(Startup, VersionScreen)
{
    win_init();
    version_screen_draw();
    const std::string s = screen_text();
    EXPECT_NE(s.find("ZRK Volta - 15.01"), std::string::npos);
    EXPECT_NE(s.find("Free memory: " + std::to_string(mem_free_kb()) + "k"), std::string::npos);
    // Measured when first shown: on the simulated machine, the calibration's figure.
    timer_reset();
    EXPECT_NE(s.find("Speed Index: " + std::to_string(speed_index())), std::string::npos);
    // Integer division: 4125000 / 80 gives 51562.
    EXPECT_EQ(speed_index(), 4125000u / 80) << "the calibration of the simulated machine";
    win_close();

    // Takes 24 rows, leaving out the bottom one, where the status line is drawn.
    const std::string before = screen_text().substr(0, 24 * 80);
    // Queued beforehand because version_screen waits for a key and nobody is there to type it.
    pckbd_push(' ');
    version_screen();
    EXPECT_EQ(screen_text().substr(0, 24 * 80), before);
    EXPECT_EQ(win_depth, 0);
}

class StartupRun : public Startup {
protected:
    void TearDown() override
    {
        // startup_init opens the port and allocates the buffers. The port is closed first, while
        // its rings still exist.
        com_close();
        free_buffers();
    }

    // Binary mode keeps the CR LF pairs as given. The temporary stream closes at the end of the
    // statement, so the text is on disk before startup_init reads it.
    void write_cnf(const std::string &text) { std::ofstream(host_dir + "/ZR.CNF", std::ios::binary) << text; }
};

TEST_F(StartupRun, FreshStartWritesSettingsAndInitialisesTheModem)
{
    startup_init();
    std::ifstream in(host_dir + "/ZR.CNF", std::ios::binary);
    std::string first;
    std::getline(in, first);
    // getline drops just the LF, so the CR left at the end proves the file has DOS line ends.
    EXPECT_EQ(first, "CM=1\r");
    // The setting ends in "|", which goes out on the line as a CR.
    EXPECT_NE(drain_sent().find("AT V1 Q0 E0 X1 S0=0 S2=43\r"), std::string::npos);
    EXPECT_STREQ(env_get("PROMPT"), "Exit to ZR VOLTA$_$p$g");
    EXPECT_EQ(port_speed, 1200);
    EXPECT_EQ(port.baud, 1200u);
    EXPECT_EQ(last_format_index, 4);
    EXPECT_NE(rx_ring, nullptr);
    EXPECT_EQ(win_depth, 0);
    EXPECT_EQ(capture_state, CAPTURE_OFF);
    EXPECT_STREQ(sender_id, "ZR 15.01");
    EXPECT_STREQ(settings.DP, "C:\\ZR");
    EXPECT_STREQ(startup_dir, "C:\\");
}

TEST_F(StartupRun, EmptyInitStringSendsNothing)
{
    write_cnf("MI=\r\nBA=9600\r\nLB=2400\r\nMB=4800\r\n");
    startup_init();
    EXPECT_EQ(drain_sent(), "");
    EXPECT_EQ(screen_text().find("Initializing Modem"), std::string::npos);
    EXPECT_EQ(port_speed, 4800);   // BA clamped to LB..MB
}

TEST_F(StartupRun, DoorModeSkipsTheModem)
{
    set_args({"-E", "9600", "0", "8", "1", "AAABA", "2400", "x"});
    startup_init();
    EXPECT_EQ(drain_sent(), "");
    EXPECT_FALSE(door_mode);              // re-entry done
    EXPECT_EQ(open_dir_at_start, 0);
    // The fourth letter is the one B in AAABA, and capture comes up on, where the fresh start
    // leaves it off.
    EXPECT_EQ(capture_state, CAPTURE_ON);
    EXPECT_EQ(port.baud, 9600u);
    EXPECT_EQ(port_speed, 9600);
    // The first and last -E values stay apart: the port runs at 9600 while the call counts as
    // 2400.
    EXPECT_EQ(connect_speed, 2400);
}

TEST_F(StartupRun, PcjrReadsSlowlyUnlessTold)
{
    // FD is the PCjr's model byte in the BIOS. It has to be set before startup_init, which picks
    // the DM default from it.
    bios_set_model_byte(0xFD);
    startup_init();
    EXPECT_STREQ(settings.DM, "SLOW");
    // Undoes the first start by hand, as TearDown would, so that the second begins with no open
    // port or buffers.
    com_close();
    free_buffers();

    write_cnf("DM=FAST\r\nCM=3\r\n");
    startup_init();
    EXPECT_STREQ(settings.DM, "FAST");
    // The file's DM=FAST is respected, but its CM=3 is brought back to 1.
    EXPECT_EQ(settings.CM, 1);
}

} // namespace
