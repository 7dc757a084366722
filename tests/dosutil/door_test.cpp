// ZRDOOR.DAT: the layout written, the read back, and what a damaged file
// leaves alone; the shell's and the command's frames.
#include "core/core_fixture.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/common.h"
#include "config/doordata.h"
#include "dosutil/dosutil.h"

namespace {

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    size_t pos = 0, nl;
    while ((nl = text.find("\r\n", pos)) != std::string::npos) {
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 2;
    }
    return out;
}

DoorData sample()
{
    DoorData d{};
    copy_bounded(d.command, "RZ -B", sizeof d.command);
    copy_bounded(d.connect_time, "00:00.00", sizeof d.connect_time);
    copy_bounded(d.dest, "Volta\r\nBBS", sizeof d.dest);   // a CR LF must not split the line
    copy_bounded(d.password, "pw", sizeof d.password);
    d.n1 = 7;
    d.n2 = -3;
    d.capture_count = 12;
    d.state0 = 'x';
    d.flags[0] = 1;
    d.call_in_progress = 1;
    d.beeps_off = 0;
    d.strip_8th = 1;
    d.entry = 5;
    d.page = 2;
    d.sent = 1234;
    d.received = 123456789;   // too wide: the largest that fits
    d.v_overlay_disabled = 1;
    d.v_d = 1;
    d.v_l = 0;
    d.v_s = 1;
    d.v_minus = 1;
    d.option_s = 1;
    d.option_m = 0;
    d.option_m2 = 1;
    d.state42 = 3;
    d.method = 'H' - 32;
    d.alarm_hz = 660;
    d.value50 = 42;
    d.option_t = 10;
    return d;
}

TEST(DoorData, LayoutByColumn)
{
    const std::vector<std::string> lines = lines_of(door_data_format(sample()));
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0], "RZ -B");
    EXPECT_EQ(lines[4], "00:00.00");
    EXPECT_EQ(lines[8], "7");
    EXPECT_EQ(lines[9], "-3");
    EXPECT_EQ(lines[10], "12");
    EXPECT_EQ(lines[17], "Volta  BBS");
    EXPECT_EQ(lines[20], "pw");
    const std::string &p = lines[24];
    ASSERT_EQ(p.size(), 65u);
    struct Field {
        int col, width;
        const char *text;
    } fields[] = {
        {0, 1, "x"},          {1, 10, "1000000101"}, {11, 1, "%"},  {12, 1, "\""},
        {13, 8, "00001234"},  {21, 1, " "},          {22, 8, "99999999"}, {30, 1, " "},
        {31, 1, "0"},         {32, 5, "11011"},      {37, 1, "0"},  {38, 1, "1"},
        {39, 1, "0"},         {40, 2, "01"},         {42, 1, "#"},  {43, 1, "H"},
        {44, 4, "0660"},      {48, 1, " "},          {49, 1, "0"},  {50, 3, "042"},
        {53, 1, " "},         {62, 3, "010"},
    };
    for (const Field &f : fields)
        EXPECT_EQ(p.substr(size_t(f.col), size_t(f.width)), f.text) << "column " << f.col;
}

TEST(DoorData, ReadsBackWhatWasWritten)
{
    DoorData in = sample();
    in.received = 4321;
    const std::string text = door_data_format(in);
    DoorData out{};
    EXPECT_EQ(door_data_parse(text.data(), text.size(), out), 25);
    const std::string again = door_data_format(out);
    EXPECT_EQ(again, text);
    EXPECT_EQ(out.received, 4321);
    EXPECT_EQ(out.method, 'H' - 32);
    EXPECT_EQ(out.n2, -3);
}

