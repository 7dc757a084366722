// Start-up, the main loop's pieces, the idle tick, the exit files, the LAN
// status file and the critical-error handler.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/common.h"
#include "core_fixture.h"

namespace {

// Exercises the program around the key handler: arguments and home directory, exit files, the LAN
// status file, the receive loop, injected start-up keys, the idle tick and critical errors. Files
// are often made or read back through the host's own file system, so their bytes are checked
// without the DOS layer. Time is the simulated clock, which moves when a test advances it or the
// idle tick sleeps. Wherever the program would wait for a key, the test queues the answer first.
// The abort case runs in a child process because it ends the program.
bool host_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string host_read(const std::string &path)
{
    // Binary mode keeps CR LF as written. A missing file reads as an empty string, so tests that
    // care about existence use host_exists().
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void host_write(const std::string &path, const std::string &data)
{
    std::ofstream f(path, std::ios::binary);
    f << data;
}

}  // namespace

// --- Command line and home directory ---------------------------------------

TEST_F(CoreTest, ArgumentTableKeepsAtMostForty)
{
    // Static because the table keeps the pointers themselves, as the check on entry 39 shows; the
    // words must outlive this test.
    static char words[41][8];
    char *argv[41];
    for (int i = 0; i < 41; i++) {
        snprintf(words[i], sizeof words[i], "a%d", i);
        argv[i] = words[i];
    }
    // One more than fits: entries 0 to 39 are kept and "a40" is dropped.
    keep_args(41, argv);
    EXPECT_EQ(arg_count, 40);
    EXPECT_EQ(arg_table[39], argv[39]);

    // A second, shorter call must replace the first list, not add to it.
    keep_args(3, argv);
    EXPECT_EQ(arg_count, 3);
    EXPECT_STREQ(arg_table[2], "a2");
}

TEST_F(CoreTest, ZrpathThatExistsBecomesHomeAndCurrentDirectoryStays)
{
    ASSERT_EQ(dos_mkdir("C:\\ZRHOME"), 0);
    ASSERT_EQ(env_put("ZRPATH=C:\\ZRHOME"), 0);
    char before[64];
    // Drive numbers start at 1 for A:, so 3 is C:.
    dos_getcwd(3, before, sizeof before);

    home_dir_setup();

    // rfind() with position 0 is a test for a prefix, so a trailing backslash on the stored
    // directory would also pass.
    EXPECT_EQ(std::string(zrpath_dir).rfind("C:\\ZRHOME", 0), 0u) << zrpath_dir;
    EXPECT_STREQ(working_dir, zrpath_dir);
    char after[64];
    dos_getcwd(3, after, sizeof after);
    EXPECT_STREQ(after, before);
    EXPECT_EQ(pckbd_peek(), 0);
}

TEST_F(CoreTest, ZrpathLongerThanThePathFieldsGetsADriveOfItsOwn)
{
    // 20 components of 9 characters: far longer than the 61 of the fields.
    std::string path = "C:";
    // Each turn adds a backslash and 9 characters, so the path ends at 2 + 20 * 10 = 202
    // characters. It is created level by level, since a directory needs its parent first.
    for (int i = 0; i < 20; i++) {
        path += "\\LONGNAME" + std::to_string(i % 10);
        ASSERT_EQ(dos_mkdir(path.c_str()), 0) << path;
    }
    ASSERT_EQ(env_put(("ZRPATH=" + path).c_str()), 0);
    // A marker in the deepest directory. Finding it later through the home path proves that the
    // new drive letter leads to this very directory.
    const int h = dos_create((path + "\\MARK.TXT").c_str(), 0);
    ASSERT_GE(h, 0);
    dos_close(h);
    char before[64];
    dos_getcwd(3, before, sizeof before);

    home_dir_setup();

    EXPECT_STREQ(zrpath_dir, "H:");
    EXPECT_EQ(pckbd_peek(), 0);
    EXPECT_EQ(screen_text().find("INVALID"), std::string::npos) << screen_text();
    char file[80];
    // The 80-byte buffer is enough because the home is now the two characters "H:" and not the
    // 202-character path.
    home_path(file, "MARK.TXT");
    EXPECT_EQ(file_exists(file), 1) << file;
    char after[64];
    dos_getcwd(3, after, sizeof after);
    EXPECT_STREQ(after, before);
    // Takes the mapping away again so that it does not outlast the test.
    dos_map_drive('H', nullptr);
}

TEST_F(CoreTest, ZrpathMissingFallsBackToCurrentDirectoryAfterAKey)
{
    ASSERT_EQ(dos_mkdir("C:\\WORK"), 0);
    // Moves away from the root, so the fallback to the current directory can be told from a
    // default of C:\.
    ASSERT_EQ(dos_chdir("C:\\WORK"), 0);
    ASSERT_EQ(env_put("ZRPATH=C:\\NOWHERE"), 0);
    // Queued beforehand because the error message waits for a key inside home_dir_setup().
    push_key(0x39, ' ');

    home_dir_setup();

    EXPECT_STREQ(zrpath_dir, "C:\\WORK");
    EXPECT_STREQ(working_dir, "C:\\WORK");
    EXPECT_EQ(pckbd_peek(), 0) << "the key that ends the message is consumed";
    char cwd[64];
    dos_getcwd(3, cwd, sizeof cwd);
    // dos_getcwd() gives the path without its drive, unlike the two fields above, which carry
    // "C:".
    EXPECT_STREQ(cwd, "\\WORK");
    // The two bells of the message.
    int tones = 0;
    // Events with a frequency of zero are not tones and are left out of the count.
    for (size_t i = 0; i < spk_event_count(); i++)
        tones += spk_events()[i].hz != 0;
    EXPECT_EQ(tones, 2);
}

TEST_F(CoreTest, ZrpathMessageText)
{
    zrpath_invalid_message("C:\\NOWHERE");
    EXPECT_NE(screen_text().find("ERROR: ZRPATH=C:\\NOWHERE is INVALID"), std::string::npos)
        << screen_text();
}

TEST_F(CoreTest, ZrpathUnsetLeavesHomeEmpty)
{
    ASSERT_EQ(env_put("ZRPATH="), 0);
    home_dir_setup();
    EXPECT_STREQ(zrpath_dir, "");
    EXPECT_STREQ(working_dir, "");
}

// --- UPSINCE.BBS ------------------------------------------------------------

struct UpsinceCase {
    const char *door_value;
    int code;
    bool existed;
    const char *expect;    // null: no file
};

class UpsinceTest : public CoreTest, public ::testing::WithParamInterface<UpsinceCase> {};

// The door value decides whether the file is touched at all, and the exit code whether it is
// written or removed.
TEST_P(UpsinceTest, WrittenOnlyForDoorValueAndCode255)
{
    const UpsinceCase &c = GetParam();
    ASSERT_EQ(dos_mkdir("C:\\HOME"), 0);
    // Set directly, with its closing backslash, so the test does not depend on home_dir_setup().
    strcpy(zrpath_dir, "C:\\HOME\\");
    if (c.existed)
        host_write(host("HOME/UPSINCE.BBS"), "old\r\n");
    strcpy(door_upsince_text, c.door_value);
    door_upsince_n1 = 12;
    // Negative, to show that the number is written with its sign.
    door_upsince_n2 = -3;
    exit_code = c.code;

    exit_files();

    if (c.expect) {
        EXPECT_EQ(host_read(host("HOME/UPSINCE.BBS")), c.expect);
    } else {
        EXPECT_FALSE(host_exists(host("HOME/UPSINCE.BBS")));
    }
}

// With a door value, code 255 replaces the old content completely, while 0 and 254 delete the
// file. With an empty door value an existing file keeps its "old" line, even at 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpsinceTest,
    ::testing::Values(UpsinceCase{"JOHN SMITH", 255, false, "JOHN SMITH\r\n12\r\n-3\r\n"},
                      UpsinceCase{"JOHN SMITH", 255, true, "JOHN SMITH\r\n12\r\n-3\r\n"},
                      UpsinceCase{"JOHN SMITH", 0, true, nullptr},
                      UpsinceCase{"JOHN SMITH", 254, true, nullptr},
                      UpsinceCase{"", 255, true, "old\r\n"},
                      UpsinceCase{"", 0, false, nullptr}));

