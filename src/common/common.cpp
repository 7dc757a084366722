// Shared helpers: retrying text opens, the composed error messages, paths
// and the current directory, DOS handles, time and date texts, the Y/N
// prompts and the small screen-output helpers.
#include "common/common.h"

#include <cstdarg>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "core/core.h"
#include "platform/clock.h"
#include "platform/conio.h"
#include "platform/dosfs.h"
#include "screen/keyboard.h"
#include "screen/window.h"
#include "serial/timer.h"

namespace {

constexpr int KEY_CR = 13, KEY_ESC = 27;
constexpr int OPEN_ATTEMPTS = 31;

int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// "C:\DIR\SUB" for the current drive and directory.
void current_dir_text(char *out, int size)
{
    // Drives count from 1 here, so drive 3 gives 'A' + 3 - 1 = 'C'.
    const int drive = dos_get_drive();
    char cwd[80];
    // When the directory can't be read, the text falls back to the root of the drive, so callers
    // get a complete path either way.
    if (dos_getcwd(drive, cwd, sizeof cwd) != 0)
        strcpy(cwd, "\\");
    snprintf(out, static_cast<size_t>(size), "%c:%s", 'A' + drive - 1, cwd);
}

// Returns 1 on success and 0 on failure. The drive is switched before the directory is tried, so a
// failed dos_chdir may leave another drive current; the text saved in old carries its drive
// letter, and the second call restores both. going_back stops that second call from starting a
// third. An empty path counts as success and changes nothing.
int change_directory(const char *path, bool going_back)
{
    if (!path[0])
        return 1;
    char old[63];
    current_dir_text(old, sizeof old);
    char dir[64];
    // At most 61 characters are kept, which leaves the 64-byte buffer room for the backslash added
    // to a bare drive.
    copy_bounded(dir, path, 62);
    str_upper(dir);
    if (dir[1] == ':') {
        dos_set_drive(dir[0] - 'A' + 1);
        if (dir[2] == 0)
            strcpy(dir + 2, "\\");   // a bare drive means its root
    }
    if (dos_chdir(dir) == 0)
        return 1;
    if (!going_back)
        change_directory(old, true);
    return 0;
}

// Hours, minutes and seconds of a time text at positions 1, 4 and 7.
void time_fields(const char *text, int *h, int *m, int *s)
{
    char t[12];
    // The fixed positions tolerate short texts: "12:30" has length 5, so the minutes are read as
    // 30 and the seconds become 0.
    time_normalise(t, text);
    const size_t n = strlen(t);
    *h = atoi(t);
    *m = n > 3 ? atoi(t + 3) : 0;
    *s = n > 6 ? atoi(t + 6) : 0;
}

} // namespace

// Returns a stream the caller must close, or null. Attempts are one second apart and the 31st is
// the last, so a lasting lock holds the caller for about 30 seconds. A missing file returns null
// without a message.
FILE *text_open_retry(const char *path)
{
    for (int failed = 1;; failed++) {
        const int h = dos_open(path, share_flags(DOS_READ));
        if (h >= 0) {
            // If no stream can be made, the raw handle is still open and has to be closed here.
            FILE *f = dos_fdopen(h, "rt");
            if (!f)
                dos_close(h);
            return f;
        }
        const int err = dos_errno();
        // Only a lock held by another program can go away by waiting; a
        // directory or a file without read permission is reported at once.
        if (err == DOSERR_ACCESS_DENIED && dos_denial_may_pass() && failed < OPEN_ATTEMPTS) {
            sleep_seconds(1);
            continue;
        }
        // A file that is not there is the caller's to mention.
        if (err != DOSERR_FILE_NOT_FOUND)
            report_file_error("SFOPEN", "Unable to open: %s", path);
        return nullptr;
    }
}

void error_message(const char *text) { con_cprintf("\n ERROR: %s.\n", text); }

void error_cannot_do(const char *text)
{
    char msg[120];
    snprintf(msg, sizeof msg, "Cannot %.111s", text);
    error_message(msg);
}

