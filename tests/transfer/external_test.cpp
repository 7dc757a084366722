// External protocols: the Zmodem auto-start, the batch-file run with its
// arguments, the move of received files (DUPS, hostile names) and the
// two-way log.
#include "core/core_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/common.h"
#include "modem/modem.h"
#include "config/doordata.h"
#include "platform/line.h"
#include "platform/relay.h"
#include "transfer/external.h"
#include "transfer/transfer.h"
#include "config/macros.h"
#include "platform/pckbd.h"
#include "serial/serial.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void spit(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

class ExternalTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        mkdir(host("home").c_str(), 0755);
        mkdir(host("down").c_str(), 0755);
        mkdir(host("up").c_str(), 0755);
        copy_bounded(zrpath_dir, "C:\\HOME", sizeof zrpath_dir);
        copy_bounded(settings.TP, "C:\\DOWN", sizeof settings.TP);
        copy_bounded(settings.UP, "C:\\UP", sizeof settings.UP);
        copy_bounded(settings.LO, "C:\\HOME", sizeof settings.LO);
        copy_bounded(settings.LG, "TRUE", sizeof settings.LG);
        for (auto &m : proto_menu)
            m.key = 0;
        proto_menu['M' - 'A' + 2].key = 'Z';   // E2, the default Zmodem row
    }

    // A batch file that writes its arguments one a line to ARGS in the home
    // directory, and, for a receive, a file into the current directory.
    void fake_batch(const char *name, const std::string &body)
    {
        spit(host("home/") + name,
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + host("home/ARGS") + "\n" + body,
             0755);
    }

    std::string log_text() { return slurp(host("home/ZR.LOG")); }
};

TEST_F(ExternalTest, AutoStartOnlyOnTheAnnouncement)
{
    struct Case {
        const char *history;
        int index;
        bool starts;
    } cases[] = {
        {"rz\r**", 5, true},
        {"rz\r*", 4, false},    // one '*' short
        {"rz\n**", 5, false},
        {"Rz\r**", 5, false},
        {"rz\r***", 6, false},  // compared from position 1
        {"", 0, false},         // a CAN on its own is swallowed
    };
    fake_batch("ZMRX.BAT", "echo got > zmodem.txt\n");
    std::string args;
    for (const Case &c : cases) {
        uint8_t h[16] = {};
        memcpy(h, c.history, strlen(c.history));
        unlink(host("home/ARGS").c_str());
        EXPECT_EQ(zmodem_autostart_check(h, c.index), c.starts ? 1 : 0) << c.history;
        EXPECT_EQ(exists(host("home/ARGS")), c.starts) << c.history;
        if (c.starts)
            args = slurp(host("home/ARGS"));
    }
    // The receive ran in the download directory's work directory and its
    // file was moved into the download directory; the work directory went.
    EXPECT_EQ(slurp(host("down/zmodem.txt")), "got\n");
    EXPECT_FALSE(exists(host("down/ZR$WORK$")));
    EXPECT_EQ(args, "1\n" + std::to_string(port_speed) + "\n");
}

TEST_F(ExternalTest, AutoStartNeedsAZmodemKey)
{
    proto_menu['M' - 'A' + 2].key = 0;
    fake_batch("ZMRX.BAT", "");
    uint8_t h[16] = {'r', 'z', '\r', '*', '*'};
    EXPECT_EQ(zmodem_autostart_check(h, 5), 0);
    EXPECT_FALSE(exists(host("home/ARGS")));
}

// Names with blanks, quotes, ';' and '$' reach the script as the user gave
// them, each one argument, found on disk whatever the case typed.
TEST_F(ExternalTest, SendPassesEveryNameAsOneArgument)
{
    fake_batch("ZMTX.BAT", "");
    spit(host("up/Report.txt"), "r");
    spit(host("up/a$(touch HACKED).bin"), "x");
    spit(host("up/b\"q.bin"), "y");
    set_directory("C:\\UP");
    run_external_protocol("TX", "REPORT.TXT *.bin", 'M' + 2);
    const std::string args = slurp(host("home/ARGS"));
    EXPECT_NE(args.find(host("up/Report.txt") + "\n"), std::string::npos) << args;
    EXPECT_NE(args.find("/a$(touch HACKED).bin\n"), std::string::npos) << args;
    EXPECT_NE(args.find("/b\"q.bin\n"), std::string::npos) << args;
    EXPECT_FALSE(exists(host("up/HACKED")));
    EXPECT_FALSE(exists(host("HACKED")));
}

