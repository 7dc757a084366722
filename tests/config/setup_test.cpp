// The setup menus driven from the keyboard queue: keys typed, the fields
// they change, the ZR.CNF lines written on leaving, and what the
// dispatcher applies afterwards.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/common.h"
#include "config/settings.h"
#include "config/setup.h"
#include "config/startup.h"
#include "core/core.h"
#include "platform/dosfs.h"
#include "platform/pckbd.h"
#include "platform/platform.h"
#include "platform/video.h"
#include "screen/keyboard.h"
#include "screen/status.h"
#include "screen/terminal.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "transfer/transfer.h"

namespace {

// Keys as text: plain characters, "\r" for Enter, and names in braces for
// the keys that have no character ({ESC}, {TAB}, {DEL}, {ALT-D}).
std::vector<uint16_t> parse_keys(const std::string &text)
{
    struct Named {
        const char *name;
        uint16_t key;
    };
    static constexpr Named NAMED[] = {
        {"{ESC}", 0x011B}, {"{TAB}", 0x0F09}, {"{DEL}", 0x5300}, {"{ALT-D}", 0x2000},
        {"{ALT-I}", 0x1700}, {"{CTRL-END}", 0x7500},
    };
    std::vector<uint16_t> keys;
    for (size_t i = 0; i < text.size();) {
        bool named = false;
        for (const Named &n : NAMED) {
            const size_t len = strlen(n.name);
            if (text.compare(i, len, n.name) == 0) {
                keys.push_back(n.key);
                i += len;
                named = true;
                break;
            }
        }
        if (!named)
            keys.push_back(static_cast<uint8_t>(text[i++]));
    }
    return keys;
}

class SetupMenus : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_test_init();
        ASSERT_EQ(dos_mkdir("C:\\ZR"), 0);
        copy_bounded(zrpath_dir, "C:\\ZR", sizeof zrpath_dir);
        cnf = std::string(plat_test_dir()) + "/ZR/ZR.CNF";
        settings_defaults(false);
        normalize_settings();
        win_init();
        term_reset();
        ASSERT_EQ(allocate_buffers(), 0);
        com_open();
        settings_changed = false;
        port_settings_changed = false;
    }

    void TearDown() override
    {
        win_close_all();
        com_close();
        free_buffers();
    }

    // Runs the Reconfigure menu on the keys; every key must be used.
    int run(const std::string &text)
    {
        pckbd_flush();
        const std::vector<uint16_t> keys = parse_keys(text);
        EXPECT_LE(keys.size(), static_cast<size_t>(PCKBD_QUEUE_SIZE)) << "more keys than the queue holds";
        for (uint16_t k : keys)
            pckbd_push(k);
        const int scan = reconfigure_menu();
        EXPECT_EQ(pckbd_room(), PCKBD_QUEUE_SIZE) << "keys left over: " << text;
        EXPECT_EQ(win_depth, 0);
        return scan;
    }

    bool cnf_exists() const
    {
        struct stat st;
        return stat(cnf.c_str(), &st) == 0;
    }

    std::vector<std::string> cnf_lines() const
    {
        std::ifstream in(cnf, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::vector<std::string> lines;
        const std::string text = ss.str();
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find("\r\n", at);
            if (end == std::string::npos)
                break;
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }

    // The line of ZR.CNF that starts with the prefix ("CM=", "RC=3,").
    std::string cnf_line(const std::string &prefix) const
    {
        for (const std::string &l : cnf_lines())
            if (l.compare(0, prefix.size(), prefix) == 0)
                return l;
        return "(no " + prefix + " line)";
    }

    std::string cnf;
};

// Screen text at a window position of a menu whose frame starts at (x1, y1).
std::string text_at(int x1, int y1, int col, int row, size_t len)
{
    std::string out;
    const int at = (y1 + row - 1) * VID_COLS + (x1 + col - 1);
    for (size_t i = 0; i < len; i++)
        out.push_back(static_cast<char>(video.cells[at + i] & 0xFF));
    return out;
}

std::string screen_row(int row)
{
    std::string out;
    for (int c = 0; c < VID_COLS; c++)
        out.push_back(static_cast<char>(video.cells[(row - 1) * VID_COLS + c] & 0xFF));
    return out;
}

