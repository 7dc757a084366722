// The printer: captured output, print screen as text, a file target that is
// appended to, a pipe into a command, and a command that goes away.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override { plat_test_init(); }
    void TearDown() override
    {
        unsetenv("ZRPATH");
        plat_test_init();
    }
    void print(const std::string &s)
    {
        for (unsigned char c : s)
            ASSERT_EQ(prn_putc(c), 0);
    }
};

TEST_F(PrinterTest, PrintScreenWritesTheRowsAsTextTrimmed)
{
    const char *hello = "Hello";
    for (int i = 0; hello[i]; i++)
        video.cells[0 * VID_COLS + 2 + i] = static_cast<uint16_t>(0x1F00 | static_cast<unsigned char>(hello[i]));
    video.cells[2 * VID_COLS + 0] = 0x07B3;    // a CP437 line character, as it is
    video.cells[2 * VID_COLS + 5] = 0x0700;    // an empty cell inside a row prints as a blank
    video.cells[2 * VID_COLS + 6] = 0x0741;
    video.cells[24 * VID_COLS + 79] = 0x0758;
    prn_print_screen();
    std::string expected = "  Hello\r\n\r\n\xB3" "     A\r\n";
    for (int r = 3; r < 24; r++)
        expected += "\r\n";
    expected += std::string(79, ' ') + "X\r\n";
    EXPECT_EQ(prn_captured(), expected);
}

TEST_F(PrinterTest, FileTargetIsAppendedTo)
{
    const std::string path = std::string(plat_test_dir()) + "/LPT.TXT";
    prn_capture(false);
    ASSERT_EQ(prn_set_target(path.c_str()), 0);
    print("first\r\n");
    prn_close();
    print("second\r\n");
    prn_close();
    EXPECT_EQ(read_file(path), "first\r\nsecond\r\n");
}

// A line printer prints each line as it ends: with printer echo on, what
// came from the board is in the file line by line, not when the program
// leaves; a page ends the same way.
TEST_F(PrinterTest, EachLineReachesTheFileAsItEnds)
{
    const std::string path = std::string(plat_test_dir()) + "/LPT.TXT";
    prn_capture(false);
    ASSERT_EQ(prn_set_target(path.c_str()), 0);
    print("one\r\n");
    EXPECT_EQ(read_file(path), "one\r\n");
    print("two\x0C");
    EXPECT_EQ(read_file(path), "one\r\ntwo\x0C");
    print("half");
    prn_close();
    EXPECT_EQ(read_file(path), "one\r\ntwo\x0Chalf");
}

TEST_F(PrinterTest, DefaultFileIsInTheHomeDirectory)
{
    prn_capture(false);
    print("cwd");
    prn_close();
    EXPECT_EQ(read_file(std::string(plat_test_dir()) + "/PRINTER.OUT"), "cwd");

    ASSERT_EQ(dos_mkdir("HOME"), 0);
    setenv("ZRPATH", "C:\\HOME", 1);
    print("home");
    prn_close();
    EXPECT_EQ(read_file(std::string(plat_test_dir()) + "/HOME/PRINTER.OUT"), "home");
}

TEST_F(PrinterTest, PipeTargetFeedsACommand)
{
    const std::string out = std::string(plat_test_dir()) + "/piped.txt";
    prn_capture(false);
    ASSERT_EQ(prn_set_target(("|cat > '" + out + "'").c_str()), 0);
    print("to the command\f");
    prn_close();
    EXPECT_EQ(read_file(out), "to the command\f");
    EXPECT_EQ(prn_set_target("|"), -1);
    EXPECT_EQ(prn_set_target("|   "), -1);
}

TEST_F(PrinterTest, ACommandThatGoesAwayIsAPrinterErrorNotACrash)
{
    prn_capture(false);
    ASSERT_EQ(prn_set_target("|exit 0"), 0);
    int result = 0;
    for (int i = 0; i < 1 << 20 && result == 0; i++)
        result = prn_putc('x');
    EXPECT_EQ(result, -1);
    EXPECT_EQ(prn_putc('y'), -1);   // stays in error until the printer is set up again
    prn_close();

    ASSERT_EQ(prn_set_target(plat_test_dir()), 0);   // a directory cannot be printed to
    EXPECT_EQ(prn_putc('x'), -1);
}

} // namespace
