// The file commands: directory masks and listings, change directory, the
// viewer's line rules and pages, copy (onto itself too), print, kill and
// the screen dump.
#include "core/core_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/common.h"
#include "config/macros.h"
#include "dosutil/dosutil.h"
#include "platform/conio.h"
#include "platform/dosfs.h"
#include "platform/pckbd.h"
#include "platform/printer.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

class FileCmdTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        quiet_mode = true;
        dos_chdir("C:\\");
        copy_bounded(settings.CP, "C:\\", sizeof settings.CP);
    }
    void TearDown() override
    {
        while (kbd_hit())
            kbd_getc();
        CoreTest::TearDown();
    }
    static void file(const std::string &name, const std::string &text)
    {
        std::ofstream(host(name), std::ios::binary) << text;
    }
    // Keys typed by a macro: as many as a command asks for, never blocking
    // on the keyboard queue's size. '|' is Enter, {ESC} Esc.
    static void keys(const char *macro) { macro_start_text(macro); }
    static bool keys_used() { return !macro_playing(); }
    // The interior of a full-screen window as text, rows 2..23.
    static std::string window_text()
    {
        std::string s;
        for (int r = 2; r <= 23; r++)
            s += row_text(r).substr(1, 78) + "\n";
        return s;
    }
};

TEST_F(FileCmdTest, ViewLineRules)
{
    struct Case {
        const char *in;
        int width, cut;
        const char *out;
    };
    const Case cases[] = {
        {"a\tb", 100, 77, "a        b"},
        {"\t\t", 100, 77, "                "},
        {"abc\b\bX", 100, 77, "aX"},
        {"\bafter", 100, 77, ""},          // nothing to take back: the line ends
        {"ab\b\b\bc", 100, 77, ""},
        {"0123456789", 5, 77, "01234"},
        {"0123456789", 100, 4, "0123"},
        {"\t\t\t\t\t\t\t\t\t\t\t\t\t", 100, 77, ""},   // filled with 77 blanks below
    };
    for (const Case &c : cases) {
        char line[300];
        strcpy(line, c.in);
        expand_line_for_view(line, c.width, c.cut);
        if (std::string(c.in) == "\t\t\t\t\t\t\t\t\t\t\t\t\t")
            EXPECT_EQ(std::string(line), std::string(77, ' '));
        else
            EXPECT_EQ(visible(line), visible(c.out)) << visible(c.in);
    }
}