// A file cut short or damaged: the lines before the damage are taken, the
// rest keep what they held, and the packed line is not decoded.
TEST(DoorData, DamagedFilesStopAtTheDamage)
{
    const std::string good = door_data_format(sample());
    const std::vector<std::string> lines = lines_of(good);
    auto join = [](const std::vector<std::string> &v, size_t n) {
        std::string s;
        for (size_t i = 0; i < n && i < v.size(); i++)
            s += v[i] + "\r\n";
        return s;
    };
    std::vector<std::string> bad_number = lines;
    bad_number[9] = "many";
    std::vector<std::string> short_packed = lines;
    short_packed[24] = short_packed[24].substr(0, 22);
    struct Case {
        std::string text;
        int taken;
        int capture;     // line 11 as it comes out (99: untouched)
        long sent;       // packed field (5: untouched)
    } cases[] = {
        {"", 0, 99, 5},
        {join(lines, 3), 3, 99, 5},
        {join(bad_number, 25), 9, 99, 5},
        {join(lines, 24), 24, 12, 5},
        {join(short_packed, 25), 25, 12, 1234},
    };
    for (const Case &c : cases) {
        DoorData d{};
        d.capture_count = 99;
        d.sent = 5;
        d.option_t = 77;
        EXPECT_EQ(door_data_parse(c.text.data(), c.text.size(), d), c.taken);
        EXPECT_EQ(d.capture_count, c.capture) << c.taken;
        EXPECT_EQ(d.sent, c.sent) << c.taken;
        EXPECT_EQ(d.option_t, 77) << "the columns past a short packed line keep their values";
    }
}

TEST(DoorData, LongTextLinesAreCut)
{
    std::string text = std::string(300, 'A') + "\r\n";
    DoorData d{};
    EXPECT_EQ(door_data_parse(text.data(), text.size(), d), 1);
    EXPECT_EQ(strlen(d.command), size_t(DOOR_TEXT_MAX));
}

class DosutilTest : public CoreTest {};