// Upper-cases the caller's own buffer, so name must be writable.
void error_access(char *name)
{
    str_upper(name);
    char msg[120];
    snprintf(msg, sizeof msg, "access %s", name);
    error_cannot_do(msg);
}

void path_join(char *out, const char *dir, const char *name)
{
    // Callers give room for a directory (62) and a name; strlen-based copy
    // keeps dir == out working.
    char tmp[160];
    snprintf(tmp, sizeof tmp, "%s\\%s", dir, name);
    strcpy(out, tmp);
}

void home_path(char *out, const char *name) { path_join(out, zrpath_dir, name); }

int set_directory(const char *path) { return change_directory(path, false); }

int free_handle_count()
{
    // A slot holding 0xFF is a free handle.
    uint8_t table[20];
    dos_handle_table(table);
    int n = 0;
    for (uint8_t e : table)
        if (e == 0xFF)
            n++;
    return n;
}

int close_all_files()
{
    // Streams are closed before the table is read, so a slot they released shows as free and isn't
    // counted twice.
    int n = dos_close_all_streams();
    uint8_t table[20];
    dos_handle_table(table);
    // Handles 0 to 4 are the DOS standard devices and stay open.
    for (int h = 5; h < 20; h++)
        if (table[h] != 0xFF && dos_close(h) == 0)
            n++;
    return n;
}

// The result lives in a static buffer that the next call overwrites. Example: 9, 5, 7 gives "
// 9:05.07".
char *time_format(int hours, int minutes, int seconds)
{
    static char buf[10];
    char wide[40];   // room for any int, so the format never truncates mid-number
    snprintf(wide, sizeof wide, "%2d:%02d.%02d", hours, minutes, seconds);
    copy_bounded(buf, wide, sizeof buf);
    return buf;
}

char *date_format(int month, int day, int year)
{
    static char buf[10];
    snprintf(buf, sizeof buf, "%2d-%02d-%02d", month, day, year % 100);
    return buf;
}

char *time_text()
{
    static char buf[10];
    int h, m, s, hs;
    clk_time(&h, &m, &s, &hs);
    // Midnight's hour is written as 24, so nine seconds past 00:05 reads "24:05.09". The copy into
    // this function's own buffer keeps the text intact when time_format is called again.
    copy_bounded(buf, time_format(h == 0 ? 24 : h, m, s), sizeof buf);
    return buf;
}

char *date_text()
{
    static char buf[10];
    int y, mo, d, wd;
    clk_date(&y, &mo, &d, &wd);
    copy_bounded(buf, date_format(mo, d, y), sizeof buf);
    return buf;
}

// Repairs the separator and a blank tens digit of the minutes: " 9. 5" becomes " 9:05". out needs
// 10 bytes.
void time_normalise(char *out, const char *text)
{
    copy_bounded(out, text, 10);
    const size_t n = strlen(out);
    if (n >= 3)
        out[2] = ':';
    if (n >= 4 && out[3] == ' ')
        out[3] = '0';
}

// Subtracts field by field and borrows from seconds up to hours. From "23:59.50" to "24:00.10" the
// differences are 1, -59 and -40, which settle to 0:00.20. A negative hour means the clock passed
// midnight and gains 24, so spans of a day or more can't be told apart from shorter ones.
char *elapsed_text(const char *start)
{
    static char buf[10];
    int h0, m0, s0, h1, m1, s1;
    time_fields(start, &h0, &m0, &s0);
    time_fields(time_text(), &h1, &m1, &s1);
    int h = h1 - h0, m = m1 - m0, s = s1 - s0;
    if (s < 0) {
        s += 60;
        m--;
    }
    if (m < 0) {
        m += 60;
        h--;
    }
    if (h < 0)
        h += 24;
    copy_bounded(buf, time_format(h, m, s), sizeof buf);
    return buf;
}

// Gives a minus b, ignoring seconds: "10:05" and " 9:50" give 605 - 590 = 15. The result is
// negative when a is the earlier clock time; no day is added.
int minutes_between(const char *a, const char *b)
{
    int ha, ma, sa, hb, mb, sb;
    time_fields(a, &ha, &ma, &sa);
    time_fields(b, &hb, &mb, &sb);
    return (ha * 60 + ma) - (hb * 60 + mb);
}