TEST_F(FileCmdTest, DirectoryMasksAndListings)
{
    mkdir(host("LIST").c_str(), 0755);
    mkdir(host("LIST/SUB").c_str(), 0755);
    std::ofstream(host("LIST/ALPHA.TXT")) << "a";
    std::ofstream(host("LIST/beta.doc")) << "b";
    std::ofstream(host("LIST/RO.TXT")) << "r";
    chmod(host("LIST/RO.TXT").c_str(), 0444);
    for (int i = 0; i < 4; i++)
        std::ofstream(host("LIST/F" + std::to_string(i) + ".DAT")) << i;

    struct Case {
        const char *mask;
        std::vector<std::string> shown, not_shown;
    };
    const Case cases[] = {
        {"C:\\LIST\\", {"\\SUB", " ALPHA.TXT", "rRO.TXT", " F0.DAT", "Bytes Available: "}, {" . ", ".."}},
        {"c:\\list\\*.txt", {" ALPHA.TXT", "rRO.TXT"}, {"beta", "SUB", "F0"}},
        {"C:\\LIST\\BETA.DOC", {"beta.doc"}, {"ALPHA"}},
        {"C:\\LIST\\*.ZIP", {"File C:\\LIST\\*.ZIP not found."}, {"ALPHA"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        win_open(1, 1, 80, 24, "Disk Directory");
        disk_directory_list(c.mask);
        const std::string text = window_text();
        win_close();
        for (const std::string &s : c.shown)
            EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
        for (const std::string &s : c.not_shown)
            EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
    }
    // Five names to a line at the window's columns 3, 18, 33, 48 and 63, in
    // name order.
    win_open(1, 1, 80, 24, "Disk Directory");
    disk_directory_list("C:\\LIST\\");
    const std::string first = row_text(2);
    win_close();
    EXPECT_EQ(first.substr(3, 10), " ALPHA.TXT");
    EXPECT_EQ(first.substr(18, 9), " beta.doc");
    EXPECT_EQ(first.substr(33, 7), " F0.DAT");
    EXPECT_EQ(first.substr(63, 7), " F2.DAT");

    // "C:" alone: the current directory of C: with C:'s free bytes.
    dos_chdir("C:\\LIST");
    win_open(1, 1, 80, 24, "Disk Directory");
    disk_directory_list("C:");
    const std::string here = window_text();
    win_close();
    EXPECT_NE(here.find(" ALPHA.TXT"), std::string::npos);
    char free_text[40];
    snprintf(free_text, sizeof free_text, "Bytes Available: %ld", disk_free_bytes('C'));
    EXPECT_NE(here.find(std::string(free_text).substr(0, 20)), std::string::npos);

    // The command itself: the mask typed, the listing, a key.
    keys("C:\\LIST\\|x");
    disk_directory();
    EXPECT_TRUE(keys_used());
    EXPECT_EQ(win_depth, 0);
}

TEST_F(FileCmdTest, ChangeDirectoryAndItsFailures)
{
    mkdir(host("WORK").c_str(), 0755);
    mkdir(host("WORK/deep").c_str(), 0755);
    keys("work|");
    change_directory();
    char cwd[80];
    dos_getcwd(3, cwd, sizeof cwd);
    EXPECT_STREQ(cwd, "\\WORK");
    // A missing directory asks again; then Enter keeps the text (the current one).
    keys("nowhere|DEEP|");
    change_directory();
    EXPECT_TRUE(keys_used());
    dos_getcwd(3, cwd, sizeof cwd);
    EXPECT_EQ(std::string(cwd).substr(0, 6), "\\WORK\\");
    keys("C:\\|");
    change_directory();
    dos_getcwd(3, cwd, sizeof cwd);
    EXPECT_STREQ(cwd, "\\");
    keys("{ESC}");
    change_directory();
    EXPECT_EQ(win_depth, 0);
}

TEST_F(FileCmdTest, ViewPagesWithMorePrompts)
{
    std::string text;
    for (int i = 1; i <= 50; i++)
        text += "line " + std::to_string(i) + "\r\n";
    file("LONG.TXT", text);
    // MORE after 21 and 37 lines, then the end and a key.
    keys("long.txt|ab ");
    view_file();
    EXPECT_TRUE(keys_used());
    EXPECT_EQ(win_depth, 0);
    // Esc at the first MORE stops there; nothing more is asked.
    keys("LONG.TXT|{ESC}x");
    view_file();
    EXPECT_FALSE(keys_used());
    macro_start_text("");
    char k[4];
    kbd_poll(k);
    // A file that ends right after a MORE prompt asks for no further key.
    text.clear();
    for (int i = 1; i <= 21; i++)
        text += "x\n";
    file("EXACT.TXT", text);
    keys("EXACT.TXT| z");
    view_file();
    EXPECT_FALSE(keys_used());
    macro_start_text("");
    kbd_poll(k);
    // A missing file is refused and asked again; Esc leaves.
    keys("NOSUCH.TXT|{ESC}");
    view_file();
    EXPECT_TRUE(keys_used());
    EXPECT_EQ(win_depth, 0);
}

TEST_F(FileCmdTest, CopyKeepsItsSourceWhateverTheDestination)
{
    const int buffer = xfer_buffer_count * 128;
    ASSERT_GT(buffer, 0);
    struct Case {
        const char *name;
        std::string content;
        const char *macro;
        const char *dest;          // host name checked after; null: none
        bool copied;
    };
    const std::string exact(static_cast<size_t>(buffer) * 3, 'e');
    const Case cases[] = {
        {"plain copy", "hello\r\n", "SRC.TXT|DST.TXT|", "DST.TXT", true},
        {"exact multiple of the buffer", exact, "SRC.TXT|DST.TXT|", "DST.TXT", true},
        {"empty file", "", "SRC.TXT|DST.TXT|", "DST.TXT", true},
        {"name typed in another case", "x", "src.txt|DST.TXT|", "DST.TXT", true},
        {"onto itself is refused", "keep", "SRC.TXT|src.txt|{ESC}", nullptr, false},
        {"onto a link to itself is refused", "keep", "SRC.TXT|LINK.TXT|{ESC}", nullptr, false},
        {"a missing source asks again", "x", "NOSUCH|{ESC}", nullptr, false},
        {"a directory is not a source", "x", "DIR|{ESC}", nullptr, false},
        {"onto a directory is refused", "x", "SRC.TXT|DIR|{ESC}", nullptr, false},
    };
    mkdir(host("DIR").c_str(), 0755);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(host("DST.TXT").c_str());
        unlink(host("LINK.TXT").c_str());
        file("SRC.TXT", c.content);
        link(host("SRC.TXT").c_str(), host("LINK.TXT").c_str());
        keys(c.macro);
        copy_file();
        EXPECT_TRUE(keys_used());
        EXPECT_EQ(win_depth, 0);
        EXPECT_EQ(slurp(host("SRC.TXT")), c.content);
        if (c.dest) {
            EXPECT_EQ(slurp(host(c.dest)), c.content);
        }
        EXPECT_FALSE(exists(host("DST.$$$")));
    }
    // Over an existing file: replaced whole.
    file("SRC.TXT", "new");
    file("DST.TXT", "older and longer");
    keys("SRC.TXT|DST.TXT|");
    copy_file();
    EXPECT_EQ(slurp(host("DST.TXT")), "new");
}

// The copy is written under a spare name beside the destination first; no
// file that already has such a name (the source among them) is touched.
TEST_F(FileCmdTest, CopyBesideFilesNamedLikeItsTemporary)
{
    struct Case {
        const char *name;
        const char *source;
        const char *bystander;     // a file of the user's left alone; null: none
        const char *macro;
        const char *dest;
    };
    const Case cases[] = {
        {"a source named as the temporary", "DST.$$$", nullptr, "DST.$$$|DST.TXT|", "DST.TXT"},
        {"a file of the user's named as the temporary", "SRC.TXT", "DST.$$$", "SRC.TXT|DST.TXT|", "DST.TXT"},
        {"the next spare name taken too", "SRC.TXT", "DST.$$0", "SRC.TXT|DST.TXT|", "DST.TXT"},
        {"a destination named as the temporary", "SRC.TXT", nullptr, "SRC.TXT|NEW.$$$|", "NEW.$$$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *n : {"DST.TXT", "DST.$$$", "DST.$$0", "DST.$$1", "NEW.$$$", "NEW.$$0"})
            unlink(host(n).c_str());
        file(c.source, "the source\r\n");
        if (c.bystander)
            file(c.bystander, "keep me");
        if (std::string(c.bystander ? c.bystander : "") == "DST.$$0")
            file("DST.$$$", "keep me too");
        keys(c.macro);
        copy_file();
        EXPECT_TRUE(keys_used());
        EXPECT_EQ(win_depth, 0);
        EXPECT_EQ(slurp(host(c.source)), "the source\r\n");
        EXPECT_EQ(slurp(host(c.dest)), "the source\r\n");
        if (c.bystander) {
            EXPECT_EQ(slurp(host(c.bystander)), "keep me");
        }
        for (const char *n : {"DST.$$1", "NEW.$$0"})
            EXPECT_FALSE(exists(host(n))) << n;
    }
}

TEST_F(FileCmdTest, PrintWithAndWithoutPages)
{
    file("P.TXT", "l1\nl2\nl3\n");
    struct Case {
        const char *pg;
        int lp;
        std::string out;
    };
    const Case cases[] = {
        {"FALSE", 60, "\r\n\r\n\r\nl1\r\nl2\r\nl3\r\n\f\r\n"},
        {"TRUE", 2, "\r\n\r\n\r\nl1\r\nl2\r\n\f\r\n\r\n\r\nl3\r\n\f\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pg);
        strcpy(settings.PG, c.pg);
        settings.LP = static_cast<int16_t>(c.lp);
        prn_capture(true);
        keys("p.txt| ");
        print_file();
        EXPECT_TRUE(keys_used());
        EXPECT_EQ(visible(prn_captured()), visible(c.out));
        prn_capture(false);
    }
    keys("{ESC}");
    print_file();
    EXPECT_EQ(win_depth, 0);
}

TEST_F(FileCmdTest, KillDeletesOnlyTheFileNamed)
{
    file("GONE.TXT", "x");
    file("STAY1.TXT", "x");
    file("STAY2.TXT", "x");
    mkdir(host("KEEPDIR").c_str(), 0755);
    // A missing name, a wildcard and a directory each show the access error and ask again.
    keys("MISSING.TXT|*.TXT|STAY?.TXT|KEEPDIR|gone.txt|");
    kill_file();
    EXPECT_TRUE(keys_used());
    EXPECT_FALSE(exists(host("GONE.TXT")));
    EXPECT_TRUE(exists(host("STAY1.TXT")));
    EXPECT_TRUE(exists(host("STAY2.TXT")));
    EXPECT_TRUE(exists(host("KEEPDIR")));
    keys("{ESC}");
    kill_file();
    EXPECT_EQ(win_depth, 0);
}

TEST_F(FileCmdTest, ScreenDumpsAppendRowsOneToTwentyFour)
{
    unlink(host("$$SCREEN").c_str());
    con_window(1, 1, 80, 25);
    con_clrscr();
    print_text_at(1, 1, "first row   ");
    print_text_at(5, 3, "indented");
    print_text_at(1, 24, "last row");
    print_text_at(80, 10, "Z");
    con_window(1, 1, 80, 24);
    vid_set_cursor(7, 8);
    std::string one = "first row\r\n\r\n    indented\r\n";
    for (int r = 4; r <= 23; r++)
        one += r == 10 ? std::string(79, ' ') + "Z\r\n" : "\r\n";
    one += "last row\r\n";
    screen_dump();
    EXPECT_EQ(visible(slurp(host("$$SCREEN"))), visible(one));
    screen_dump();
    EXPECT_EQ(slurp(host("$$SCREEN")), one + one);
    int col, row;
    vid_get_cursor(&col, &row);
    EXPECT_EQ(col, 7);
    EXPECT_EQ(row, 8);
}

} // namespace
