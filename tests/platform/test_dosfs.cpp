// DOS file services over the test drive C: (a fresh temporary directory):
// path mapping and case-insensitive names, drives and directories, the
// handle table, errors, find first/next, locks between two processes, a
// full disk, text streams and critical errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

std::string root()
{
    return plat_test_dir();
}

// Writes behind the DOS layer's back, byte for byte, so CR, LF and 0x1A reach the disk
// untranslated. An existing file is replaced. The temporary stream dies at the end of the
// statement, so the content is on disk before the caller goes on.
void host_write(const std::string &rel, const std::string &content)
{
    std::ofstream(root() + "/" + rel, std::ios::binary) << content;
}

// A missing file reads as an empty string, so a test that must tell missing from empty needs
// host_exists() as well.
std::string host_read(const std::string &rel)
{
    std::ifstream in(root() + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Case counts here, unlike in the DOS calls, so this also checks which spelling ended up on the
// disk.
bool host_exists(const std::string &rel)
{
    struct stat st;
    return stat((root() + "/" + rel).c_str(), &st) == 0;
}

void host_mkdir(const std::string &rel)
{
    // A failed ASSERT leaves only this helper, not the calling test; the failure is still recorded
    // against that test.
    ASSERT_EQ(mkdir((root() + "/" + rel).c_str(), 0777), 0) << rel;
}

// Runs fn in a forked child; its return value is the child's exit code.
template <typename Fn> int in_child(Fn fn)
{
    // The child starts with a copy of the parent's memory, including its DOS state. It leaves
    // through _exit() so that it neither flushes stdio buffers copied from the parent nor runs the
    // parent's exit handlers.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit code holds eight bits, so fn should return small numbers. Death by a signal shows as
    // 100 plus its number: a segmentation fault, signal 11, gives 111.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Each test starts from the same small tree, whose names deliberately mix upper and lower case so
// that a lookup by exact spelling would fail.
class DosFsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come first: the host_ helpers below write under root(), which is the directory this
        // call prepares.
        plat_test_init();
        host_write("zr.cnf", "config");
        host_write("MiXeD.Txt", "mixed");
        host_mkdir("Sub");
        host_mkdir("Sub/Deep");
        host_write("Sub/Deep/file.txt", "deep");
    }
    void TearDown() override { plat_test_init(); }
};

TEST_F(DosFsTest, PathsMapToTheDriveDirectoryWithoutRegardToCase)
{
    struct Case {
        const char *dos;
        const char *host;   // below the drive's directory; null = fails
        int err;
    } cases[] = {
        {"ZR.CNF", "/zr.cnf", 0},
        {"C:\\ZR.CNF", "/zr.cnf", 0},
        {"c:/zr.cnf", "/zr.cnf", 0},
        {"mixed.TXT", "/MiXeD.Txt", 0},
        {"\\SUB\\DEEP\\FILE.TXT", "/Sub/Deep/file.txt", 0},
        {"sub/./deep\\\\FILE.txt", "/Sub/Deep/file.txt", 0},
        {"SUB\\..\\..\\..\\..\\ZR.CNF", "/zr.cnf", 0},   // never above the drive's root
        {"NewFile.TXT", "/NewFile.TXT", 0},                // a new name stays as written
        {"\\NOSUCH\\X.TXT", nullptr, DOSERR_PATH_NOT_FOUND},
        {"ZR.CNF\\X", nullptr, DOSERR_PATH_NOT_FOUND},
        {"D:\\X.TXT", nullptr, DOSERR_INVALID_DRIVE},
    };
    for (const Case &c : cases) {
        char out[512];
        const int r = dos_host_path(c.dos, out, sizeof out);
        if (c.host) {
            ASSERT_EQ(r, 0) << c.dos;
            // The whole host path is compared with case, so "mixed.TXT" must come back with the
            // spelling on disk, "MiXeD.Txt", not with the one asked for.
            EXPECT_EQ(std::string(out), root() + c.host) << c.dos;
        } else {
            EXPECT_EQ(r, -1) << c.dos;
            EXPECT_EQ(dos_errno(), c.err) << c.dos;
        }
    }
}

TEST_F(DosFsTest, CreateReadWriteSeekAndTruncate)
{
    const int h = dos_create("Notes.TXT", 0);
    // Handles 0 to 4 are taken from the start, so the first one a program gets is 5 or higher.
    ASSERT_GE(h, 5);
    EXPECT_EQ(dos_write(h, "hello world", 11), 11);
    EXPECT_EQ(dos_seek(h, 0, 0), 0);
    char buf[32] = {};
    // Asks for 32 bytes and gets the 11 that exist. The buffer was zeroed, so the text is
    // terminated for the string comparison.
    EXPECT_EQ(dos_read(h, buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "hello world");
    EXPECT_EQ(dos_read(h, buf, sizeof buf), 0);
    // Origin 2 counts from the end: 11 - 6 = 5, just behind "hello".
    EXPECT_EQ(dos_seek(h, -6, 2), 5);
    EXPECT_EQ(dos_write(h, "", 0), 0);   // a write of nothing cuts the file here
    // Moving by 0 from the current position (origin 1) only reports it: the cut leaves the
    // position at 5.
    EXPECT_EQ(dos_seek(h, 0, 1), 5);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(host_read("Notes.TXT"), "hello");
    EXPECT_TRUE(host_exists("Notes.TXT"));

    const int again = dos_open("NOTES.TXT", DOS_READ | DOS_DENY_NONE);
    ASSERT_GE(again, 0);
    EXPECT_EQ(dos_write(again, "x", 1), -1);   // opened for reading only
    EXPECT_EQ(dos_errno(), DOSERR_BAD_HANDLE);
    dos_close(again);
}

TEST_F(DosFsTest, ErrorsAreDosNumbersWithRuntimeLibraryTexts)
{
    struct Case {
        const char *what;
        // Lambdas without captures convert to plain function pointers. Building the table calls
        // nothing; each call runs in the loop below, against the tree SetUp() made.
        int (*call)();
        int err;
    } cases[] = {
        {"open missing", [] { return dos_open("NOSUCH.TXT", DOS_READ); }, DOSERR_FILE_NOT_FOUND},
        {"open in missing dir", [] { return dos_open("NODIR\\X.TXT", DOS_READ); }, DOSERR_PATH_NOT_FOUND},
        {"open a directory", [] { return dos_open("SUB", DOS_READ); }, DOSERR_ACCESS_DENIED},
        {"bad access code", [] { return dos_open("ZR.CNF", 3); }, DOSERR_INVALID_ACCESS},
        {"close free handle", [] { return dos_close(12); }, DOSERR_BAD_HANDLE},
        {"delete missing", [] { return dos_delete("NOSUCH.TXT"); }, DOSERR_FILE_NOT_FOUND},
        {"delete a directory", [] { return dos_delete("SUB"); }, DOSERR_ACCESS_DENIED},
        {"rename onto existing", [] { return dos_rename("MIXED.TXT", "ZR.CNF"); }, DOSERR_ACCESS_DENIED},
        {"mkdir existing", [] { return dos_mkdir("sub"); }, DOSERR_ACCESS_DENIED},
        {"rmdir not empty", [] { return dos_rmdir("SUB"); }, DOSERR_ACCESS_DENIED},
        {"chdir missing", [] { return dos_chdir("NOSUCH"); }, DOSERR_PATH_NOT_FOUND},
        {"unmapped drive", [] { return dos_set_drive(4); }, DOSERR_INVALID_DRIVE},
    };
    for (const Case &r : cases) {
        EXPECT_EQ(r.call(), -1) << r.what;
        // Read straight after the failing call, before another DOS call can replace the error
        // number.
        EXPECT_EQ(dos_errno(), r.err) << r.what;
    }
    // The rename that was refused lost nothing.
    EXPECT_EQ(host_read("zr.cnf"), "config");
    EXPECT_EQ(host_read("MiXeD.Txt"), "mixed");

    EXPECT_STREQ(dos_strerror(DOSERR_FILE_NOT_FOUND), "No such file or directory");
    EXPECT_STREQ(dos_strerror(DOSERR_PATH_NOT_FOUND), "Path not found");
    EXPECT_STREQ(dos_strerror(DOSERR_TOO_MANY_OPEN), "Too many open files");
    EXPECT_STREQ(dos_strerror(DOSERR_ACCESS_DENIED), "Permission denied");
    EXPECT_STREQ(dos_strerror(DOSERR_BAD_HANDLE), "Bad file number");
}

TEST_F(DosFsTest, RenameAndDeleteFindNamesWithoutRegardToCase)
{
    // Rename also moves between directories. The directory part is matched to the existing "Sub",
    // while the new file name is stored as written.
    EXPECT_EQ(dos_rename("MIXED.TXT", "SUB\\Moved.Txt"), 0);
    EXPECT_EQ(host_read("Sub/Moved.Txt"), "mixed");
    EXPECT_EQ(dos_delete("sub\\MOVED.TXT"), 0);
    EXPECT_FALSE(host_exists("Sub/Moved.Txt"));
}

TEST_F(DosFsTest, TheTwentyFirstHandleFailsWithTooManyOpenFiles)
{
    uint8_t table[20];
    dos_handle_table(table);
    // 0xFF marks a free slot; any other value means the handle is in use. The table has 20
    // entries, the first five already taken.
    for (int h = 0; h < 5; h++)
        EXPECT_NE(table[h], 0xFF) << h;
    for (int h = 5; h < 20; h++)
        EXPECT_EQ(table[h], 0xFF) << h;

    std::vector<int> open_handles;
    for (int i = 5; i < 20; i++) {
        const int h = dos_open("ZR.CNF", DOS_READ);
        // The lowest free handle is given out first, so fifteen opens of the same file yield
        // exactly 5 to 19 and fill the table.
        ASSERT_EQ(h, i);
        open_handles.push_back(h);
    }
    EXPECT_EQ(dos_open("ZR.CNF", DOS_READ), -1);
    EXPECT_EQ(dos_errno(), DOSERR_TOO_MANY_OPEN);
    EXPECT_EQ(dos_create("NEW.TXT", 0), -1);
    EXPECT_FALSE(host_exists("NEW.TXT"));   // refused before touching the disk

    EXPECT_EQ(dos_close(9), 0);
    dos_handle_table(table);
    EXPECT_EQ(table[9], 0xFF);
    // The slot just freed is the only one left, so it is reused. Since 9 is still listed in
    // open_handles, the loop below closes the new handle too.
    EXPECT_EQ(dos_open("ZR.CNF", DOS_READ), 9);
    for (int h : open_handles)
        dos_close(h);
}

TEST_F(DosFsTest, DrivesAndCurrentDirectories)
{
    // Drives count from 1 for A:, so 3 is C:. In dos_getcwd() 0 stands for the current drive.
    EXPECT_EQ(dos_get_drive(), 3);
    char cwd[128];
    ASSERT_EQ(dos_getcwd(0, cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "\\");

    ASSERT_EQ(dos_chdir("SUB\\deep"), 0);
    ASSERT_EQ(dos_getcwd(3, cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "\\Sub\\Deep");   // the names as the host has them
    char host[512];
    ASSERT_NE(getcwd(host, sizeof host), nullptr);
    EXPECT_EQ(std::string(host), root() + "/Sub/Deep");   // children start here
    const int h = dos_open("FILE.TXT", DOS_READ);
    EXPECT_GE(h, 0);
    dos_close(h);
    // The full path names the directory we are standing in, which has its own error, distinct from
    // the access denied given for a directory that is not empty.
    EXPECT_EQ(dos_rmdir("\\SUB\\DEEP"), -1);
    EXPECT_EQ(dos_errno(), DOSERR_CURRENT_DIRECTORY);
    EXPECT_EQ(dos_chdir(".."), 0);
    ASSERT_EQ(dos_getcwd(0, cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "\\Sub");

    // Drive D: has its own directory; changing it does not move drive C:.
    host_mkdir("other");
    host_mkdir("other/work");
    // The drive letter may be given in lower case. D: is rooted in a directory that also lies
    // below C:'s root, so the host_ helpers can look at both drives.
    ASSERT_EQ(dos_map_drive('d', (root() + "/other").c_str()), 0);
    ASSERT_EQ(dos_chdir("D:\\WORK"), 0);
    ASSERT_EQ(dos_getcwd(4, cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "\\work");
    EXPECT_EQ(dos_get_drive(), 3);
    // Only switching the drive moves the host process's own directory; the dos_chdir() on D: above
    // left the current drive at 3.
    ASSERT_EQ(dos_set_drive(4), 0);
    ASSERT_NE(getcwd(host, sizeof host), nullptr);
    EXPECT_EQ(std::string(host), root() + "/other/work");
    const int created = dos_create("C:HERE.TXT", 0);   // relative to C:'s directory
    ASSERT_GE(created, 0);
    dos_close(created);
    // C: was left in \Sub by the ".." above, and a drive letter without a backslash starts from
    // there even though D: is now current.
    EXPECT_TRUE(host_exists("Sub/HERE.TXT"));

    EXPECT_EQ(dos_mkdir("D:\\NEWDIR"), 0);
    EXPECT_TRUE(host_exists("other/NEWDIR"));
    EXPECT_EQ(dos_rmdir("d:\\newdir"), 0);
    EXPECT_FALSE(host_exists("other/NEWDIR"));
    EXPECT_GT(dos_disk_free(3), 0);
    EXPECT_EQ(dos_disk_free(5), -1);
    // A null directory removes the mapping. D: is still the current drive here, and removing it
    // succeeds all the same.
    EXPECT_EQ(dos_map_drive('D', nullptr), 0);
    EXPECT_EQ(dos_disk_free(4), -1);
}

TEST_F(DosFsTest, FindFirstNextMatchesDosWildcards)
{
    // These join the fixture's zr.cnf, MiXeD.Txt and Sub, giving names with no extension, with two
    // dots, with a long extension and with a leading dot.
    host_write("ZR.LOG", "log");
    host_write("readme", "r");
    host_write("a.b.c", "abc");
    host_write("longname.text", "0123456789");
    host_write(".hidden", "h");
    struct Case {
        const char *pattern;
        // The attribute adds kinds to the plain files rather than selecting them: DOS_A_DIR
        // returns files and directories, DOS_A_HIDDEN adds names with a leading dot.
        uint8_t attr;
        // Compared as a sequence, so the order matters too: names come sorted without regard to
        // case, which puts "MiXeD.Txt" between "longname.text" and "readme".
        std::vector<std::string> names;
    } cases[] = {
        {"*.*", 0, {"a.b.c", "longname.text", "MiXeD.Txt", "readme", "zr.cnf", "ZR.LOG"}},
        {"*.*", DOS_A_DIR, {"a.b.c", "longname.text", "MiXeD.Txt", "readme", "Sub", "zr.cnf", "ZR.LOG"}},
        {"*.*", DOS_A_HIDDEN, {".hidden", "a.b.c", "longname.text", "MiXeD.Txt", "readme", "zr.cnf", "ZR.LOG"}},
        {"ZR.*", 0, {"zr.cnf", "ZR.LOG"}},
        {"zr.CNF", 0, {"zr.cnf"}},
        {"*", 0, {"readme"}},   // no dot: only names without an extension
        {"?R.CNF", 0, {"zr.cnf"}},
        {"ZR?????.CN?", 0, {"zr.cnf"}},   // '?' also matches nothing at the end
        {"*.TEX?", 0, {"longname.text"}},
        {"LONG*XYZ.TEXT", 0, {"longname.text"}},   // after '*' the rest of the part is ignored
        {"A.B.*", 0, {"a.b.c"}},
        {"C:\\SUB\\*.*", DOS_A_DIR, {".", "..", "Deep"}},
        {"sub\\deep\\*.TXT", 0, {"file.txt"}},
        {"*.T", 0, {}},
        {"NOPE.*", 0, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got;
        DosFind f;
        for (int r = dos_findfirst(c.pattern, c.attr, &f); r == 0; r = dos_findnext(&f))
            got.push_back(f.host_name);
        EXPECT_EQ(got, c.names) << c.pattern;
        // A search ends by failing with this error. A pattern that matches nothing, such as
        // "NOPE.*", gets it from dos_findfirst() itself.
        EXPECT_EQ(dos_errno(), DOSERR_NO_MORE_FILES) << c.pattern;
    }
    DosFind f;
    // A missing directory is reported differently from a directory without a match.
    EXPECT_EQ(dos_findfirst("\\NOSUCH\\*.*", 0, &f), -1);
    EXPECT_EQ(dos_errno(), DOSERR_PATH_NOT_FOUND);
}

TEST_F(DosFsTest, FindReportsSizeAttributesAndDosDateTime)
{
    host_write("longername_file.dat", "12345");
    struct tm tm = {};
    tm.tm_year = 2003 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_hour = 9;
    tm.tm_min = 7;
    tm.tm_sec = 4;
    // Lets mktime() work out whether daylight saving time applied, so the local hour stays 9 in
    // any time zone.
    tm.tm_isdst = -1;
    struct timespec times[2] = {{mktime(&tm), 0}, {mktime(&tm), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root() + "/longername_file.dat").c_str(), times, 0), 0);
    // Without write permission the file must show up as read-only below.
    chmod((root() + "/longername_file.dat").c_str(), 0444);

    DosFind f;
    ASSERT_EQ(dos_findfirst("LONGER*.DAT", 0, &f), 0);
    EXPECT_STREQ(f.name, "longername_f");   // cut to 12
    EXPECT_STREQ(f.host_name, "longername_file.dat");
    EXPECT_EQ(f.size, 5u);
    EXPECT_EQ(f.attr, DOS_A_ARCH | DOS_A_RDONLY);
    EXPECT_EQ(f.date, dos_pack_date(2003, 3, 7));
    EXPECT_EQ(f.time, dos_pack_time(9, 7, 4));
    // The year counts from 1980: 2003 gives 23, so the word is 11776 + 96 + 7 = 11879.
    EXPECT_EQ(f.date, (23 << 9) | (3 << 5) | 7);
    // Seconds are stored in steps of two, so 4 becomes 2: 18432 + 224 + 2 = 18658.
    EXPECT_EQ(f.time, (9 << 11) | (7 << 5) | 2);
    dos_findclose(&f);
    // A closed search yields nothing more, although f still holds the last result.
    EXPECT_EQ(dos_findnext(&f), -1);

    // A name without wildcards finds the directory itself, not its contents.
    ASSERT_EQ(dos_findfirst("SUB", DOS_A_DIR, &f), 0);
    EXPECT_EQ(f.attr, DOS_A_DIR);
    dos_findclose(&f);
}

TEST_F(DosFsTest, FileTimesRoundTripInDosForm)
{
    const int h = dos_open("ZR.CNF", DOS_RDWR);
    ASSERT_GE(h, 0);
    // The seconds must be even to survive the round trip, because the packed time has no room for
    // odd ones.
    const uint16_t date = dos_pack_date(2026, 12, 21), time_ = dos_pack_time(23, 59, 58);
    ASSERT_EQ(dos_set_ftime(h, date, time_), 0);
    uint16_t d = 0, t = 0;
    ASSERT_EQ(dos_get_ftime(h, &d, &t), 0);
    EXPECT_EQ(d, date);
    EXPECT_EQ(t, time_);
    dos_close(h);
    EXPECT_EQ(dos_pack_date(1975, 6, 1), dos_pack_date(1980, 1, 1));   // before DOS time
}

TEST_F(DosFsTest, RecordLocksExcludeAnotherProcessAndAnotherHandle)
{
    // Two records of 320 bytes each: 0 to 319 and 320 to 639.
    host_write("PID_FILE.BBS", std::string(640, '\0'));
    const int h = dos_open("PID_FILE.BBS", DOS_RDWR | DOS_DENY_NONE);
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos_lock(h, 0, 320), 0);

    // Another copy of the program: the locked record is refused, the next one is free.
    const int child = in_child([] {
        const int c = dos_open("PID_FILE.BBS", DOS_RDWR | DOS_DENY_NONE);
        if (c < 0)
            return 1;
        // Bytes 100 to 109 lie inside the parent's locked record, so an overlap is enough to be
        // refused. Each step returns its own number, so the exit code tells which one failed.
        if (dos_lock(c, 100, 10) != -1 || dos_errno() != DOSERR_ACCESS_DENIED)
            return 2;
        if (dos_lock(c, 320, 320) != 0)
            return 3;
        return 0;
    });
    EXPECT_EQ(child, 0);

    // A second handle in this process is excluded as well.
    const int h2 = dos_open("PID_FILE.BBS", DOS_RDWR);
    ASSERT_GE(h2, 0);
    EXPECT_EQ(dos_lock(h2, 0, 1), -1);
    EXPECT_EQ(dos_errno(), DOSERR_ACCESS_DENIED);
    dos_close(h2);   // closing another handle keeps our lock

    // Plain POSIX record locks vanish when the process closes any descriptor of the file. This
    // checks from outside that closing h2 did not release the lock held through h.
    EXPECT_EQ(in_child([] {
                  const int c = dos_open("PID_FILE.BBS", DOS_RDWR);
                  return dos_lock(c, 0, 320) == -1 ? 0 : 1;
              }),
              0);
    ASSERT_EQ(dos_unlock(h, 0, 320), 0);
    // Asks for the very range refused a moment ago; once unlocked it must be granted.
    EXPECT_EQ(in_child([] {
                  const int c = dos_open("PID_FILE.BBS", DOS_RDWR);
                  return dos_lock(c, 0, 320) == 0 ? 0 : 1;
              }),
              0);
    dos_close(h);
}

TEST_F(DosFsTest, AFullDiskWritesShortThenFails)
{
    // A file size limit behaves as a disk with 1000 bytes free.
    const int child = in_child([] {
        // By default this signal kills a process that writes past the limit; ignored, the write
        // returns an error instead.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            return 1;
        const int h = dos_create("BIG.DAT", 0);
        if (h < 0)
            return 2;
        std::string block(1500, 'x');
        // The part that fits is written and counted: 1000 of 1500. Only the next write, with no
        // room for a single byte, returns -1.
        if (dos_write(h, block.data(), 1500) != 1000)
            return 3;
        if (dos_write(h, block.data(), 10) != -1 || dos_errno() != DOSERR_WRITE_FAULT)
            return 4;
        dos_close(h);
        return 0;
    });
    EXPECT_EQ(child, 0);
    EXPECT_EQ(host_read("BIG.DAT").size(), 1000u);

    // A device that is always full.
    ASSERT_EQ(dos_map_drive('F', "/dev"), 0);
    const int h = dos_open("F:\\full", DOS_WRITE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_write(h, "abc", 3), -1);
    EXPECT_EQ(dos_errno(), DOSERR_WRITE_FAULT);
    dos_close(h);
}

TEST_F(DosFsTest, StreamsKeepTheirHandleUntilClosedAndTranslateTextMode)
{
    // The literal is split after \x1A because a hex escape takes every hex digit that follows, and
    // "af" of "after" would become part of it. The byte ends the file in text mode, so "after end"
    // must not be read.
    host_write("IN.TXT", "one\r\ntwo\rthree\r\n\x1A" "after end");
    const int in = dos_open("IN.TXT", DOS_READ);
    FILE *fin = dos_fdopen(in, "rt");
    ASSERT_NE(fin, nullptr);
    std::string text;
    // ch is an int so that a byte of 0xFF cannot be mistaken for EOF.
    for (int ch; (ch = std::fgetc(fin)) != EOF;)
        text += static_cast<char>(ch);
    // Only the pair CR LF becomes a newline; the lone CR after "two" stays.
    EXPECT_EQ(text, "one\ntwo\rthree\n");

    // The same through a stream without a buffer, a byte at a time.
    const int in1 = dos_open("IN.TXT", DOS_READ);
    FILE *f1 = dos_fdopen(in1, "rt");
    ASSERT_NE(f1, nullptr);
    // Without a buffer, a CR may arrive before the byte that decides whether it is dropped, so the
    // translation has to work across separate reads. setvbuf() must come before the first read.
    setvbuf(f1, nullptr, _IONBF, 0);
    text.clear();
    for (int ch; (ch = std::fgetc(f1)) != EOF;)
        text += static_cast<char>(ch);
    EXPECT_EQ(text, "one\ntwo\rthree\n");
    std::fclose(f1);

    const int out = dos_create("OUT.TXT", 0);
    FILE *fout = dos_fdopen(out, "wt");
    ASSERT_NE(fout, nullptr);
    std::fputs("a\nb\n", fout);
    const int bin = dos_create("OUT.BIN", 0);
    FILE *fbin = dos_fdopen(bin, "wb");
    std::fputs("a\nb\n", fbin);

    uint8_t table[20];
    dos_handle_table(table);
    // Wrapping a handle in a stream does not free its slot; it stays taken until the stream is
    // closed.
    EXPECT_NE(table[in], 0xFF);
    EXPECT_NE(table[out], 0xFF);
    EXPECT_EQ(std::fclose(fout), 0);
    dos_handle_table(table);
    EXPECT_EQ(table[out], 0xFF);
    EXPECT_EQ(host_read("OUT.TXT"), "a\r\nb\r\n");

    EXPECT_EQ(dos_close_all_streams(), 2);   // the text input and the binary output
    dos_handle_table(table);
    EXPECT_EQ(table[in], 0xFF);
    EXPECT_EQ(table[bin], 0xFF);
    // Closing all streams also writes out their buffers: these bytes were still unflushed by the
    // test. Binary mode leaves the newlines alone.
    EXPECT_EQ(host_read("OUT.BIN"), "a\nb\n");
    EXPECT_EQ(dos_close_all_streams(), 0);
}

struct CritCall {
    int errval, errcode;
    uint16_t dev_attr;
};
// The handler is a plain function pointer with no argument for context, so the test and
// test_crit() share these two variables.
std::vector<CritCall> crit_calls;
std::string crit_answers;

// Records the call and answers with the next letter of crit_answers, using each letter once. When
// none are left it answers 'F', so an unexpected extra call cannot ask for another retry.
int test_crit(int errval, int errcode, const DevHeader *dev)
{
    // A null device is recorded as 0xFFFF, which has bit 15 set and so fails the test's check that
    // the bit is clear.
    crit_calls.push_back({errval, errcode, dev ? dev->attr : uint16_t(0xFFFF)});
    const char a = crit_answers.empty() ? 'F' : crit_answers[0];
    if (!crit_answers.empty())
        crit_answers.erase(0, 1);
    return a;
}

TEST_F(DosFsTest, DeviceErrorsGoToTheCriticalErrorHandler)
{
    const CritFn saved = vec_get_crit();
    vec_set_crit(test_crit);
    const int h = dos_create("DATA.DAT", 0);
    ASSERT_GE(h, 0);
    struct Case {
        bool writing;
        const char *answers;
        int result, err;
    } cases[] = {
        {true, "R", 4, 0},                     // retried: the write goes through
        {true, "F", -1, DOSERR_WRITE_FAULT},
        {true, "A", -1, DOSERR_WRITE_FAULT},
        {false, "R", 4, 0},
        {false, "F", -1, DOSERR_READ_FAULT},
    };
    for (const Case &c : cases) {
        crit_calls.clear();
        crit_answers = c.answers;
        dos_set_errno(0);
        // Every case works on the same four bytes at the start. The first case really writes them,
        // which gives the later successful read something to return, so the order of the table
        // matters.
        dos_seek(h, 0, 0);
        // Arranges a single I/O error, so a retry meets a working device.
        dos_test_fail_next(EIO, 1);
        char buf[4] = {'a', 'b', 'c', 'd'};
        const int r = c.writing ? dos_write(h, buf, 4) : dos_read(h, buf, 4);
        EXPECT_EQ(r, c.result) << c.answers << c.writing;
        if (c.result < 0) {
            // Checked only when the call fails; the 0 in the rows that succeed is not compared.
            EXPECT_EQ(dos_errno(), c.err);
        }
        // Exactly one call is expected, even after a retry. It is an ASSERT because the lines
        // below index the first entry.
        ASSERT_EQ(crit_calls.size(), 1u);
        // A disk error in the data area of drive C: (2), bit 8 for writing.
        EXPECT_EQ(crit_calls[0].errval, (c.writing ? 0x0100 : 0) | 0x0600 | 2);
        EXPECT_EQ(crit_calls[0].errcode, c.writing ? 0x0A : 0x0B);
        // Bit 15 of the attribute word marks a character device; a disk is a block device and has
        // it clear.
        EXPECT_EQ(crit_calls[0].dev_attr & 0x8000, 0);
    }
    dos_test_fail_next(0, 0);
    dos_close(h);
    // The handler is global to the process, so the previous one goes back before other tests run.
    vec_set_crit(saved);
}

} // namespace