// --- LAN status file -------------------------------------------------------

class LanTest : public CoreTest {
protected:
    void SetUp() override
    {
        // Must come first: the base set-up loads the default settings and would overwrite the LAN
        // values below.
        CoreTest::SetUp();
        ASSERT_EQ(dos_mkdir("C:\\LAN"), 0);
        strcpy(settings.LR, "C:\\LAN\\");
        strcpy(settings.LD, "FRONT DESK");
        // Selects the record: number 4, counted from zero, starts at byte 4 * 320 = 1280.
        settings.LN = 4;
    }
    std::string file() { return host_read(host("LAN/PID_FILE.BBS")); }
    // Reads up to the first NUL, so whatever lies behind a text in its field is not compared.
    static std::string field(const std::string &rec, size_t off) { return std::string(rec.c_str() + off); }
};

TEST_F(LanTest, EmptyLanPathTouchesNothing)
{
    settings.LR[0] = 0;
    lan_status(2, "CALLER ONLINE");
    lan_status(0, "INACTIVE");
    lan_status_close();
    DosFind f;
    // A non-zero result means nothing was found. Hidden and system files are included in the
    // search, so a file with those attributes would not go unnoticed.
    EXPECT_NE(dos_findfirst("C:\\LAN\\*.*", DOS_A_HIDDEN | DOS_A_SYSTEM, &f), 0);
    // With an empty path the file could have landed in the root directory, so that is searched
    // too.
    EXPECT_NE(dos_findfirst("C:\\*.BBS", DOS_A_HIDDEN | DOS_A_SYSTEM, &f), 0);
}

