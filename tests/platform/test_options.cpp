// Platform options: long options and their environment variables, what
// stays in argv for the program, and the messages for bad values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace {

// Runs plat_parse_args over a table of command lines and environments, then looks for the option
// names in the help text. For each row the loop clears the environment, sets the row's variables,
// resets plat_options and parses a fresh argv, so rows do not depend on their order. A row with
// result 0 is judged by check and left and must print nothing. A row with -1 is judged by message
// alone, which therefore must not be null there.
struct Case {
    std::vector<std::string> args;                             // after "zr"
    std::vector<std::pair<std::string, std::string>> env;
    int result;
    std::vector<std::string> left;                             // what stays, after "zr"
    std::function<bool(const PlatformOptions &)> check;
    const char *message;                                        // part of the error text
};

// Has to hold each variable the table sets. One left out would leak from its row into the next, or
// from the user's shell into the test.
const char *const ENV_NAMES[] = {"ZR_DISPLAY", "ZR_COM1", "ZR_COM2", "ZR_COM3", "ZR_COM4", "ZR_DRIVE_C",
                                 "ZR_DRIVE_E", "ZR_PRINTER", "ZR_HEAP_KB", "ZR_MONO", "ZR_NO_SOUND"};

void clear_env()
{
    for (const char *n : ENV_NAMES)
        unsetenv(n);
}

