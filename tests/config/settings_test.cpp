// ZR.CNF: the written file, reading line by line, normalising, and the
// files that must be left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/common.h"
#include "config/settings.h"
#include "core/core.h"
#include "platform/dosfs.h"
#include "platform/identity.h"
#include "platform/platform.h"
#include "platform/video.h"
#include "screen/terminal.h"
#include "transfer/transfer.h"

namespace {

// Checks how ZR.CNF is read, normalised and written. SetUp points zrpath_dir at C:\ZR, which is
// the ZR directory under the host's test directory, so the tests can write and inspect with host
// calls the same file that load_settings and save_settings reach by its DOS path. Values arrive in
// the global settings record, and from there in proto_menu and term. Most tests go through
// load_text, which writes a file, resets the record, loads, and insists that the file stayed as it
// was.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_test_init();
        ASSERT_EQ(dos_mkdir("C:\\ZR"), 0);
        copy_bounded(zrpath_dir, "C:\\ZR", sizeof zrpath_dir);
        host_dir = std::string(plat_test_dir()) + "/ZR";
        host_file = host_dir + "/ZR.CNF";
        settings_defaults(false);
    }

    // Binary mode keeps line ends as given. The stream is a temporary that closes at the end of
    // the statement, so the text is on disk before a load follows.
    void write_file(const std::string &text)
    {
        std::ofstream(host_file, std::ios::binary) << text;
    }

    // A missing file gives an empty string, the same as an empty file; use exists to tell them
    // apart.
    std::string read_file(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // True for a directory too, which the tests that put a directory in the file's place have to
    // keep in mind.
    bool exists(const std::string &path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    // Loads a file of the given text; the file must come out unchanged.
    void load_text(const std::string &text)
    {
        write_file(text);
        // A key missing from the text must show its default, not what the previous case left in
        // the global record.
        settings_defaults(false);
        load_settings();
        EXPECT_EQ(read_file(host_file), text) << "loading rewrote ZR.CNF";
    }

    std::string host_dir, host_file;
};

// Splits at CR LF only, so a bare LF stays inside its line. A tail without a line end is marked,
// so that it cannot equal an expected line: "a\r\nb" gives "a" and "b<no CR LF>". A final CR LF
// adds no empty line.
std::vector<std::string> split_crlf(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Returns a copy, but overwrites the global settings on the way, so it has to be called before the
// load whose result is compared with it.
Settings normalized_defaults()
{
    settings_defaults(false);
    normalize_settings();
    return settings;
}

TEST_F(SettingsFile, FreshHomeGetsEveryKeyInOrderWithDefaults)
{
    // No file exists yet, so this load has to write one itself.
    load_settings();
    ASSERT_TRUE(exists(host_file));
    const std::vector<std::string> lines = split_crlf(read_file(host_file));

    // The order of the lines in the file. The speed keys run from S2 to S9 with S1 last, which is
    // also their order in speed_cmd.
    std::vector<std::string> keys = {
        "CM", "ST", "DA", "PA", "SR", "BA", "LB", "MB", "CS", "RS", "CL",
        "P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7",
        "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9", "S1",
        "PR", "HU", "PF", "P+", "P*", "P!", "PO", "MI", "SY", "SN", "RT", "HY", "HN",
        "FC", "AR", "CT", "DP", "TP", "UP", "SP", "LN", "LD", "LR",
        "E0", "E1", "E2", "E3", "E4", "E5", "E6", "E7", "E8", "E9",
        "LF", "LO", "TL", "BL", "CP", "XO", "XF", "VT", "EW", "WN", "SO", "FG", "BG",
        "CC", "MX", "PC", "EL", "BP", "WF", "WB", "WR", "WS", "WU", "WV", "DU", "DV",
        "CR", "CF", "HF", "HB", "OF", "OB", "TF", "TB", "LG", "AD", "AE", "MD", "ED",
        "PD", "DM", "FD", "MM", "LP", "KY", "BS", "AW", "CK", "SB", "AS", "PG"};
    // RC is the one key that repeats, with one line for each result slot.
    for (int i = 0; i < RESULT_SLOTS; i++)
        keys.push_back("RC");
    // Stops the test here if the counts differ, since the loop below uses the same index for both
    // lists.
    ASSERT_EQ(lines.size(), keys.size());
    for (size_t i = 0; i < keys.size(); i++)
        EXPECT_EQ(lines[i].substr(0, 3), keys[i] + "=") << "line " << i + 1 << ": " << lines[i];

    // Whole lines, compared without regard to their place. They include a value that is a single
    // blank, empty values such as S1, and the unused row E5, which keeps its commas so that its
    // fields stay at their positions.
    const std::vector<std::string> samples = {
        "CM=1", "BA=1200", "HU=~+++~ATH|", "PF= ", "PO=|~", "MI=AT V1 Q0 E0 X1 S0=0 S2=43|",
        "DP=C:\\ZR", "LO=C:\\ZR", "CP=C:\\ZR", "E0=J,N,N,N,JM,Jmodem", "E4=I,Y,Y,Y,BI,BiModem",
        "E5= , , , ,  ,", "SO=MIXED", "CC=;", "WF=2", "WU=14", "TB=6", "DM=FAST", "AS=ATA|",
        "RC=0,0,OK", "RC=18,18,CONNECT 19200/ARQ", "S1=", "P7="};
    for (const std::string &s : samples)
        EXPECT_NE(std::find(lines.begin(), lines.end(), s), lines.end()) << s;
}

TEST_F(SettingsFile, FirstStartOnTheVirtualModemRunsAtItsHighestReportedRate)
{
    // A real line keeps the careful 1200; the virtual modem reports up to
    // CONNECT 19200/ARQ, and the settings written let a first call use it.
    struct Case {
        // Only the line that CM names decides. In the third case the virtual modem is on port 1
        // but CM is 2, so BA stays at 1200.
        int cm;
        const char *com1, *com2;
        const char *ba;
    } cases[] = {
        {1, "test", "test", "BA=1200"},
        {1, "modem", "test", "BA=19200"},
        {2, "modem", "test", "BA=1200"},
        {2, "test", "modem", "BA=19200"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.com1) + "/" + c.com2 + " CM=" + std::to_string(c.cm));
        // Without this the second case would read the file written by the first, and would not be
        // a first start.
        unlink(host_file.c_str());
        settings_defaults(false);
        // Set before the load, because the load picks the BA it writes by the port in CM.
        settings.CM = static_cast<int16_t>(c.cm);
        ASSERT_EQ(line_configure(1, c.com1), 0);
        ASSERT_EQ(line_configure(2, c.com2), 0);
        load_settings();
        const std::vector<std::string> lines = split_crlf(read_file(host_file));
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.ba), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "MB=19200"), lines.end());
    }
    // Puts both ports back on the plain test line, so that the virtual modem does not stay
    // attached after this test.
    line_configure(1, "test");
    line_configure(2, "test");
}