TEST_F(LanTest, InactiveAndTerminalModeNeverCreateTheFile)
{
    // Codes 0 and 3 update a file that exists but do not create one; code 2 does, as the next test
    // shows.
    for (int code : {0, 3}) {
        lan_status(code, code ? "TERMINAL MODE" : "INACTIVE");
        lan_status_close();
        EXPECT_FALSE(host_exists(host("LAN/PID_FILE.BBS"))) << code;
    }
}

TEST_F(LanTest, NewFileHasTenRecordsAndTheRecordLayout)
{
    strcpy(door_dest_copy, "SOME BBS");
    strcpy(door_text12, "TWELVE");
    strcpy(door_return_dir, "C:\\BACK");
    lan_status(2, "CALLER ONLINE");
    lan_status_close();

    std::string f = file();
    // Ten records of 320 bytes, although only one of them was filled in.
    ASSERT_EQ(f.size(), 3200u);
    std::string rec = f.substr(4 * 320, 320);
    EXPECT_EQ(static_cast<uint8_t>(rec[0]), 2);
    EXPECT_EQ(static_cast<uint8_t>(rec[1]), 0);
    EXPECT_EQ(field(rec, 2), "FRONT DESK");
    EXPECT_EQ(field(rec, 22), "ZR Volta");
    EXPECT_EQ(field(rec, 36), "CALLER ONLINE");
    EXPECT_EQ(field(rec, 68), "SOME BBS");
    EXPECT_EQ(field(rec, 100), "TWELVE");
    EXPECT_EQ(field(rec, 164), "C:\\BACK");
    // Every other record is still zero.
    EXPECT_EQ(f.substr(0, 4 * 320), std::string(4 * 320, '\0'));
    EXPECT_EQ(f.substr(5 * 320), std::string(5 * 320, '\0'));
}

TEST_F(LanTest, UpdateKeepsBytesNotWrittenAndOtherRecords)
{
    // The filler 0xAA differs from both NUL and the texts, so every byte the update leaves alone
    // can be recognised.
    host_write(host("LAN/PID_FILE.BBS"), std::string(3200, '\xAA'));
    lan_status(3, "TERMINAL MODE");
    lan_status(0, "INACTIVE");     // the file stays open between the two
    lan_status_close();

    std::string f = file();
    ASSERT_EQ(f.size(), 3200u);
    std::string rec = f.substr(4 * 320, 320);
    EXPECT_EQ(rec[0], 0);
    EXPECT_EQ(rec[1], 0);
    EXPECT_EQ(field(rec, 36), "INACTIVE");
    // "TERMINAL MODE" was longer: its tail after the new NUL stays.
    EXPECT_EQ(field(rec, 36 + 9), "MODE");
    // "TERMINAL MODE" has 13 characters and its NUL at offset 13, so offset 14 is the first byte
    // of the field that neither call wrote.
    EXPECT_EQ(static_cast<uint8_t>(rec[36 + 14]), 0xAA);
    EXPECT_EQ(static_cast<uint8_t>(rec[2 + 11]), 0xAA);   // after "FRONT DESK" and its NUL
    EXPECT_EQ(f.substr(0, 4 * 320), std::string(4 * 320, '\xAA'));
    EXPECT_EQ(f.substr(5 * 320), std::string(5 * 320, '\xAA'));
}