TEST_F(SetupMenus, EachMenuShowsItsItemsAndValuesWhereTheyAreEdited)
{
    struct Layout {
        SetupMenu menu;
        int x1, y1;          // the window's corner
        const char *title;
        struct At {
            int col, row;
            const char *text;
        } at[8];
    };
    const Layout layouts[] = {
        {MENU_RECONFIGURE, 1, 1, "Reconfigure.  Use: | for CR, ~ for delay.",
         {{2, 2, " 1. COM port (1,2,3,4) ... 1 "}, {29, 5, "N "}, {2, 6, " 5. Baud Rate Setup. "},
          {44, 2, "20. Auto Linefeed mode .. FALSE"}, {70, 18, "ATH0|"},
          {29, 20, "AT V1 Q0 E0 X1 S0=0 S2=43|"}, {44, 19, "37. LAN Parameter Setup."},
          {1, 22, "  Enter the number to change or [Esc] to exit: "}}},
        {MENU_BAUD_RATES, 22, 9, "Baud Rates",
         {{2, 2, " 1. Default baud rate .... 1200"}, {29, 3, "300 "}, {2, 4, " 3. Maximum baud rate"},
          {29, 4, "19200"}, {1, 6, "  Which One? "}}},
        {MENU_EXTERNAL, 7, 3, "External Protocols",
         {{13, 2, "Protocol     BAT     Menu   Batch   Two    Over"},
          {6, 3, "No      Name        File    Char   XFER?   Way?   Lay(1)"},
          {6, 5, " 1   Jmodem          JM       J      N       N      N"},
          {11, 9, "BiModem         BI       I      Y       Y      Y"},
          {6, 14, "10   ____________    __       _      _       _      _"},
          {5, 16, "(1)  Requires the /V:E command line option to activate."},
          {5, 18, "Which One? "}}},
        {MENU_ASCII, 16, 6, "ASCII/Macro Transmit",
         {{2, 3, " 2. End-of-Line mode (LF/CR/CRLF) ..... CR "}, {2, 8, " 7. Macro character delay, millisec"},
          {42, 8, "0 "}, {1, 10, "  Which One? "}}},
        {MENU_PATHS, 4, 6, "PATH Names",
         {{2, 4, " 3. Default Download directory"}, {2, 6, " 5. Default File Section PATH ..... n/a"},
          {38, 8, "n/a"}, {2, 10, " 9. Log file PATH"}, {38, 10, "C:\\ZR "}, {1, 12, "  Which One? "}}},
        {MENU_PREFIXES, 10, 7, "Prefixes & Suffixes",
         {{2, 2, " 1. Indicator char. [-]"}, {2, 5, " 4. Indicator char. [!]"}, {1, 7, "  Which One? "}}},
        {MENU_COLOURS, 4, 2, "Screen Colors",
         {{2, 2, " 1. Online foreground ............. 7 "}, {38, 19, "2 "},
          {2, 15, "14. Status Line background"}, {51, 5, "Color Numbers"},
          {44, 7, " 0: Black     8: Dark Gray"}, {44, 14, " 7: Gray     15: White"},
          {1, 21, "  Which One? "}}},
        {MENU_MISC, 4, 3, "Miscellaneous",
         {{2, 2, " 1. DMA option: FAST/SLOW ......... FAST"}, {38, 6, "n/a"}, {38, 7, "n/a"},
          {2, 9, " 8. Setup for non-Hayes modems. "}, {38, 13, "n/a"},
          {2, 14, "13. CTS, RTS and DTE options. "}, {38, 16, "1000"}, {1, 18, "  Which One? "}}},
        {MENU_FLOW, 16, 8, "CTS, RTS & DTE Options",
         {{2, 2, " 1. Use CTS flow control?"}, {42, 2, "FALSE"}, {2, 4, " 3. Fixed DTE baud rate?"}}},
        {MENU_LAN, 5, 9, "LAN Setup",
         {{2, 2, " 1. PID Number . 0"}, {2, 3, " 2. PID Name"}, {2, 4, " 3. LAN Path"}, {1, 6, "  Which One? "}}},
    };
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.title);
        ASSERT_EQ(setup_menu_open(l.menu), 1);
        EXPECT_NE(screen_row(l.y1).find(l.title), std::string::npos) << screen_row(l.y1);
        for (const Layout::At &a : l.at) {
            if (!a.text)
                break;
            EXPECT_EQ(text_at(l.x1, l.y1, a.col, a.row, strlen(a.text)), a.text)
                << "at column " << a.col << ", line " << a.row;
        }
        win_close();
        EXPECT_EQ(win_depth, 0);
    }
}