TEST_F(ExternalTest, MissingBatchFileSaysSoAndReceivesNothing)
{
    set_directory("C:\\DOWN");
    run_external_protocol("RX", "*.*", 'M' + 2);
    EXPECT_FALSE(exists(host("down/ZR$WORK$")));
}

// The alarm that ends a run shows no prompt: a key that comes meanwhile
// (here from a macro: keys typed while the program ran are its own) stops
// it and still reaches the terminal; after a built-in transfer the key that
// closes " Strike any key..." does too, Esc only closes it.
TEST_F(ExternalTest, TheKeyThatEndsTheClosingAlarmIsNotLost)
{
    fake_batch("ZMRX.BAT", "echo got > zmodem.txt\n");
    set_directory("C:\\DOWN");
    macro_start_text("f");   // the board's next command
    run_external_protocol("RX", "*.*", 'M' + 2);
    char key[4] = {};
    kbd_poll(key);
    EXPECT_STREQ(key, "f");

    line_test_set_modem_status(1, true, true, true, false);
    clk_sim_advance_ms(50);
    com_carrier();
    const struct {
        uint16_t bios;
        const char *next;
    } cases[] = {{0x1C0D, "\r"}, {0x5100, "\x1b\x51"}, {0x011B, ""}};
    for (const auto &c : cases) {
        pckbd_push(c.bios);
        after_transfer_pause();
        char k[4] = {'?', '?', '?', '?'};
        kbd_poll(k);
        EXPECT_STREQ(k, c.next) << std::hex << c.bios;
    }
}

// A clash goes to DUPS with the DUPLICATE line; a second clash there gets
// the next free name; a name that tries to climb out stays inside.
TEST_F(ExternalTest, ReceivedFilesMoveIntoPlace)
{
    spit(host("down/same.zip"), "old");
    mkdir(host("down/DUPS").c_str(), 0755);
    spit(host("down/DUPS/twice.zip"), "older");
    spit(host("down/twice.zip"), "old2");
    fake_batch("ZMRX.BAT",
               "echo new > same.zip\necho new2 > twice.zip\necho fresh > fresh.txt\n"
               "echo bad > '..\\..\\evil.txt'\n");
    set_directory("C:\\DOWN");
    run_external_protocol("RX", "*.*", 'M' + 2);
    EXPECT_EQ(slurp(host("down/same.zip")), "old");
    EXPECT_EQ(slurp(host("down/DUPS/same.zip")), "new\n");
    EXPECT_EQ(slurp(host("down/DUPS/twice.zip")), "older");
    EXPECT_EQ(slurp(host("down/DUPS/twice.zip.1")), "new2\n");
    EXPECT_EQ(slurp(host("down/fresh.txt")), "fresh\n");
    EXPECT_EQ(slurp(host("down/.._.._evil.txt")), "bad\n");
    EXPECT_FALSE(exists(host("evil.txt")));
    EXPECT_NE(terminal_text().find("DUPLICATE: same.zip"), std::string::npos) << terminal_text();
    EXPECT_FALSE(exists(host("down/ZR$WORK$")));
    const std::string log = log_text();
    EXPECT_NE(log.find("ZMODEM RX: 4 FILES"), std::string::npos) << log;
    EXPECT_NE(log.find("same.zip"), std::string::npos) << log;
    EXPECT_NE(log.find("  DUP"), std::string::npos) << log;
}

// Two-way: TWOWAY.BBS as the program gets it, and the log its first line
// names read back; an empty, a huge or a dangling first line logs nothing.
TEST_F(ExternalTest, TwoWayRunsReadTheirLog)
{
    settings.ext[4] = ExternalProtocolRow{'I', 'Y', 'Y', 'N', {'B', 'I'}, 0, "BiModem"};
    spit(host("home/BI.LOG"),
         " 12:00:00  R12345 C:\\DOWN\\ZR$WORK$\\GOT.ZIP                    x\n"
         " 12:00:01  S  777 C:\\UP\\SENT.TXT                                x\n"
         " short line R 99\n"
         " 12:00:02  R    0 C:\\DOWN\\ZERO.ZIP                              x\n");
    struct Case {
        std::string first_line;
        bool logs;
    } cases[] = {
        {"L C:\\HOME\\BI.LOG", true},
        {"", false},
        {std::string(500, 'L'), false},
        {"L C:\\HOME\\MISSING.LOG", false},
    };
    for (const Case &c : cases) {
        unlink(host("home/ZR.LOG").c_str());
        fake_batch("BITX.BAT", "cp TWOWAY.BBS " + host("home/TWOWAY.COPY") + "\nprintf '%s\\r\\n' '" +
                                     c.first_line + "' > TWOWAY.BBS\n");
        set_directory("C:\\");
        run_external_protocol("TX", "", 'M' + 4);
        EXPECT_EQ(slurp(host("home/TWOWAY.COPY")), "TERM\r\nC:\\UP\r\nC:\\DOWN\r\nC:\\DOWN\\ZR$WORK$\r\n");
        EXPECT_FALSE(exists(host("down/ZR$WORK$")));
        const std::string log = log_text();
        EXPECT_EQ(log.find("RX: GOT.ZIP") != std::string::npos, c.logs) << c.first_line.substr(0, 40) << log;
        EXPECT_EQ(log.find("TX: SENT.TXT") != std::string::npos, c.logs) << log;
        EXPECT_EQ(log.find("ZERO.ZIP"), std::string::npos) << log;
        if (c.logs) {
            EXPECT_NE(log.find(": 2 FILES  13122 BYTES"), std::string::npos) << log;
        }
    }
}