// --- Main loop pieces ------------------------------------------------------

TEST_F(CoreTest, ReceiveBurstKeepsTheHistoryAndHidesCan)
{
    rx_history_index = 0;
    // The hex escape ends at 'r' because that is not a hex digit; a digit or a letter from a to f
    // in its place would become part of it.
    const char text[] = "ab\x18r12";
    line_test_inject(1, text, sizeof text - 1);
    clk_sim_advance_ms(200);

    // The count is of characters taken from the line, so the CAN is included although it is not
    // shown.
    EXPECT_EQ(term_receive_burst(), 6);
    // 'r' restarts the history; CAN is neither kept nor shown.
    EXPECT_EQ(rx_history_index, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rx_history), 3), "r12");
    EXPECT_EQ(row_text(1).substr(0, 6), "abr12 ");
}

TEST_F(CoreTest, ReceiveBurstWrapsTheHistoryAndStopsAtAThousand)
{
    rx_history_index = 0;
    std::string data(1500, 'x');
    // The leading 'r' restarts the 16-place history, so from here the index is the number of
    // characters modulo 16: 1000 gives 8 and 1500 gives 12.
    data[0] = 'r';
    line_test_inject(1, data.data(), data.size());
    // Time enough for all 1500 characters to arrive, so the first call stops at its own limit and
    // not for lack of data.
    clk_sim_advance_ms(20000);

    EXPECT_EQ(term_receive_burst(), 1000);
    EXPECT_EQ(rx_history_index, 1000 % 16);
    EXPECT_EQ(term_receive_burst(), 500);
    EXPECT_EQ(rx_history_index, 1500 % 16);
    EXPECT_EQ(term_receive_burst(), 0);
}

TEST_F(CoreTest, StartupInjectionsComeOneAtATimeInOrder)
{
    startup_pending = 1;
    capture_at_start = true;
    strcpy(startup_script, "LOGON");
    strcpy(settings.SP, "C:\\");
    // The script must exist under the SP directory, here the root of C:, for the second read below
    // to start it.
    if (FILE *f = fopen(host("LOGON.SCR").c_str(), "w")) {
        fputs("QUIT\n", f);
        fclose(f);
    }
    open_dir_at_start = 1;
    char key[4];

    // Capture comes first: scan 0x2E is Alt-C. The later ones are 0x20, Alt-D for the phone
    // directory, and 0x7A, Alt-3 for a script.
    read_command_key(key);
    EXPECT_EQ(std::string(key), std::string("\x1B\x2E"));
    read_command_key(key);    // the script starts; it also cancels the directory
    EXPECT_STREQ(startup_script, "");
    EXPECT_EQ(open_dir_at_start, 0);
    EXPECT_EQ(startup_pending, 1);
    // With nothing left to inject, the read returns an empty key and ends the start-up phase.
    read_command_key(key);
    EXPECT_EQ(key[0], 0);
    EXPECT_EQ(startup_pending, 0);

    startup_pending = 1;
    open_dir_at_start = 1;
    read_command_key(key);
    EXPECT_EQ(std::string(key), std::string("\x1B\x20"));
    after_dial_script = true;
    read_command_key(key);
    EXPECT_EQ(std::string(key), std::string("\x1B\x7A"));
    read_command_key(key);
    EXPECT_EQ(std::string(key), std::string("\x1B\x7A")) << "until the script command takes it";
    // Cleared by hand here, since the script command that would do it is not run.
    after_dial_script = false;
    read_command_key(key);
    EXPECT_EQ(startup_pending, 0);

    // A key typed while the program came up is not lost to an injection.
    startup_pending = 1;
    open_dir_at_start = 1;
    pckbd_push(0x2300);   // Alt-H
    // The injected key goes first and the typed Alt-H stays queued for the following read.
    read_command_key(key);
    EXPECT_EQ(std::string(key), std::string("\x1B\x20"));
    read_command_key(key);
    EXPECT_EQ(std::string(key), std::string("\x1B\x23"));
}

// --- Idle tick --------------------------------------------------------------

struct CarrierCase {
    const char *fc;
    bool ends_call;
};

class CarrierDropTest : public CoreTest, public ::testing::WithParamInterface<CarrierCase> {};