// Works in place and keeps the length, so columns still line up: " 0:05.09" becomes four blanks
// and "5.09". A period ends the blanking.
char *blank_leading_zeros(char *text)
{
    for (char *p = text; *p == ' ' || *p == '0' || *p == ':'; p++)
        *p = ' ';
    return text;
}

int key_at(int col, int row)
{
    con_gotoxy(col, row);
    char key[4];
    kbd_wait(key);
    // The cast keeps bytes above 127 from turning negative.
    const int c = upper(static_cast<uint8_t>(key[0]));
    con_putch(c);
    return c;
}

int wait_yes_no()
{
    int col, row;
    get_cursor(&col, &row);
    con_clreol();
    for (;;) {
        // Each try returns to the same cell, so a wrong key's echo is overwritten by the next one.
        const int c = key_at(col, row);
        if (c == 'Y' || c == 'N' || c == KEY_ESC)
            return c;
    }
}

int input_yes_no()
{
    int col, row;
    get_cursor(&col, &row);
    for (;;) {
        con_gotoxy(col, row);
        con_clreol();
        char buf[4] = "";
        input_tab_esc_ends = true;
        input_line(buf, 3, 0);
        // Esc is tested before the text, so it wins over a letter already typed. An empty line
        // returns KEY_CR, leaving the default to the caller; other text asks again.
        if (input_end_key == KEY_ESC)
            return KEY_ESC;
        const int c = upper(static_cast<uint8_t>(buf[0]));
        if (c == 0)
            return KEY_CR;
        if (c == 'Y' || c == 'N')
            return c;
    }
}

// size includes the terminator: with size 5, "ABCDEFG" is stored as "ABCD". A size of 0 or less
// writes nothing, not even the terminator.
void copy_bounded(char *dst, const char *src, int size)
{
    if (size <= 0)
        return;
    int i = 0;
    for (; i < size - 1 && src[i]; i++)
        dst[i] = src[i];
    dst[i] = 0;
}

// buf needs count + 1 bytes; a negative count yields an empty text.
char *fill_text(char *buf, int c, int count)
{
    if (count < 0)
        count = 0;
    memset(buf, c, static_cast<size_t>(count));
    buf[count] = 0;
    return buf;
}

void trim_leading_blanks(char *text)
{
    char *p = text;
    while (*p == ' ')
        p++;
    // Source and target overlap, hence memmove; the extra byte moves the terminator too.
    if (p != text)
        memmove(text, p, strlen(p) + 1);
}

void scrub_controls(char *text)
{
    // Read as unsigned so that characters from 0x80 up aren't mistaken for controls.
    for (unsigned char *p = reinterpret_cast<unsigned char *>(text); *p; p++)
        if (*p < 0x20)
            *p = '_';
}

void print_at(int col, int row, const char *fmt, ...)
{
    con_gotoxy(col, row);
    va_list ap;
    va_start(ap, fmt);
    con_vcprintf(fmt, ap);
    va_end(ap);
}

void print_text_at(int col, int row, const char *text)
{
    con_gotoxy(col, row);
    con_cputs(text);
}

void clear_eol_at(int col, int row)
{
    con_gotoxy(col, row);
    con_clreol();
}

void print_current_dir(char *drive_letter)
{
    char dir[80];
    current_dir_text(dir, sizeof dir);
    con_cprintf("   Current Directory: %s\n", dir);
    if (drive_letter)
        *drive_letter = dir[0];
}

void attribute_letter(int attr, char *out)
{
    // Table order is the priority when several bits are set: a hidden, read-only file shows 'h'.
    // Just one character is written, with no terminator.
    static constexpr struct { int bit; char letter; } letters[] = {
        {DOS_A_DIR, '\\'}, {DOS_A_VOLUME, 'v'}, {DOS_A_SYSTEM, 's'}, {DOS_A_HIDDEN, 'h'}, {DOS_A_RDONLY, 'r'},
    };
    for (const auto &l : letters)
        if (attr & l.bit) {
            *out = l.letter;
            return;
        }
    *out = ' ';
}