TEST_F(SettingsFile, MonochromeDefaultsTakeTheFirstColour)
{
    settings_defaults(true);
    EXPECT_EQ(settings.WF, 15);
    EXPECT_EQ(settings.WR, 7);
    EXPECT_EQ(settings.TF, 0);
    EXPECT_EQ(settings.TB, 7);
    // The second call must replace the monochrome values left in the same record.
    settings_defaults(false);
    EXPECT_EQ(settings.WF, 2);
    EXPECT_EQ(settings.WR, 1);
}

TEST_F(SettingsFile, PortAloneChangesOnlyThePort)
{
    Settings expected = normalized_defaults();
    expected.CM = 3;
    load_text("CM=3\r\n");
    // Compares the members in front of vt_on byte by byte. That takes in the bytes behind the end
    // of each text, so loading has to leave those the same as the defaults do.
    EXPECT_EQ(memcmp(&settings, &expected, offsetof(Settings, vt_on)), 0);
}

// One file and what must hold after it is loaded. The name shows in the failure trace.
struct LineCase {
    const char *name;
    std::string file;
    std::function<void()> check;
};

TEST_F(SettingsFile, LinesAreReadAsKeyAndValue)
{
    // The checks hold a reference, not a copy: the table is built before the first load, and each
    // check must see the values of its own load.
    const Settings &s = settings;
    const std::string long_value(300, 'X');
    // BA is put right before LB falls back to it: with 600 in both, BA becomes 1200 and LB takes
    // that 1200. RT=70000 keeps its low 16 bits, 70000 - 65536 = 4464. In RC=3,  3,NO CARRIER the
    // number before the first comma picks the slot, and the rest is stored trimmed. In the
    // overlong case LD= and 251 letters make 254 characters, and the CM=4 behind them must be
    // dropped with the rest of that line.
    const std::vector<LineCase> cases = {
        {"lower-case key", "cm=2\r\n", [&] { EXPECT_EQ(s.CM, 2); }},
        {"separator not examined", "CM:2\r\n", [&] { EXPECT_EQ(s.CM, 2); }},
        {"LF line ends", "CM=4\nDA=7\n", [&] { EXPECT_EQ(s.CM, 4); EXPECT_EQ(s.DA, 7); }},
        {"no line end at the end", "DA=7", [&] { EXPECT_EQ(s.DA, 7); }},
        {"port out of range", "CM=9\r\n", [&] { EXPECT_EQ(s.CM, 1); }},
        {"short speed form", "BA=38\r\n", [&] { EXPECT_EQ(s.BA, 38400); }},
        {"115 is 115200", "MB=115\r\n", [&] { EXPECT_EQ(s.MB, 115200); }},
        {"invalid speed", "BA=600\r\n", [&] { EXPECT_EQ(s.BA, 1200); }},
        {"low speed falls back to BA", "BA=2400\r\nLB=600\r\n", [&] { EXPECT_EQ(s.LB, 2400); }},
        {"low speed falls back to validated BA", "BA=600\r\nLB=600\r\n",
         [&] { EXPECT_EQ(s.LB, 1200); }},
        {"capture buffer too small", "CL=4\r\n", [&] { EXPECT_EQ(s.CL, 8); }},
        {"capture buffer too big", "CL=1000\r\n", [&] { EXPECT_EQ(s.CL, 256); }},
        {"transfer buffers", "MX=2\r\n", [&] { EXPECT_EQ(s.MX, 4); }},
        {"non-numeric number", "RT=abc\r\n", [&] { EXPECT_EQ(s.RT, 0); }},
        {"number with blanks and sign", "TL=  -25x\r\n", [&] { EXPECT_EQ(s.TL, -25); }},
        {"low 16 bits", "RT=70000\r\n", [&] { EXPECT_EQ(s.RT, 70000 - 65536); }},
        {"result slot 19 ignored", "RC=19,19,HELLO\r\n",
         [&] { EXPECT_STREQ(s.RC[18], "18,CONNECT 19200/ARQ"); }},
        {"result line without comma ignored", "RC=3\r\n",
         [&] { EXPECT_STREQ(s.RC[3], "3,NO CARRIER"); }},
        {"result comma first ignored", "RC=,0,X\r\n", [&] { EXPECT_STREQ(s.RC[0], "0,OK"); }},
        {"result slot set and trimmed", "RC=3,  3,NO CARRIER  \r\n",
         [&] { EXPECT_STREQ(s.RC[3], "3,NO CARRIER"); }},
        {"result text cut at 40", "RC=4," + long_value + "\r\n",
         [&] { EXPECT_EQ(std::string(s.RC[4]), std::string(40, 'X')); }},
        {"text cut to its limit", "PR=" + long_value + "\r\nCM=2\r\n",
         [&] { EXPECT_EQ(std::string(s.PR), std::string(21, 'X')); EXPECT_EQ(s.CM, 2); }},
        {"rest of an overlong line is not a further line",
         "LD=" + std::string(251, 'Y') + "CM=4\r\nDA=7\r\n",
         [&] { EXPECT_EQ(s.CM, 1); EXPECT_EQ(s.DA, 7); }},
        {"texts are stored untrimmed", "PF=  x \r\n", [&] { EXPECT_STREQ(s.PF, "  x "); }},
        {"command strings trimmed", "PR=  ATDP  \r\n", [&] { EXPECT_STREQ(s.PR, "ATDP"); }},
        {"indicator keys", "P+=9,\r\nP*=*70\r\nP!=x\r\n",
         [&] { EXPECT_STREQ(s.PPLUS, "9,"); EXPECT_STREQ(s.PSTAR, "*70"); EXPECT_STREQ(s.PBANG, "x"); }},
        {"speed keys", "S2=A300\r\nS1=A115\r\nS9=A384\r\n",
         [&] {
             // S2 to S9 fill places 0 to 7 and S1 takes place 8, so the digit in the key is not
             // the index.
             EXPECT_STREQ(s.speed_cmd[0], "A300");
             EXPECT_STREQ(s.speed_cmd[8], "A115");
             EXPECT_STREQ(s.speed_cmd[7], "A384");
         }},
        {"format keys", "P3=8N\r\nP5=8O\r\nP6=7M\r\n",
         [&] {
             // The format keys are not in index order either: P6 is place 3, P3 place 4 and P5
             // place 6.
             EXPECT_STREQ(s.format_cmd[4], "8N");
             EXPECT_STREQ(s.format_cmd[6], "8O");
             EXPECT_STREQ(s.format_cmd[3], "7M");
         }},
        {"yes/no trimmed and upper-cased", "FC= true \r\nLF=true\r\nSR=t\r\n",
         [&] {
             // FC stays a text, while LF and SR end up as flags; for SR the single letter t is
             // enough.
             EXPECT_STREQ(s.FC, "TRUE");
             EXPECT_TRUE(s.auto_lf_on);
             EXPECT_TRUE(s.strip_8th);
         }},
        {"wrap is on unless F", "AW=maybe\r\n", [&] { EXPECT_TRUE(s.auto_wrap_on); }},
        {"wrap off", "AW=false\r\n", [&] { EXPECT_FALSE(s.auto_wrap_on); }},
        {"direct video", "SO=false\r\n", [&] { EXPECT_TRUE(s.direct_video); }},
        {"VT normalised at once, the terminal follows", "VT= true\r\n",
         [&] { EXPECT_STREQ(s.VT, "TRUE"); EXPECT_TRUE(s.vt_on); EXPECT_TRUE(term.vt_mode); }},
        {"VT off again", "VT=true\r\nVT=false\r\n",
         [&] { EXPECT_FALSE(s.vt_on); EXPECT_FALSE(term.vt_mode); }},
        {"blank delay", "SB=5\r\n", [&] { EXPECT_EQ(s.blank_delay, 30000u); }},
        {"path loses its trailing backslash", "DP=c:\\comm\\\r\n", [&] { EXPECT_STREQ(s.DP, "C:\\COMM"); }},
        {"lone letter is a drive", "DP=d\r\n", [&] { EXPECT_STREQ(s.DP, "D:"); }},
        {"comment character", "CC=#rest\r\n", [&] { EXPECT_EQ(s.CC, '#'); }},
        {"unknown keys and short lines ignored", "ZZ=1\r\nC\r\n\r\n=\r\nCM=2\r\n",
         [&] { EXPECT_EQ(s.CM, 2); }},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        load_text(c.file);
        c.check();
    }
}