TEST_P(CarrierDropTest, DropEndsTheCallUnlessCarrierIsForced)
{
    strcpy(settings.FC, GetParam().fc);
    line_test_set_modem_status(1, true, true, true, false);
    clk_sim_advance_ms(10);
    // The drop is found by comparing with the previous tick, so one tick must see the carrier
    // before it is taken away.
    idle_tick(1);
    EXPECT_EQ(carrier_at_last_tick, 1);
    log_connect("SOME BBS");
    // Recording starts again here so that the check at the end concerns the sound of the drop.
    spk_record(true);

    line_test_set_modem_status(1, false, true, true, false);
    clk_sim_advance_ms(10);
    idle_tick(1);

    EXPECT_EQ(carrier_at_last_tick, 0);
    EXPECT_EQ(call_in_progress, !GetParam().ends_call);
    // A sound is expected exactly when the call ends; with carrier forced the drop passes
    // silently.
    EXPECT_EQ(spk_event_count() > 0, GetParam().ends_call);
}

INSTANTIATE_TEST_SUITE_P(Cases, CarrierDropTest,
                         ::testing::Values(CarrierCase{"FALSE", true}, CarrierCase{"TRUE", false}));

TEST_F(CoreTest, IdleTicksSleepWithAGrowingBound)
{
    plat_idle(0);    // nothing left over from the set-up wakes the first sleep
    idle_tick(1);
    uint64_t t = clk_mono_ms();
    for (int i = 0; i < 8; i++)
        idle_tick(0);
    EXPECT_EQ(clk_mono_ms(), t) << "a handful of idle ticks run at once";

    std::vector<uint64_t> steps;
    for (int i = 0; i < 14; i++) {
        uint64_t before = clk_mono_ms();
        idle_tick(0);
        steps.push_back(clk_mono_ms() - before);
    }
    // From the ninth idle tick in a row the sleep starts at 8 ms and doubles; after 256 it would
    // be 512, but 500 is the ceiling.
    EXPECT_EQ(steps, (std::vector<uint64_t>{8, 16, 32, 64, 128, 256, 500, 500, 500, 500, 500, 500, 500, 500}));

    // Any activity drops the bound at once.
    idle_tick(1);
    t = clk_mono_ms();
    for (int i = 0; i < 8; i++)
        idle_tick(0);
    EXPECT_EQ(clk_mono_ms(), t);
    // The eight free ticks are used up again, so the ninth sleeps the first step of 8 ms.
    idle_tick(0);
    EXPECT_EQ(clk_mono_ms(), t + 8);
}

TEST_F(CoreTest, SleptTimeCountsTowardTheStatusRefresh)
{
    idle_tick(1);
    refresh_counter = 0;
    uint64_t start = clk_mono_ms();
    int resets = 0, last = 0;
    // The loop ends because idle_tick() itself moves the simulated clock once it begins to sleep.
    while (clk_mono_ms() - start < 5000) {
        idle_tick(0);
        // The counter otherwise climbs, so a value below the last one means a refresh has reset
        // it.
        if (refresh_counter < last)
            resets++;
        last = refresh_counter;
    }
    // About one forced refresh a second of idle time.
    EXPECT_GE(resets, 3);
    EXPECT_LE(resets, 5);
}

// --- Critical errors --------------------------------------------------------

TEST_F(CoreTest, SameCriticalErrorFiveTimesAsksAfterTheFifth)
{
    DevHeader disk = {0, {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}};
    // The parts make 0x0702: bit 8 marks a write, bits 9 and 10 hold the area (3, data) and the
    // low byte is the drive counted from A: as 0.
    const int errval = 0x0100 | 3 << 9 | 2;     // write, data area, drive C
    for (int i = 1; i <= 4; i++)
        EXPECT_EQ(crit_error_handler(errval, 0x0A, &disk), 'R');
    EXPECT_EQ(screen_text().find("Retry or Abort"), std::string::npos);

    // The 'x' is not an answer, so the question goes on to the 'r'. Both are echoed, which gives
    // the "xr" looked for below.
    push_key(0x2D, 'x');
    push_key(0x13, 'r');
    EXPECT_EQ(crit_error_handler(errval, 0x0A, &disk), 'R');

    std::string s = screen_text();
    for (int i = 1; i <= 5; i++) {
        std::string msg = "Critical Error #" + std::to_string(i) +
                          ", WRITE ERROR on drive C: in the data area of the disk.";
        EXPECT_NE(s.find(msg), std::string::npos) << msg << "\n" << s;
    }
    EXPECT_NE(s.find("Retry or Abort Operation? (R/A) xr"), std::string::npos) << s;
    // Clears the old messages; otherwise the first "Critical Error #1" would still be there to
    // satisfy the last check.
    terminal_screen_setup();
    EXPECT_EQ(crit_error_handler(errval, 0x0A, &disk), 'R') << "the count starts again";
    EXPECT_NE(screen_text().find("Critical Error #1, "), std::string::npos);
}