// The door's file is written whole and readable only by its owner; read
// back in door mode it restores the values the terminal keeps.
TEST_F(DosutilTest, DoorFileRoundTrip)
{
    mkdir(host("home").c_str(), 0755);
    copy_bounded(zrpath_dir, "C:\\HOME", sizeof zrpath_dir);
    door_data = sample();
    ASSERT_EQ(door_data_write("C:\\HOME\\ZRDOOR.DAT"), 0);
    struct stat st;
    ASSERT_EQ(stat(host("home/ZRDOOR.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    door_data = DoorData{};
    door_upsince_n1 = 0;
    call_in_progress = false;
    door_data_readback();
    EXPECT_EQ(door_upsince_n1, 7);
    EXPECT_TRUE(call_in_progress);
    EXPECT_STREQ(door_data.command, "RZ -B");
    // A missing file leaves everything as it was.
    unlink(host("home/ZRDOOR.DAT").c_str());
    door_upsince_n1 = 55;
    door_data_readback();
    EXPECT_EQ(door_upsince_n1, 55);
}

// The shell and a command run with the port given back and taken back:
// the port is open again afterwards, the command ran, Esc runs nothing.
TEST_F(DosutilTest, CommandsRunAndTheTerminalComesBack)
{
    const std::string mark = host("ran");
    const std::string cmd = "echo yes > '" + mark + "'";
    EXPECT_EQ(spawn_command(cmd.c_str()), 0);
    std::ifstream f(mark);
    std::string got;
    f >> got;
    EXPECT_EQ(got, "yes");
    EXPECT_EQ(win_depth, 0);
    EXPECT_NE(rx_ring, nullptr);

    unlink(mark.c_str());
    push_key(0x01, 0x1B);   // Esc at the prompt
    execute_dos_command();
    EXPECT_NE(access(mark.c_str(), F_OK), 0);

    // A command processor that cannot run: -1 and the terminal is back.
    setenv("COMSPEC", "/nonexistent/shell", 1);
    EXPECT_EQ(spawn_command(""), -1);
    unsetenv("COMSPEC");
    EXPECT_EQ(win_depth, 0);
    EXPECT_NE(rx_ring, nullptr);
}

}  // namespace

namespace {

std::string file_text(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void put_file(const std::string &path, const std::string &text, mode_t mode)
{
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

// DOOR.EXE on first use: the zrdoor beside the terminal is copied into the
// home directory when none is there; the user's own is never replaced; with
// neither there is nothing to run and nothing is left behind.
TEST_F(DosutilTest, DoorProgramInstalledOnFirstUse)
{
    struct Case {
        const char *what;
        const char *home_door;   // null: none; its text otherwise
        mode_t home_mode;
        bool built;              // zrdoor beside the terminal
        int rc;
        const char *after;       // DOOR.EXE's text afterwards (null: none)
    } cases[] = {
        {"installed from beside", nullptr, 0, true, 0, "#!/bin/sh\nbuilt\n"},
        {"the user's own kept", "#!/bin/sh\nown\n", 0755, true, 0, "#!/bin/sh\nown\n"},
        {"the user's own, not runnable, kept", "own\n", 0644, true, -1, "own\n"},
        {"none anywhere", nullptr, 0, false, -1, nullptr},
    };
    for (const Case &c : cases) {
        const std::string home = host("dhome"), beside = host("dbin"), door = home + "/DOOR.EXE";
        mkdir(home.c_str(), 0755);
        mkdir(beside.c_str(), 0755);
        unlink(door.c_str());
        unlink((beside + "/zrdoor").c_str());
        if (c.home_door)
            put_file(door, c.home_door, c.home_mode);
        if (c.built)
            put_file(beside + "/zrdoor", "#!/bin/sh\nbuilt\n", 0755);
        EXPECT_EQ(door_program_ready(door.c_str(), beside.c_str()), c.rc) << c.what;
        if (c.after) {
            EXPECT_EQ(file_text(door), c.after) << c.what;
            if (c.rc == 0) {
                EXPECT_EQ(access(door.c_str(), X_OK), 0) << c.what;
            }
        } else {
            EXPECT_NE(access(door.c_str(), F_OK), 0) << c.what;
        }
        EXPECT_NE(access((door + ".$$$").c_str(), F_OK), 0) << c.what << ": a temporary was left";
    }
}

// A child gets the far heap back: the transmit list is freed before it runs.
TEST_F(DosutilTest, TransmitListFreedAroundAChild)
{
    const size_t before = far_free_bytes();
    for (const char *n : {"one.txt", "two.txt"})
        std::ofstream(host(n)) << "x";
    long total = 0;
    ASSERT_EQ(build_transmit_list("*.TXT", &total), 2);
    ASSERT_LT(far_free_bytes(), before);
    EXPECT_EQ(spawn_command("true"), 0);
    EXPECT_EQ(transmit_list, nullptr);
    EXPECT_EQ(far_free_bytes(), before);
}

}  // namespace

namespace {

bool fd_open(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// The call a door kept: the terminal started again takes it up on its
// modem (carrier, the remote's bytes), and a description that does not
// fit is not taken up: its descriptor is closed unless it is another
// port's.
TEST_F(DosutilTest, HeldCallTakenUpOnlyWhenItFits)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const std::string fd = std::to_string(sv[0]);
    setenv("ZR_HELD_LINE", ("1 modem " + fd + " 0 0 0 9600 13 CONNECT 9600").c_str(), 1);
    ASSERT_EQ(line_configure(1, "modem"), 0);
    EXPECT_EQ(getenv("ZR_HELD_LINE"), nullptr) << "a child would see it";
    EXPECT_TRUE(com_carrier());
    ASSERT_EQ(write(sv[1], "still here", 10), 10);
    std::string got;
    for (int i = 0; i < 100 && got.size() < 10; i++) {
        line_wait_host(10);
        clk_sim_advance_ms(20);
        while (com_rx_count() > 0)
            got += char(com_take_byte());
    }
    EXPECT_EQ(got, "still here");
    close(sv[1]);
    line_configure(1, "none");

    const int file = open(host("plain").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(file, 3);
    struct Case {
        const char *what;
        std::string value;
        int fd;           // the descriptor it names
        bool closed;      // closed by the terminal afterwards
    };
    for (int round = 0; round < 4; round++) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        const std::string s = std::to_string(sv[0]);
        const Case cases[] = {
            {"the wrong kind", "1 tcp " + s + " 0 0 0 0 1 X", sv[0], true},
            {"not a socket", "1 modem " + std::to_string(file) + " 0 0 0 0 1 X", file, true},
            {"another port's", "2 modem " + s + " 0 0 0 0 1 X", sv[0], false},
            {"cut short", "1 modem " + s, sv[0], false},
        };
        const Case &c = cases[round];
        setenv("ZR_HELD_LINE", c.value.c_str(), 1);
        ASSERT_EQ(line_configure(1, "modem"), 0) << c.what;
        EXPECT_FALSE(com_carrier()) << c.what;
        EXPECT_EQ(fd_open(c.fd), !c.closed) << c.what;
        unsetenv("ZR_HELD_LINE");
        if (fd_open(sv[0]))
            close(sv[0]);
        close(sv[1]);
    }
    line_configure(1, "test");
}

}  // namespace