TEST_F(SettingsFile, ExternalProtocolRows)
{
    const Settings &s = settings;
    const std::vector<LineCase> cases = {
        {"fields at fixed positions", "E5=q,y,x,Y,a ,My prot\r\n",
         [&] {
             // The fields are found by position, not by counting commas: the letter at 0, the
             // flags at 2, 4 and 6, the code at 8 and 9, the name from 11. A flag other than Y
             // becomes N, so x gives N, and blanks in the code and the name become underscores.
             const ExternalProtocolRow &r = s.ext[5];
             EXPECT_EQ(r.letter, 'Q');
             EXPECT_EQ(r.batch, 'Y');
             EXPECT_EQ(r.two_way, 'N');
             EXPECT_EQ(r.overlay, 'Y');
             // Both characters of the code are compared by length, with no reliance on a
             // terminator.
             EXPECT_EQ(std::string(r.code, 2), "A_");
             EXPECT_STREQ(r.name, "My_prot");
             // Row n of the table feeds entry 12 + n of proto_menu, so E5 is entry 17.
             EXPECT_TRUE(proto_menu[17].available);
             EXPECT_EQ(proto_menu[17].key, 'Q');
             EXPECT_STREQ(proto_menu[17].label, "My_prot");
             EXPECT_STREQ(proto_menu[17].upper, "MY_PROT");
         }},
        {"a one-letter code shifts the name", "E5=q,y,x,Y,a,My prot\r\n",
         [&] {
             // With a one-letter code everything behind it moves up by one. The comma lands at
             // position 9 and becomes the underscore of the code, and the M falls on position 10,
             // where a comma is expected, so the name starts at y.
             EXPECT_EQ(std::string(s.ext[5].code, 2), "A_");
             EXPECT_STREQ(s.ext[5].name, "y_prot");
         }},
        {"a letter that is not a letter blanks the row", "E6=#,Y,Y,Y,XX,Test\r\n",
         [&] {
             // A bad letter clears the whole row, not just the letter, and the menu entry goes off
             // with it.
             const ExternalProtocolRow &r = s.ext[6];
             EXPECT_EQ(r.letter, ' ');
             EXPECT_EQ(r.batch, ' ');
             EXPECT_EQ(std::string(r.code, 2), "  ");
             EXPECT_STREQ(r.name, "");
             EXPECT_FALSE(proto_menu[18].available);
         }},
        {"a short value", "E0=k\r\n",
         [&] {
             // Fields beyond the end of the value are not an error: the flag reads as N and the
             // name as empty.
             EXPECT_EQ(s.ext[0].letter, 'K');
             EXPECT_EQ(s.ext[0].batch, 'N');
             EXPECT_STREQ(s.ext[0].name, "");
         }},
        {"name cut to 14", "E1=K,Y,N,N,KR,Kermit with a long name\r\n",
         [&] { EXPECT_STREQ(s.ext[1].name, "Kermit_with_a_"); }},
        {"defaults", "",
         [&] {
             // The rows E0, E4 and E9 as entries 12, 16 and 21; E9 is empty by default, so its
             // entry is off.
             EXPECT_STREQ(proto_menu[12].label, "Jmodem");
             EXPECT_EQ(proto_menu[16].key, 'I');
             EXPECT_FALSE(proto_menu[21].available);
         }},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        load_text(c.file);
        c.check();
    }
}