// The board's text that follows a transfer (its "Transfer complete." and
// its prompt) reaches the relay while the protocol program is ending; what
// the program did not read is the terminal's again.
TEST_F(ExternalTest, WhatTheChildLeftUnreadComesBackToTheTerminal)
{
    const int fd = relay_begin(1);
    ASSERT_GE(fd, 0);
    const std::string board = "\r\nTransfer complete.\r\nCommand: ";
    line_test_inject(1, board.data(), board.size());
    clk_sim_advance_ms(300);   // arrived, and handed to the child's socket
    relay_end(1);              // the child ended without reading it
    clk_sim_advance_ms(300);
    std::string got;
    while (com_rx_count() > 0)
        got += char(com_take_byte());
    EXPECT_EQ(got, board);
}

// The rate line ends its line: the board's next text starts at column 1,
// not under the end of "ZMODEM RX: 6 cps.".
TEST_F(ExternalTest, TheRateLineLeavesTheCursorAtTheLeftEdge)
{
    fake_batch("ZMRX.BAT", "echo got > got.txt\n");
    set_directory("C:\\DOWN");
    term_put('>');
    run_external_protocol("RX", "*.*", 'M' + 2);
    int col = 0, row = 0;
    get_cursor(&col, &row);
    EXPECT_EQ(col, 1) << terminal_text();
    EXPECT_NE(terminal_text().find("ZMODEM RX: "), std::string::npos) << terminal_text();
}

// The rate of a receive comes from the run's own duration: 40000 bytes in
// 30 seconds at 19200 bit/s is a real transfer, shown and logged.
TEST_F(ExternalTest, AReceiveIsRatedOnTheTimeItTook)
{
    connect_speed = 19200;
    copy_bounded(ext_run_label, "ZMODEM RX: ", sizeof ext_run_label);
    copy_bounded(ext_run_dir, "C:\\DOWN", sizeof ext_run_dir);
    copy_bounded(ext_start_text, time_text(), sizeof ext_start_text);
    mkdir(host("down/ZR$WORK$").c_str(), 0755);
    spit(host("down/ZR$WORK$/big.bin"), std::string(40000, 'x'));
    set_directory("C:\\DOWN\\ZR$WORK$");
    clk_sim_advance_ms(30000);
    external_post_process(1);
    EXPECT_EQ(slurp(host("down/big.bin")).size(), 40000u);
    EXPECT_NE(terminal_text().find("ZMODEM RX: 1333 cps."), std::string::npos) << terminal_text();
    EXPECT_NE(log_text().find("ZMODEM RX: 1 FILES  40000 BYTES  0:00.30 TIME  1333 CPS"), std::string::npos)
        << log_text();
}

TEST_F(ExternalTest, BatchFilesInstalledOnlyWhenMissing)
{
    spit(host("home/ZMRX.BAT"), "#!/bin/sh\n# mine\n", 0755);
    external_install_batch_files();
    EXPECT_EQ(slurp(host("home/ZMRX.BAT")), "#!/bin/sh\n# mine\n");
    for (const char *name : {"ZMTX.BAT", "KRRX.BAT", "KRTX.BAT", "YGRX.BAT", "YGTX.BAT", "JMRX.BAT", "BITX.BAT"}) {
        const std::string text = slurp(host("home/") + name);
        EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0u) << name;
        EXPECT_EQ(access(host("home/").append(name).c_str(), X_OK), 0) << name;
    }
    EXPECT_NE(slurp(host("home/ZMTX.BAT")).find("exec sz --binary \"$@\""), std::string::npos);
    EXPECT_NE(slurp(host("home/JMRX.BAT")).find("exit 1"), std::string::npos);
}

}  // namespace

