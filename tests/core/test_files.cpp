// The file helpers: create with retries, reports, far reads and writes
// through errors, seeks, directories, free space, whole-file replacement.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/core.h"
#include "platform/platform.h"
#include "screen/window.h"

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_test_init();
        settings_defaults(false);
        normalize_settings();
        con_reset();
        win_init();
        con_window(1, 1, 80, 24);
        con_clrscr();
    }
    static std::string screen()
    {
        std::string s;
        for (int r = 0; r < 24; r++) {
            for (int c = 0; c < VID_COLS; c++)
                s.push_back(static_cast<char>(video.cells[r * VID_COLS + c] & 0xFF));
            s.push_back('\n');
        }
        return s;
    }
    static std::string host(const std::string &name) { return std::string(plat_test_dir()) + "/" + name; }
    static std::string slurp(const std::string &name)
    {
        std::ifstream f(host(name), std::ios::binary);
        if (!f)
            return "<missing>";
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    static void put(const std::string &name, const std::string &text)
    {
        std::ofstream(host(name), std::ios::binary) << text;
    }
};

} // namespace

TEST_F(FilesTest, CreateRetryAndReports)
{
    uint64_t t0 = clk_mono_ms();
    int h = file_create_retry("C:\\NEW.TXT");
    ASSERT_GE(h, 5);
    EXPECT_EQ(file_close_report(h, "C:\\NEW.TXT"), 0);
    EXPECT_EQ(clk_mono_ms() - t0, 0u);
    EXPECT_EQ(screen().find_first_not_of(" \n"), std::string::npos);

    // No such directory: given up at once, reported, then 3 seconds' pause.
    t0 = clk_mono_ms();
    EXPECT_EQ(file_create_retry("C:\\NODIR\\NEW.TXT"), -1);
    uint64_t waited = clk_mono_ms() - t0;
    EXPECT_GE(waited, 2900u);
    EXPECT_LT(waited, 4000u);
    EXPECT_NE(screen().find("DRAM: Path not found"), std::string::npos) << screen();
    EXPECT_NE(screen().find("Unable to create: C:\\NODIR\\NEW.TXT"), std::string::npos);

    // A lasting denial (a directory by that name, a directory without write
    // permission, a read-only disk) is given up at once, like a missing
    // directory: another second cannot cure it.
    struct Denial { int host_errno; const char *path; };
    const Denial lasting[] = {{0, "C:\\BUSY"}, {EACCES, "C:\\LOCKED.TXT"}, {EROFS, "C:\\RO.TXT"}};
    ASSERT_EQ(dos_mkdir("C:\\BUSY"), 0);
    for (const Denial &d : lasting) {
        con_clrscr();
        if (d.host_errno)
            dos_test_fail_open(d.host_errno, 1);
        t0 = clk_mono_ms();
        EXPECT_EQ(file_create_retry(d.path), -1) << d.path;
        waited = clk_mono_ms() - t0;
        EXPECT_GE(waited, 2900u) << d.path;   // the report's pause only
        EXPECT_LT(waited, 4000u) << d.path;
        EXPECT_NE(screen().find(std::string("Unable to create: ") + d.path), std::string::npos) << screen();
    }

    // A file another program holds (busy, locked) is waited for, a second
    // a try, up to 30 retries.
    con_clrscr();
    dos_test_fail_open(ETXTBSY, 3);
    t0 = clk_mono_ms();
    h = file_create_retry("C:\\HELD.TXT");
    ASSERT_GE(h, 5);
    EXPECT_EQ(clk_mono_ms() - t0, 3000u);
    EXPECT_EQ(file_close_report(h, "C:\\HELD.TXT"), 0);
    EXPECT_EQ(screen().find_first_not_of(" \n"), std::string::npos);
    dos_test_fail_open(EAGAIN, 40);
    t0 = clk_mono_ms();
    EXPECT_EQ(file_create_retry("C:\\HELD.TXT"), -1);
    waited = clk_mono_ms() - t0;
    EXPECT_GE(waited, 32000u);
    EXPECT_LT(waited, 35000u);
    dos_test_fail_open(0, 0);

    con_clrscr();
    EXPECT_EQ(file_close_report(17, "C:\\GONE.TXT"), -1);
    EXPECT_NE(screen().find("Unable to close: C:\\GONE.TXT"), std::string::npos);
}

TEST_F(FilesTest, ExistsAndShareFlags)
{
    put("here.txt", "x");
    ASSERT_EQ(dos_mkdir("C:\\ADIR"), 0);
    EXPECT_EQ(file_exists("C:\\HERE.TXT"), 1);
    EXPECT_EQ(file_exists("C:\\here.txt"), 1);
    EXPECT_EQ(file_exists("C:\\THERE.TXT"), 0);
    EXPECT_EQ(file_exists("C:\\ADIR"), 0);    // a directory is no file
    EXPECT_EQ(share_flags(DOS_READ), DOS_READ | DOS_DENY_NONE);
    EXPECT_EQ(share_flags(DOS_RDWR), DOS_RDWR | DOS_DENY_NONE);
}