TEST_F(CoreTest, CriticalErrorCountRestartsOnAnotherErrorOrAnIdleTick)
{
    DevHeader disk = {0, {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}};
    struct Step {
        int errval, code;
        bool tick_before;
        int expect_count;
    };
    // A repeat of the same pair counts up to 2. A new code, an idle tick or a new errval each
    // bring it back to 1. No step gets to 5, so no key has to be queued.
    const Step steps[] = {
        {0x0000, 2, false, 1}, {0x0000, 2, false, 2}, {0x0000, 3, false, 1},
        {0x0000, 3, false, 2}, {0x0000, 3, true, 1},  {0x0001, 3, false, 1},
    };
    for (const Step &st : steps) {
        if (st.tick_before)
            idle_tick(1);
        terminal_screen_setup();
        crit_error_handler(st.errval, st.code, &disk);
        std::string want = "Critical Error #" + std::to_string(st.expect_count) + ",";
        EXPECT_NE(screen_text().find(want), std::string::npos) << want;
    }
}

struct CritText {
    int errval;
    // Bit 15 set marks a character device. Both 0x8003 and 0x8100 have the top bit of errval set,
    // and this attribute separates the FAT error from the device error.
    uint16_t attr;
    const char *expect;
};

class CritTextTest : public CoreTest, public ::testing::WithParamInterface<CritText> {};

TEST_P(CritTextTest, Message)
{
    // The name field is eight characters padded with blanks and has no NUL, hence the blanks after
    // PRN in the expected message.
    DevHeader dev = {GetParam().attr, {'P', 'R', 'N', ' ', ' ', ' ', ' ', ' '}};
    crit_error_handler(GetParam().errval, 0x02, &dev);
    EXPECT_NE(screen_text().find(GetParam().expect), std::string::npos) << screen_text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CritTextTest,
    ::testing::Values(CritText{0x0000, 0, "READ ERROR on drive A: in the DOS system files."},
                      CritText{0x0201, 0, "READ ERROR on drive B: in the FAT."},
                      CritText{0x0502, 0, "WRITE ERROR on drive C: in a sub-directory."},
                      CritText{0x8003, 0, "FAT error on drive D:"},
                      CritText{0x8100, 0x8000, "Non-Disk Error on device PRN     "}));

TEST_F(CoreTest, DeviceErrorsReachTheHandlerThroughTheFileServices)
{
    vec_set_crit(crit_error_handler);
    int h = dos_create("C:\\DATA.TXT", 0);
    ASSERT_GE(h, 0);
    push_key(0x13, 'r');
    // Five failures: the handler retries the first four unasked, the fifth brings up the question,
    // and the queued 'r' leads to the sixth attempt, which succeeds.
    dos_test_fail_next(EIO, 5);
    EXPECT_EQ(dos_write(h, "abc", 3), 3) << "retried until the device answered";
    dos_close(h);
    EXPECT_NE(screen_text().find("Critical Error #5, "), std::string::npos) << screen_text();
    EXPECT_EQ(host_read(host("DATA.TXT")), "abc");
}

// Five times the same error, then 'A': the program ends with code 1.
void abort_by_user()
{
    // This runs without the CoreTest fixture, so it brings up the platform, settings and windows
    // for itself.
    plat_test_init();
    settings_defaults(false);
    win_init();
    DevHeader disk = {0, {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}};
    for (int i = 0; i < 4; i++)
        crit_error_handler(0, 2, &disk);
    // Queued after the four unasked retries and before the fifth error, which reads it. The
    // lower-case letter is accepted as Abort.
    pckbd_push(0x1E00 | 'a');
    crit_error_handler(0, 2, &disk);
}

TEST(CoreDeathTest, AbortAnswerEndsTheProgramWithCodeOne)
{
    // In this style the child starts the test program anew and runs just this test, so it does not
    // inherit threads or state from earlier ones.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text is matched as a regular expression against what the child writes to standard error.
    EXPECT_EXIT(abort_by_user(), ::testing::ExitedWithCode(1), "Program aborted!   Aborted By User");
}