TEST(PlatOptions, ParseTable)
{
    // Fills the check field of failing rows, where it is not called.
    auto any = [](const PlatformOptions &) { return true; };
    // The com and drive arrays count from zero: com[0] is COM1, and drive[3] is D, whichever case
    // the letter is typed in. "--" ends the options and is itself removed, so the "--mono" after
    // it stays in argv and sets nothing.
    const Case cases[] = {
        {{"-D", "--com1=tcp:127.0.0.1:2323", "/K", "LOGON.SCR"}, {}, 0, {"-D", "/K", "LOGON.SCR"},
         [](const PlatformOptions &o) { return o.com[0] == "tcp:127.0.0.1:2323" && o.com[1].empty(); }, nullptr},
        {{"--display=none"}, {}, 0, {}, [](const PlatformOptions &o) { return o.display == DISPLAY_NONE; }, nullptr},
        {{"--display", "tty", "-2"}, {}, 0, {"-2"}, [](const PlatformOptions &o) { return o.display == DISPLAY_TTY; },
         nullptr},
        {{}, {}, 0, {}, [](const PlatformOptions &o) { return o.display == -1 && !o.mono && o.heap_kb == 0; }, nullptr},
        {{"--drive-d=/tmp", "--drive-C=/"}, {}, 0, {},
         [](const PlatformOptions &o) { return o.drive[3] == "/tmp" && o.drive[2] == "/"; }, nullptr},
        {{"--heap-kb=256"}, {}, 0, {}, [](const PlatformOptions &o) { return o.heap_kb == 256; }, nullptr},
        {{"--mono", "--keys"}, {}, 0, {}, [](const PlatformOptions &o) { return o.mono && o.keys_mode; }, nullptr},
        {{"--help", "--version"}, {}, 0, {}, [](const PlatformOptions &o) { return o.help && o.version; }, nullptr},
        {{"--printer=|lpr -P office"}, {}, 0, {},
         [](const PlatformOptions &o) { return o.printer == "|lpr -P office"; }, nullptr},
        {{"-1", "--", "--mono"}, {}, 0, {"-1", "--mono"}, [](const PlatformOptions &o) { return !o.mono; }, nullptr},
        // From the environment, and options over the environment.
        {{}, {{"ZR_COM2", "pty"}, {"ZR_DISPLAY", "none"}, {"ZR_MONO", "yes"}, {"ZR_HEAP_KB", "128"}, {"ZR_DRIVE_E", "/tmp"}},
         0, {},
         [](const PlatformOptions &o) {
             return o.com[1] == "pty" && o.display == DISPLAY_NONE && o.mono && o.heap_kb == 128 && o.drive[4] == "/tmp";
         },
         nullptr},
        {{"--com2=none", "--display=tty"}, {{"ZR_COM2", "pty"}, {"ZR_DISPLAY", "none"}}, 0, {},
         [](const PlatformOptions &o) { return o.com[1] == "none" && o.display == DISPLAY_TTY; }, nullptr},
        {{}, {{"ZR_MONO", "0"}}, 0, {}, [](const PlatformOptions &o) { return !o.mono; }, nullptr},
        {{"--display=sdl", "--no-sound"}, {}, 0, {},
         [](const PlatformOptions &o) { return o.display == DISPLAY_SDL && o.no_sound; }, nullptr},
        {{}, {{"ZR_NO_SOUND", "1"}, {"ZR_DISPLAY", "sdl"}}, 0, {},
         [](const PlatformOptions &o) { return o.no_sound && o.display == DISPLAY_SDL; }, nullptr},
        {{}, {{"ZR_NO_SOUND", "0"}}, 0, {}, [](const PlatformOptions &o) { return !o.no_sound; }, nullptr},
        // Bad values.
        {{"--display=vga"}, {}, -1, {}, any, "tty, none or sdl"},
        {{"--no-sound=1"}, {}, -1, {}, any, "takes no value"},
        {{}, {{"ZR_NO_SOUND", "maybe"}}, -1, {}, any, "ZR_NO_SOUND"},
        {{"--drive-q=/no/such/dir"}, {}, -1, {}, any, "not a directory"},
        {{"--drive-1=/tmp"}, {}, -1, {}, any, "unknown option --drive-1"},
        {{"--heap-kb=12x"}, {}, -1, {}, any, "heap size"},
        {{"--heap-kb=10"}, {}, -1, {}, any, "heap size"},
        {{"--mono=1"}, {}, -1, {}, any, "takes no value"},
        {{"--printer=|  "}, {}, -1, {}, any, "COMMAND"},
        {{"--com3="}, {}, -1, {}, any, "needs a line"},
        {{"--com4"}, {}, -1, {}, any, "needs a value"},
        {{"--frobnicate"}, {}, -1, {}, any, "unknown option --frobnicate"},
        {{}, {{"ZR_MONO", "maybe"}}, -1, {}, any, "ZR_MONO"},
        {{}, {{"ZR_HEAP_KB", "lots"}}, -1, {}, any, "ZR_HEAP_KB"},
    };
    for (const Case &c : cases) {
        clear_env();
        for (const auto &[k, v] : c.env)
            setenv(k.c_str(), v.c_str(), 1);
        // Back to the defaults, so that the empty row, which expects display to be -1, cannot see
        // what an earlier row chose.
        plat_options = PlatformOptions{};
        // argv needs writable char pointers, so the arguments are copied here. The vector must not
        // grow once the pointers are taken, as that would move the strings.
        std::vector<std::string> storage = {"zr"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        for (std::string &s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        // Counted from storage, since argv already holds the closing null: "--display tty -2"
        // gives argc 4 but five entries.
        int argc = static_cast<int>(storage.size());
        std::string label;
        for (const std::string &a : c.args)
            label += a + " ";
        testing::internal::CaptureStderr();
        // Takes its options out of argv and lowers argc to match: the "--display tty -2" row comes
        // back with argc 2.
        const int r = plat_parse_args(&argc, argv.data());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.result) << label;
        if (c.result == 0) {
            EXPECT_TRUE(c.check(plat_options)) << label;
            // Skips the program name and stops at the new argc, so the same row leaves just "-2".
            std::vector<std::string> left(argv.begin() + 1, argv.begin() + argc);
            EXPECT_EQ(left, c.left) << label;
            // The null has to move down with the shortened list, for code that walks argv to its
            // end.
            EXPECT_EQ(argv[argc], nullptr) << label;
            EXPECT_EQ(err, "") << label;
        } else {
            // Failing rows say nothing about argv or plat_options, so neither is compared here.
            EXPECT_NE(err.find(c.message), std::string::npos) << label << ": " << err;
        }
    }
    // Environment and plat_options belong to the whole process; tests that run later must not
    // inherit the last row.
    clear_env();
    plat_options = PlatformOptions{};
}

TEST(PlatOptions, HelpNamesEveryOption)
{
    const std::string help = plat_options_help();
    // The value forms are part of the match, so changing "=LINE" to another word fails as well. Of
    // the COM options only the first and the last are looked for.
    for (const char *name : {"--display=tty|none|sdl", "--no-sound", "ZR_NO_SOUND", "--com1=LINE", "--com4=LINE", "--drive-c=DIR", "--printer=FILE",
                             "|COMMAND", "--heap-kb=N", "--mono", "--keys", "--help", "--version", "ZR_DISPLAY",
                             "ZR_COM1", "ZR_DRIVE_C", "ZR_PRINTER", "ZR_HEAP_KB", "ZR_MONO"})
        EXPECT_NE(help.find(name), std::string::npos) << name;
}

} // namespace