TEST_F(SetupMenus, TheMenuShowsTheNormalisedValueAfterLeaving)
{
    const struct {
        const char *typed;
        const char *shown;
    } cases[] = {{"2400", "2400  "}, {"600", "1200  "}, {"38", "38400 "}, {"115", "115200"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        run(std::string("5\r1") + c.typed + "\r\r{ESC}");
        ASSERT_EQ(setup_menu_open(MENU_BAUD_RATES), 1);
        EXPECT_EQ(text_at(22, 9, 29, 2, 6), c.shown);
        win_close();
    }
}

struct EditCase {
    const char *keys;
    const char *line;   // the ZR.CNF line afterwards
};

// Items of every field type in the Reconfigure menu and each sub-menu.
constexpr EditCase EDITS[] = {
    // Numbers: one digit, then Enter; two-digit item numbers.
    {"1\r2\r{ESC}", "CM=2"},
    {"3\r7\r{ESC}", "DA=7"},
    {"2\r2\r{ESC}", "ST=2"},
    {"8\r17\r{ESC}", "XF=17"},
    {"11\r45\r{ESC}", "RT=45"},
    // Out of what the setting holds: the old value stays.
    {"7\r999\r{ESC}", "XO=17"},
    {"11\r99999\r{ESC}", "RT=90"},
    {"28\r1\r16\r\r{ESC}", "FG=7"},
    // No digits read as 0, as the decimal conversion does.
    {"37\r14\r1x\r\r{ESC}", "LN=0"},
    // Out of range where leaving the menu corrects it.
    {"1\r2\r1\r7\r{ESC}", "CM=1"},
    {"9\r4\r{ESC}", "CL=8"},
    {"9\r300\r{ESC}", "CL=256"},
    {"9\r64\r{ESC}", "CL=64"},
    {"22\r2\r{ESC}", "MX=4"},
    // The parity letter, in any case; other letters keep it.
    {"4\re\r{ESC}", "PA=1"},
    {"4\rM\r{ESC}", "PA=3"},
    {"4\rx\r{ESC}", "PA=0"},
    // Yes/no and text fields; yes/no are upper-cased on leaving.
    {"10\rtrue\r{ESC}", "VT=TRUE"},
    {"31\rfalse\r{ESC}", "AR=FALSE"},
    {"34\r t \r{ESC}", "SR=T"},
    {"14\rATDP\r{ESC}", "PR=ATDP"},
    {"19\rATZ|\r{ESC}", "MI=ATZ|"},
    {"16\r  ATM1|  \r{ESC}", "SY=ATM1|"},
    {"36\rATH0XXXXXX\r{ESC}", "HY=ATH0XXXX"},
    // The macro comment character: an empty field keeps the old one.
    {"21\r#\r{ESC}", "CC=#"},
    {"21\r{DEL}\r{ESC}", "CC=;"},
    // Sub-menus of up to nine items take the item's digit alone.
    // Baud Rates: a speed as text, checked on leaving.
    {"5\r12400\r\r{ESC}", "BA=2400"},
    {"5\r1600\r\r{ESC}", "BA=1200"},
    {"5\r138\r\r{ESC}", "BA=38400"},
    {"5\r2600\r\r{ESC}", "LB=1200"},
    {"5\r3115200\r\r{ESC}", "MB=115200"},
    // Screen Colors: a new number from an empty field.
    {"28\r1\r12\r\r{ESC}", "FG=12"},
    {"28\r14\r4\r\r{ESC}", "TB=4"},
    {"28\r2\r99\r\r{ESC}", "BG=0"},
    {"28\r3\r\r\r{ESC}", "WF=2"},
    // PATH Names: normalised as paths; the n/a items cannot be chosen.
    {"26\r3c:\\dl\\\r\r{ESC}", "TP=C:\\DL"},
    {"26\r2d\r\r{ESC}", "UP=D:"},
    {"26\r5\r{ESC}", "TP="},
    // Prefixes & Suffixes: Tab ends the field too.
    {"27\r19,{TAB}\r{ESC}", "PF=9,"},
    {"27\r4*70,\r\r{ESC}", "P!=*70,"},
    // ASCII/Macro Transmit.
    {"23\r2crlf\r\r{ESC}", "EL=CRLF"},
    {"23\r3250\r\r{ESC}", "ED=250"},
    {"23\r1>\r\r{ESC}", "PC=>"},
    // Miscellaneous, and the menus it opens.
    {"30\r7\rfalse\r\r{ESC}", "SO=FALSE"},
    {"30\r10\r66\r\r{ESC}", "LP=66"},
    {"30\r6\r\r{ESC}", "AS=ATA|"},
    {"30\r13\r1true\r\r\r{ESC}", "CS=TRUE"},
    {"30\r13\r3true\r\r\r{ESC}", "FD=TRUE"},
    {"30\r8\r1\rATB0|\r\r\r{ESC}", "S2=ATB0|"},
    // LAN Setup: item 37 is typed as 3, 7, Enter.
    {"37\r2NODE7\r\r{ESC}", "LD=NODE7"},
    {"37\r14\r\r{ESC}", "LN=4"},
    // Modem Result Codes.
    {"29\r4\r3,NO CARRIER|HUP\r\r{ESC}", "RC=3,3,NO CARRIER|HUP"},
    // External Protocols: a new row, field by field.
    {"6\r6\rMy prot\rmp\rm\ry\rx\rY\r\r{ESC}", "E5=M,Y,N,Y,MP,My_prot"},
    // Esc abandons the field it is in and the rest of the row.
    {"6\r1\rJM2\r{ESC}\r{ESC}", "E0=J,N,N,N,JM,JM2"},
    {"6\r1\rXX{ESC}\r{ESC}", "E0=J,N,N,N,JM,Jmodem"},
    // A letter that is no letter or digit blanks the row.
    {"6\r2\r\r\r#\r\r\r\r\r{ESC}", "E1= , , , ,  ,"},
};

TEST_F(SetupMenus, KeysTypedChangeTheFieldAndTheFile)
{
    for (const EditCase &c : EDITS) {
        SCOPED_TRACE(c.keys);
        settings_defaults(false);
        normalize_settings();
        dos_delete("C:\\ZR\\ZR.CNF");
        EXPECT_EQ(run(c.keys), 0);
        const std::string prefix = std::string(c.line).substr(0, std::string(c.line).find('=') + 1);
        const std::string want = c.line;
        if (want.compare(0, 3, "RC=") == 0)
            EXPECT_EQ(cnf_line(want.substr(0, 5)), want);
        else
            EXPECT_EQ(cnf_line(prefix), want);
        // What is saved is what the program now runs with.
        EXPECT_EQ(settings_file_text().find(want + "\r\n") != std::string::npos, true);
        EXPECT_TRUE(settings_changed);
        settings_changed = false;
    }
}

TEST_F(SetupMenus, LeavingSavesOnlyAfterAnItemWasChosen)
{
    struct Case {
        const char *keys;
        bool saved;
        int scan;
    } cases[] = {
        {"{ESC}", false, 0},
        {"\r", false, 0},
        {"0\r", false, 0},
        {"38\r40\r{ESC}", false, 0},     // no such items
        {"{ALT-D}", false, SC_ALT_D},     // the key goes back to the dispatcher
        // Esc in the field still saves, though nothing changed.
        {"13\r{ESC}{ESC}", true, 0},
        {"26\r{ESC}\r", true, 0},
        {"13\r\r{ALT-D}", true, SC_ALT_D},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        dos_delete("C:\\ZR\\ZR.CNF");
        settings_changed = false;
        EXPECT_EQ(run(c.keys), c.scan);
        EXPECT_EQ(cnf_exists(), c.saved);
        EXPECT_EQ(settings_changed, c.saved);
        EXPECT_EQ(setup_something_chosen, c.saved);
    }
    // Nothing typed was lost either: the field kept its value.
    EXPECT_EQ(cnf_line("CT="), "CT=60");
}

TEST_F(SetupMenus, EscInAFieldKeepsWhatWasTyped)
{
    run("13\r45{ESC}{ESC}");
    EXPECT_EQ(settings.CT, 45);
    run("14\rATX{ESC}{ESC}");
    EXPECT_STREQ(settings.PR, "ATX");
}

TEST_F(SetupMenus, PortItemAsksForTheReopen)
{
    run("2\r2\r{ESC}");
    EXPECT_FALSE(port_settings_changed);
    run("1\r2\r{ESC}");
    EXPECT_TRUE(setup_port_chosen);
    EXPECT_TRUE(port_settings_changed);
    apply_settings();
    EXPECT_FALSE(port_settings_changed);
    EXPECT_FALSE(settings_changed);
}

TEST_F(SetupMenus, ColoursTakeEffectWhenTheMenuIsLeft)
{
    run("28\r1\r12\r2\r1\r\r{ESC}");
    EXPECT_TRUE(setup_colours_changed);
    EXPECT_EQ(settings.FG, 12);
    EXPECT_EQ(settings.BG, 1);
    ASSERT_TRUE(settings_changed);
    apply_settings();
    EXPECT_EQ(cur_fg, 12);
    EXPECT_EQ(cur_bg, 1);
    // Text from the line is drawn in the new colours, and keeps them after
    // an attribute change of the remote's.
    term_window();
    const int at = video.cur_row * VID_COLS + video.cur_col;
    for (char c : std::string("A\033[1mB"))
        term_put(static_cast<uint8_t>(c));
    EXPECT_EQ(video.cells[at] >> 8, 0x1C);
    EXPECT_EQ((video.cells[at + 1] >> 8) & 0x7F, 0x1C);

    // The status line is drawn again in its new colours.
    run("28\r13\r15\r14\r4\r\r{ESC}");
    const uint16_t status_cell = video.cells[24 * 80 + 20];
    EXPECT_EQ(status_cell >> 8, 0x4F);
}

TEST_F(SetupMenus, EmulationAndLineFollowAtOnce)
{
    run("10\rtrue\r20\rtrue\r25\rfalse\r{ESC}");
    EXPECT_TRUE(term.vt_mode);
    EXPECT_TRUE(term.auto_linefeed);
    EXPECT_FALSE(term.auto_wrap);

    // No call is up: the port runs at the new default speed and format.
    run("5\r19600\r\r3\r7\r4\re\r{ESC}");
    EXPECT_EQ(port.baud, 9600u);
    EXPECT_EQ(port.data_bits, 7);
    EXPECT_EQ(port.parity, 1);
    EXPECT_STREQ(port.baud_text, " 9600");
}

TEST_F(SetupMenus, BlankerDelayFollowsAtOnce)
{
    run("30\r3\r5\r\r{ESC}");
    EXPECT_EQ(settings.SB, 5);
    EXPECT_EQ(blanker_timeout, 30000u);
}

TEST_F(SetupMenus, ExternalRowsReachTheProtocolMenu)
{
    run("6\r7\rSuper\rSU\rs\ry\rn\rn\r\r{ESC}");
    const ProtocolMenuEntry &e = proto_menu[12 + 6];
    EXPECT_TRUE(e.available);
    EXPECT_EQ(e.key, 'S');
    EXPECT_STREQ(e.label, "Super");
    run("6\r7\r\r\r#\r\r\r\r\r{ESC}");
    EXPECT_FALSE(proto_menu[12 + 6].available);
}

TEST_F(SetupMenus, AFileThatCannotBeWrittenKeepsTheSettings)
{
    // The save fails; the message waits for a key, and the settings stay.
    dos_test_fail_next(ENOSPC, 1);
    run("13\r75\r{ESC} ");
    EXPECT_EQ(settings.CT, 75);
    EXPECT_TRUE(settings_changed);
    EXPECT_FALSE(cnf_exists());
    // The next save writes them.
    run("13\r\r{ESC}");
    EXPECT_EQ(cnf_line("CT="), "CT=75");
}

TEST_F(SetupMenus, EveryValueTheMenusAcceptLoadsBack)
{
    // Odd but accepted values: the file they make reads back to the same
    // settings, with nothing that the next start would trip on.
    run("14\r|~|~|~|~|~|~|\r4\rm\r8\r0\r{ESC}");
    run("26\r1 \r3/tmp/x\r\r{ESC}");
    run("6\r8\rab cd ef gh ij\r1\r9\r \r\r\r\r{ESC}");
    const std::string saved = settings_file_text();
    settings_defaults(false);
    load_settings();
    EXPECT_EQ(settings_file_text(), saved);
}

} // namespace