TEST_F(SettingsFile, PcjrHasTwoPorts)
{
    // 0xFD is the BIOS model byte of the PCjr. Port 3 is then out of range and falls back to 1,
    // not to the nearest valid port.
    bios_set_model_byte(0xFD);
    load_text("CM=3\r\n");
    EXPECT_EQ(settings.CM, 1);
    load_text("CM=2\r\n");
    EXPECT_EQ(settings.CM, 2);
}

TEST_F(SettingsFile, GarbageGivesDefaultsAndIsLeftAlone)
{
    const Settings expected = normalized_defaults();
    // The first byte cannot start a key, and as line ends are replaced below, the whole noise is
    // one line that begins with it.
    std::string noise = "\x01";
    uint32_t x = 12345;
    for (int i = 0; i < 20000; i++) {
        // A generator with a fixed seed, so each run tests the same bytes. The unsigned product
        // wraps by definition, and bits 16 to 23 are taken because the lowest bits of such a
        // generator repeat after a few steps.
        x = x * 1103515245u + 12345u;
        char c = static_cast<char>(x >> 16);
        noise += (c == '\n' || c == '\r') ? '\x01' : c;   // no line could start with a key
    }
    // Noise in a single line, a megabyte of one letter with no line end, and 65536 empty lines.
    const std::vector<std::string> files = {noise, std::string(1 << 20, 'Q'), std::string(1 << 16, '\n')};
    for (const std::string &f : files) {
        load_text(f);
        EXPECT_EQ(memcmp(&settings, &expected, offsetof(Settings, vt_on)), 0);
    }
}