namespace {

// An overlay row while overlays are disabled (the default) runs as an
// ordinary child; CIS B gets its fixed command line and no work directory.
TEST_F(ExternalTest, OverlayRowsAndCisBRunAsChildren)
{
    ASSERT_TRUE(door_v_overlay);
    settings.ext[5] = ExternalProtocolRow{'O', 'Y', 'N', 'Y', {'O', 'V'}, 0, "Overlaid"};
    fake_batch("OVRX.BAT", "echo o > ov.txt\n");
    set_directory("C:\\DOWN");
    run_external_protocol("RX", "*.*", 'M' + 5);
    EXPECT_EQ(slurp(host("down/ov.txt")), "o\n");

    unlink(host("home/ARGS").c_str());
    fake_batch("CISB.COM", "");
    run_cis_b("RX", "ANY.ZIP");
    EXPECT_EQ(slurp(host("home/ARGS")), "PORT\n1\nSPEED\n" + std::to_string(port_speed) + "\n");
    EXPECT_FALSE(exists(host("down/ZR$WORK$")));
    unlink(host("home/ARGS").c_str());
    run_cis_b("RX", "");   // no name: nothing runs
    EXPECT_FALSE(exists(host("home/ARGS")));
}

// The terminal started again after an external hand-over finishes the
// receive: the files in the work directory go into place.
TEST_F(ExternalTest, DoorReturnFinishesTheReceive)
{
    mkdir(host("down/ZR$WORK$").c_str(), 0755);
    spit(host("down/ZR$WORK$/came.zip"), "door");
    DoorData d{};
    copy_bounded(d.run_label, "ZMODEM RX: ", sizeof d.run_label);
    copy_bounded(d.ext_dir, "C:\\DOWN", sizeof d.ext_dir);
    copy_bounded(d.return_dir, "C:\\UP", sizeof d.return_dir);
    ASSERT_NE(door_return_hook, nullptr);
    door_return_hook(d, 4);
    EXPECT_EQ(slurp(host("down/came.zip")), "door");
    EXPECT_FALSE(exists(host("down/ZR$WORK$")));
    char cwd[80];
    ASSERT_EQ(dos_getcwd(dos_get_drive(), cwd, sizeof cwd), 0);
    EXPECT_STRCASEEQ(cwd, "\\UP");
    EXPECT_NE(log_text().find("came.zip"), std::string::npos) << log_text();
}

}  // namespace

namespace {

// An outside program that fails or is stopped by Esc or Ctrl-X (ended by
// its PID: the script waits far longer than the test) says so instead of a
// rate, and the call log keeps the same line.
TEST_F(ExternalTest, AFailedOrStoppedRunReportsItself)
{
    struct Case {
        const char *what;
        const char *body;
        uint8_t scan, ascii;    // a key waiting when the run starts (0: none)
        const char *shown;      // after the label
        const char *logged;     // null: no failure line
    } cases[] = {
        {"finished", "echo ok > ok.txt\n", 0, 0, " cps.", nullptr},
        {"failed", "exit 3\n", 0, 0, "failed (exit code 3).", "ZMODEM RX: FAILED (EXIT CODE 3)"},
        {"Esc", "exec sleep 60\n", 0x01, 0x1B, "aborted from the keyboard.", "ZMODEM RX: ABORTED FROM THE KEYBOARD"},
        {"Ctrl-X", "exec sleep 60\n", 0x2D, 0x18, "aborted from the keyboard.", "ZMODEM RX: ABORTED FROM THE KEYBOARD"},
        {"other keys do not stop it", "sleep 0.3; echo ok > ok.txt\n", 0x1E, 'a', " cps.", nullptr},
    };
    for (const Case &c : cases) {
        unlink(host("home/ZR.LOG").c_str());
        con_clrscr();
        fake_batch("ZMRX.BAT", c.body);
        if (c.scan)
            push_key(c.scan, c.ascii);
        set_directory("C:\\DOWN");
        run_external_protocol("RX", "*.*", 'M' + 2);
        const std::string screen = terminal_text();
        EXPECT_NE(screen.find(std::string("ZMODEM RX: ") + (c.shown[0] == ' ' ? "" : c.shown)), std::string::npos)
            << c.what << screen;
        EXPECT_EQ(screen.find(" cps.") != std::string::npos, c.shown[0] == ' ') << c.what << screen;
        const std::string log = log_text();
        if (c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << log;
        } else {
            EXPECT_EQ(log.find("FAILED"), std::string::npos) << c.what << log;
        }
        EXPECT_FALSE(exists(host("down/ZR$WORK$"))) << c.what;
        while (kbd_bios_peek())
            kbd_bios_read();
    }
}

}  // namespace