TEST_F(FilesTest, FarReadsAndWritesRideOutErrors)
{
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i * 31 + 7);
    int h = dos_create("C:\\DATA.BIN", 0);
    ASSERT_GE(h, 0);

    // Three failed writes: retried 500 ms apart, nothing lost.
    dos_test_fail_next(EAGAIN, 3);
    uint64_t t0 = clk_mono_ms();
    EXPECT_EQ(file_write_far(h, data.data(), 5000), 5000);
    EXPECT_EQ(clk_mono_ms() - t0, 1500u);
    EXPECT_EQ(file_seek(h, 0, 0), 0);

    std::vector<uint8_t> back(6000, 0);
    dos_test_fail_next(EAGAIN, 2);
    EXPECT_EQ(file_read_far(h, back.data(), 6000), 5000);   // ends at the end of the file
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));

    // The 21st error in a row is given back.
    EXPECT_EQ(file_seek(h, 0, 0), 0);
    dos_test_fail_next(EAGAIN, 21);
    t0 = clk_mono_ms();
    EXPECT_EQ(file_read_far(h, back.data(), 100), -1);
    EXPECT_EQ(clk_mono_ms() - t0, 20u * 500);
    dos_test_fail_next(EAGAIN, 0);

    EXPECT_EQ(file_seek(h, -10, 0), -1);
    EXPECT_EQ(file_seek(h, 0, 2), 0);
    dos_close(h);
}

TEST_F(FilesTest, RememberDirAndFreeSpace)
{
    ASSERT_EQ(dos_mkdir("C:\\WORK"), 0);
    ASSERT_EQ(dos_chdir("C:\\WORK"), 0);
    remember_dir_chdir("C:\\");
    EXPECT_STREQ(working_dir, "C:\\WORK");
    char cwd[64];
    dos_getcwd(3, cwd, sizeof cwd);
    EXPECT_STREQ(cwd, "\\");
    remember_dir_chdir("");
    EXPECT_STREQ(working_dir, "C:\\");

    // A 32-bit figure that never wraps: above 2 GiB it stays at 7FFFFFFFh.
    const long long real = dos_disk_free(3);
    ASSERT_GE(real, 0);
    const long expect = real > 0x7FFFFFFFLL ? 0x7FFFFFFFL : static_cast<long>(real);
    EXPECT_EQ(disk_free_bytes('c'), expect);
    EXPECT_EQ(disk_free_bytes('C'), expect);
    EXPECT_EQ(disk_free_bytes('Q'), -1);
}

TEST_F(FilesTest, ReplaceWholeFiles)
{
    const char text[] = "CM=1\r\nBA=2400\r\n";
    EXPECT_EQ(file_replace("C:\\ZR.CNF", text, sizeof text - 1), 0);
    EXPECT_EQ(slurp("ZR.CNF"), text);

    EXPECT_EQ(file_replace("C:\\ZR.CNF", "new", 3), 0);
    EXPECT_EQ(slurp("ZR.CNF"), "new");
    EXPECT_EQ(slurp("ZR.$$$"), "<missing>");
    EXPECT_EQ(slurp("ZR.$$B"), "<missing>");

    // Files called like the temporaries are no obstacle, and are left as
    // they are: they may be the user's.
    put("ZR.$$B", "stale");
    put("ZR.$$$", "mine");
    EXPECT_EQ(file_replace("C:\\ZR.CNF", "newer", 5), 0);
    EXPECT_EQ(slurp("ZR.CNF"), "newer");
    EXPECT_EQ(slurp("ZR.$$B"), "stale");
    EXPECT_EQ(slurp("ZR.$$$"), "mine");
    EXPECT_EQ(slurp("ZR.$$0"), "<missing>");
    dos_delete("C:\\ZR.$$$");

    // A full disk while writing: the old file stays whole, no leftovers.
    std::string big(4000, 'b');
    dos_test_fail_next(ENOSPC, 1000);
    EXPECT_EQ(file_replace("C:\\ZR.CNF", big.data(), static_cast<unsigned>(big.size())), -1);
    dos_test_fail_next(ENOSPC, 0);
    EXPECT_EQ(slurp("ZR.CNF"), "newer");
    EXPECT_EQ(slurp("ZR.$$$"), "<missing>");

    EXPECT_EQ(file_replace("C:\\NODIR\\ZR.CNF", "x", 1), -1);
    EXPECT_EQ(file_replace("C:\\EMPTY.DAT", "", 0), 0);
    EXPECT_EQ(slurp("EMPTY.DAT"), "");
}