TEST_F(SettingsFile, ExistingButUnreadableIsLeftAlone)
{
    // A directory where the file should be: it exists and cannot be read.
    ASSERT_EQ(mkdir(host_file.c_str(), 0755), 0);
    const uint64_t t0 = clk_mono_ms();
    load_settings();
    // Said at once, with the report's pause: no lock to wait for.
    EXPECT_EQ(clk_mono_ms() - t0, 3000u);
    std::string shown;
    // Joins the rows without line ends, so the message is found even where it runs over the end of
    // a row.
    for (int i = 0; i < VID_ROWS * VID_COLS; i++)
        shown += static_cast<char>(vid_mem()[i] & 0xFF);
    EXPECT_NE(shown.find("Unable to open: C:\\ZR\\ZR.CNF"), std::string::npos);
    struct stat st;
    // The directory must still be there: a load that took it for a missing file would try to write
    // a new one in its place.
    ASSERT_EQ(stat(host_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // After a failed read the program still has a usable record, here the defaults.
    EXPECT_EQ(settings.CM, 1);
    EXPECT_EQ(settings.BA, 1200);
}

TEST_F(SettingsFile, FailedSaveKeepsTheOldFile)
{
    write_file("CM=2\r\n");
    settings.CM = 4;
    // A full disk: the write stops short.
    dos_test_fail_next(ENOSPC, 1);
    EXPECT_EQ(save_settings(), -1);
    // The new text goes to ZR$CNF.$$$ first and takes the place of ZR.CNF only when it is
    // complete. A failed write therefore costs only the temporary file, which is removed.
    EXPECT_EQ(read_file(host_file), "CM=2\r\n");
    EXPECT_FALSE(exists(host_dir + "/ZR$CNF.$$$"));
    // The new file cannot be created: something else has its name.
    ASSERT_EQ(mkdir((host_dir + "/ZR$CNF.$$$").c_str(), 0755), 0);
    // The entry inside keeps the directory from being removed as an empty one, so the name stays
    // taken.
    ASSERT_EQ(mkdir((host_dir + "/ZR$CNF.$$$/x").c_str(), 0755), 0);
    EXPECT_EQ(save_settings(), -1);
    EXPECT_EQ(read_file(host_file), "CM=2\r\n");
}

TEST_F(SettingsFile, SaveReplacesAndRoundTrips)
{
    // ZZ is not a known key. The file is written from the record, not edited, so this line is gone
    // after the save.
    write_file("CM=2\r\nZZ=gone\r\n");
    load_settings();
    settings.CM = 3;
    settings.BA = 115200;
    copy_bounded(settings.PR, "AT\nCM=4", sizeof settings.PR);   // a line end must not split the line
    copy_bounded(settings.speed_cmd[8], "ATB115|", 16);
    copy_bounded(settings.format_cmd[3], "7M", 16);
    // The stored text has its own 13 in front; the slot number that the file puts before it is not
    // part of it.
    copy_bounded(settings.RC[13], "13,CONNECT 9600|CARRIER 9600", 42);
    // Copies the default Kermit row into an empty one, to show that a row filled at run time is
    // written and read back as well.
    settings.ext[7] = settings.ext[1];
    settings.CC = '!';
    settings.TB = 12;
    ASSERT_EQ(save_settings(), 0);
    const std::string text = read_file(host_file);
    EXPECT_EQ(text.find("ZZ="), std::string::npos);
    EXPECT_NE(text.find("PR=ATCM=4\r\n"), std::string::npos);
    EXPECT_FALSE(exists(host_dir + "/ZR$CNF.$$$"));
    EXPECT_FALSE(exists(host_dir + "/ZR$CNF.BAK"));

    // Clears the record, so that the values checked below can only have come from the file.
    settings_defaults(false);
    load_settings();
    EXPECT_EQ(settings.CM, 3);
    EXPECT_EQ(settings.BA, 115200);
    EXPECT_STREQ(settings.PR, "ATCM=4");
    EXPECT_STREQ(settings.speed_cmd[8], "ATB115|");
    EXPECT_STREQ(settings.format_cmd[3], "7M");
    EXPECT_STREQ(settings.RC[13], "13,CONNECT 9600|CARRIER 9600");
    EXPECT_EQ(settings.ext[7].letter, 'K');
    EXPECT_STREQ(settings.ext[7].name, "Kermit");
    EXPECT_EQ(settings.CC, '!');
    EXPECT_EQ(settings.TB, 12);
    // Loading what was just saved must not write again, not even the same settings in another
    // form.
    EXPECT_EQ(read_file(host_file), text);
}

TEST_F(SettingsFile, KeyTableLimitsMatchTheRecord)
{
    // Keys are found without regard to case; an unknown or one-letter key gives nullptr, which
    // callers must check before they use the entry.
    EXPECT_EQ(setting_find("p+"), setting_find("P+"));
    EXPECT_EQ(setting_find("ZZ"), nullptr);
    EXPECT_EQ(setting_find("C"), nullptr);
    // Compares addresses, not texts: the table must lead to the member inside the global record,
    // so that a store through it changes settings itself.
    EXPECT_EQ(setting_text(*setting_find("P+")), settings.PPLUS);
    EXPECT_EQ(setting_find("MI")->limit, 41);
    EXPECT_EQ(setting_find("DP")->limit, 61);
    // The same places that the file tests use, 3 for P6 and 8 for S1. A table entry out of step
    // would read and write another key's command.
    EXPECT_EQ(setting_text(*setting_find("P6")), settings.format_cmd[3]);
    EXPECT_EQ(setting_text(*setting_find("S1")), settings.speed_cmd[8]);
    EXPECT_EQ(setting_ext(*setting_find("E9")), &settings.ext[9]);
}

} // namespace
