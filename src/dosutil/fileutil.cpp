// The small file commands of the terminal screen: directory, change
// directory, view, copy, print, kill and the screen dump.
//
// Where this departs from the obvious: a copy never truncates its source.
// A destination that is the source under any name (the same file, a link
// to it) is refused, and the copy is written beside the destination and
// renamed into place, so a failed copy leaves the old destination as it
// was. Kill deletes exactly the file named: wildcards are refused, and a
// directory is never removed.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "dosutil/dosutil.h"
#include "platform/conio.h"
#include "platform/dosfs.h"
#include "platform/printer.h"
#include "platform/video.h"
#include "screen/keyboard.h"
#include "screen/window.h"

namespace {

constexpr int NAME_MAX_TYPED = 40;
constexpr int VIEW_LINE_MAX = 258;
constexpr int KEY_ESC = 27;

char kill_name[NAME_MAX_TYPED + 1] = "";

// "C:\DIR\" for the current drive and directory (always ending in '\').
void current_dir(char *out, int size)
{
    // Drives count from 1 here, so drive 3 gives 'C'. With "\DIR" as the directory the text
    // becomes "C:\DIR\"; a root that already ends in a backslash gets no second one. When the
    // directory can't be read, the root stands in for it.
    const int drive = dos_get_drive();
    char cwd[80];
    if (dos_getcwd(drive, cwd, sizeof cwd) != 0)
        strcpy(cwd, "\\");
    const size_t n = strlen(cwd);
    char text[100];
    snprintf(text, sizeof text, "%c:%s%s", 'A' + drive - 1, cwd, n > 0 && cwd[n - 1] == '\\' ? "" : "\\");
    copy_bounded(out, text, size);
}

// A prompt whose 40-character field would not fit beside it in the window
// gets the field on the next line.
void field_room(int width)
{
    // In a window 45 columns wide, the 25-character kill prompt leaves the cursor at column 26,
    // and 26 + 40 is past 45, so the field drops to the next line. With 62 columns and a
    // 14-character prompt, 15 + 40 fits and it stays beside the prompt.
    if (con_wherex() + width > win_right - win_left + 1)
        con_cputs("\n ");
}

// Reads a name after a prompt; 0 when the user left (Esc or empty).
int ask_name(const char *prompt, char *name)
{
    con_cputs(prompt);
    field_room(NAME_MAX_TYPED);
    const bool esc = input_new(name, NAME_MAX_TYPED, 0);
    // Trimming comes before the test for empty, so a name of blanks alone counts as leaving. The
    // buffer must hold 41 bytes.
    trim_blanks(name);
    return !esc && name[0];
}

// Translates the DOS path to a host path before asking the host about it. stat follows links, so a
// link reports the file it leads to, which same_file relies on. A path that can't be translated
// and a file that doesn't exist both give false.
bool host_stat(const char *dos_path, struct stat *st)
{
    char host[4096];
    return dos_host_path(dos_path, host, sizeof host) == 0 && stat(host, st) == 0;
}

// A missing name is also "not a directory", so callers still have to handle the failure of the
// open or delete that follows.
bool is_directory(const char *dos_path)
{
    struct stat st;
    return host_stat(dos_path, &st) && S_ISDIR(st.st_mode);
}

void show_access_error(const char *name)
{
    char text[NAME_MAX_TYPED + 20];
    copy_bounded(text, name, sizeof text);
    error_access(text);
}

// A sibling of path with another extension, for writing beside it.
void sibling(char *out, size_t size, const char *path, const char *ext)
{
    snprintf(out, size, "%s", path);
    // The extension is looked for after the last separator, so a dot in a directory name is left
    // alone: "C:\A.B\FILE" becomes "C:\A.B\FILE.$$$" and not "C:\A.$$$".
    char *base = out;
    for (char *p = out; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':')
            base = p + 1;
    if (char *dot = strrchr(base, '.'))
        *dot = 0;
    const size_t n = strlen(out);
    snprintf(out + n, size - n, ".%s", ext);
}

// The name the copy is written under first: beside the destination, naming
// nothing that exists (a source called DST.$$$ copied to DST.TXT, or a file
// of the user's by that name, would be cut to nothing and removed) and not
// the destination itself. 0, or -1 when every candidate is taken.
int spare_sibling(char *out, size_t size, const char *path)
{
    static const char *const EXTS[] = {"$$$", "$$0", "$$1", "$$2", "$$3", "$$4", "$$5", "$$6", "$$7", "$$8", "$$9"};
    for (const char *ext : EXTS) {
        sibling(out, size, path, ext);
        struct stat st;
        // The name comparison is needed besides the existence test: for a destination X.$$$ that
        // doesn't exist yet, the first candidate would be the destination itself, so X.$$0 is
        // tried next. Case is ignored because DOS names don't differ by case.
        if (strcasecmp(out, path) != 0 && !host_stat(out, &st))
            return 0;
    }
    return -1;
}

// Copies an open source into a new file at `to`; 0, or -1 after a message.
int copy_into(int src, const char *to)
{
    static uint8_t fallback[4096];
    uint8_t *buf = xfer_buffer ? xfer_buffer : fallback;
    const unsigned size = xfer_buffer ? static_cast<unsigned>(xfer_buffer_count) * 128 : sizeof fallback;
    char tmp[160];
    if (spare_sibling(tmp, sizeof tmp, to) != 0) {
        show_access_error(to);
        return -1;
    }
    const int dst = file_create_retry(tmp);
    if (dst < 0) {
        show_access_error(to);
        return -1;
    }
    bool ok = true;
    for (;;) {
        const int n = file_read_far(src, buf, size);
        if (n < 0 || (n > 0 && file_write_far(dst, buf, static_cast<unsigned>(n)) != n)) {
            ok = false;
            break;
        }
        // A read shorter than the buffer is the end of the file. With 4096 bytes, a file of 10000
        // takes reads of 4096, 4096 and 1808; one of exactly 8192 takes a third read that returns
        // 0 and writes nothing.
        if (n < static_cast<int>(size))
            break;
    }
    // A failure that shows up only at the close fails the copy as well, and up to this point the
    // old destination has not been touched.
    if (file_close_report(dst, tmp) != 0)
        ok = false;
    if (ok && file_exists(to) && dos_delete(to) != 0)
        ok = false;
    if (ok && dos_rename(tmp, to) != 0)
        ok = false;
    if (!ok) {
        dos_delete(tmp);
        error_cannot_do("write the copy");
        return -1;
    }
    return 0;
}

// Device and inode together identify a file whatever name leads to it, so another spelling or a
// link is recognised. If either file is missing the answer is false, which lets a copy to a new
// name go ahead.
bool same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    return host_stat(a, &sa) && host_stat(b, &sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int print_text(const char *s)
{
    for (; *s; s++)
        if (prn_putc(static_cast<uint8_t>(*s)) != 0)
            return -1;
    return 0;
}

} // namespace

// Works in a scratch buffer and copies the result back over the line, which may grow: a single TAB
// becomes eight characters. The caller's buffer must have room for the expanded text, up to the
// smaller of width and cut, plus the terminator.
char *expand_line_for_view(char *line, int width, int cut)
{
    char out[VIEW_LINE_MAX * 8 + 1];
    int n = 0;
    for (const char *p = line; *p && n < width; p++) {
        if (*p == '\b') {
            if (n < 1)
                break;   // nothing to take back: the line ends here
            n--;
        } else if (*p == '\t') {
            // A TAB is eight blanks wherever it stands, not a move to the next tab stop: "A<TAB>B"
            // gives ten characters. A BS after it takes back one of the blanks.
            for (int i = 0; i < 8 && n < width; i++)
                out[n++] = ' ';
        } else {
            out[n++] = *p;
        }
    }
    // Cutting waits until the backspaces have been applied. With width 100 and cut 77, 90
    // characters followed by 20 BS leave 70; cutting first would have left 57.
    if (n > cut)
        n = cut;
    out[n] = 0;
    strcpy(line, out);
    return line;
}

void disk_directory_list(const char *typed)
{
    char mask[NAME_MAX_TYPED + 8];
    copy_bounded(mask, typed, NAME_MAX_TYPED + 1);
    trim_blanks(mask);
    const size_t len = strlen(mask);
    // A bare directory or drive lists everything in it: "C:\DIR\" becomes "C:\DIR\*.*". At most 40
    // typed characters are kept, so the 48-byte buffer has room for the addition.
    if (len == 0 || mask[len - 1] == '\\' || mask[len - 1] == ':')
        strcat(mask, "*.*");
    const int drive = mask[1] == ':' ? mask[0] : 0;
    DosFind f{};
    if (dos_findfirst(mask, DOS_A_RDONLY | DOS_A_DIR, &f) != 0) {
        con_cprintf("   File %s not found.\n", mask);
    } else {
        static constexpr int columns[5] = {3, 18, 33, 48, 63};
        int col = 0;
        do {
            // In a do-while loop, continue still runs the dos_findnext in the condition, so the
            // dot entries are passed over without using up a column.
            if (strcmp(f.name, ".") == 0 || strcmp(f.name, "..") == 0)
                continue;
            char mark;
            attribute_letter(f.attr, &mark);
            con_gotoxy(columns[col], con_wherey());
            con_cprintf("%c%s", mark, f.name);
            if (++col == 5) {
                col = 0;
                con_cputs("\n");
            }
        } while (dos_findnext(&f) == 0);
        // A full row has already ended its line. Seven names make one row of five and one of two,
        // and just the second needs this newline.
        if (col)
            con_cputs("\n");
    }
    con_cprintf("\n   Bytes Available: %ld\n  ", disk_free_bytes(drive));
}

void disk_directory()
{
    win_open(1, 1, 80, 24, "Disk Directory");
    const bool was_direct = con_get_direct();
    con_set_direct(false);
    char mask[NAME_MAX_TYPED + 8];
    // The current directory is offered as the mask; accepted unchanged, it ends in a backslash and
    // so lists the whole directory.
    current_dir(mask, NAME_MAX_TYPED + 1);
    con_cputs("            Dir Mask: ");
    input_tab_esc_ends = true;
    input_after_prompt(mask, NAME_MAX_TYPED, 0);
    if (input_end_key != KEY_ESC) {
        con_cputs("\n\n");
        disk_directory_list(mask);
        wait_any_key();
    }
    con_set_direct(was_direct);
    win_close();
}

void change_directory()
{
    win_open(12, 5, 69, 12, "Change Directory");
    char dir[NAME_MAX_TYPED + 8];
    current_dir(dir, NAME_MAX_TYPED + 1);
    const size_t n = strlen(dir);
    // The root keeps its backslash, because "C:" without it means the current directory of that
    // drive and not its root. "C:\DIR\" is shown as "C:\DIR".
    if (n > 3 && dir[n - 1] == '\\')
        dir[n - 1] = 0;
    con_cprintf("\n    Current Directory: %s\n\n  Enter New Directory: ", dir);
    // The field's position is kept so that each retry clears it and asks again in the same place,
    // with the refused name still in the buffer. Esc empties the name, which ends the loop like an
    // empty entry.
    const int col = con_wherex(), row = con_wherey();
    for (;;) {
        con_gotoxy(col, row);
        con_clreol();
        input_tab_esc_ends = true;
        input_after_prompt(dir, NAME_MAX_TYPED, 0);
        if (input_end_key == KEY_ESC)
            dir[0] = 0;
        trim_blanks(dir);
        con_cputs("\n");
        if (!dir[0] || set_directory(dir))
            break;
        con_cputs(" Can't access that directory!\n");
    }
    win_close();
}

void view_file()
{
    win_open(33, 4, 77, 10, "View File");
    con_gotoxy(1, 3);
    bool cancelled = false;
    FILE *f = ask_text_file("", "", &cancelled);
    win_close();
    if (!f)
        return;
    char title[80];
    snprintf(title, sizeof title, "View File '%.40s', [Esc] Exit", ask_text_name);
    win_open(1, 1, 80, 24, title);
    const bool was_direct = con_get_direct();
    con_set_direct(false);
    // Larger than what fgets is allowed to read, because expand_line_for_view writes the widened
    // text back into it. A file line of more than 258 characters arrives in pieces, and each piece
    // is shown and counted as a line.
    char line[VIEW_LINE_MAX * 8 + 2];
    int shown = 0, next_more = 21;
    bool stopped = false, after_more = false;
    while (fgets(line, VIEW_LINE_MAX + 1, f)) {
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] == '\n')
            line[--n] = 0;
        expand_line_for_view(line, 100, 77);
        con_cprintf("%s\n", line);
        after_more = false;
        if (++shown == next_more) {
            next_more += 16;
            con_cputs(" <<< MORE >>> ");
            char key[4];
            kbd_wait(key);
            if (key[0] == KEY_ESC && !key[1]) {
                stopped = true;
                break;
            }
            con_gotoxy(1, con_wherey());
            con_clreol();
            after_more = true;
        }
    }
    // The closing wait keeps the last lines readable before the window goes. It is left out when
    // Esc stopped the listing, or when the file ended right at a MORE pause, where a key has just
    // been pressed.
    if (!stopped && !after_more) {
        con_cputs("\n");
        wait_any_key();
    }
    fclose(f);
    con_set_direct(was_direct);
    win_close();
}

void copy_file()
{
    win_open(10, 3, 71, 11, "File Copy");
    con_cputs("\n");
    char from[NAME_MAX_TYPED + 1] = "", to[NAME_MAX_TYPED + 1] = "";
    // The outer loop asks for a source until one opens, the inner one for a destination while that
    // source stays open. Leaving at the destination prompt ends the whole command instead of going
    // back to the source.
    for (;;) {
        if (!ask_name("   Copy from: ", from))
            break;
        con_cputs("\n");
        const int src = is_directory(from) ? -1 : dos_open(from, share_flags(DOS_READ));
        if (src < 0) {
            show_access_error(from);
            continue;
        }
        bool done = false;
        for (;;) {
            if (!ask_name("   Copy to  : ", to)) {
                done = true;
                break;
            }
            con_cputs("\n");
            if (same_file(from, to)) {
                error_cannot_do("copy a file onto itself");
                continue;
            }
            if (is_directory(to)) {
                show_access_error(to);
                continue;
            }
            if (copy_into(src, to) == 0) {
                done = true;
                break;
            }
            // The failed attempt may have read part or all of the source, so it is rewound;
            // otherwise the next copy would lack its beginning.
            dos_seek(src, 0, 0);
        }
        dos_close(src);
        if (done)
            break;
    }
    win_close();
}

void print_file()
{
    win_open(33, 4, 77, 10, "Print File");
    con_gotoxy(1, 3);
    bool cancelled = false;
    FILE *f = ask_text_file("", "", &cancelled);
    if (!f) {
        win_close();
        return;
    }
    con_cputs("\n Make printer ready.\n");
    wait_any_key();
    win_close();
    // A page length of zero or less turns paging off, since the line count would otherwise reach
    // it at every line.
    const bool paginate = setting_true(settings.PG) && settings.LP > 0;
    int ok = print_text("\r\n\r\n\r\n");
    char line[VIEW_LINE_MAX + 2];
    int lines = 0;
    while (ok == 0 && fgets(line, VIEW_LINE_MAX + 1, f)) {
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] == '\n')
            line[--n] = 0;
        ok = print_text(line) == 0 && print_text("\r\n") == 0 ? 0 : -1;
        // With LP at 60, the 60th line is followed by a form feed and three line ends as top
        // margin, and the count starts again. Lines are counted as read, so one split at 258
        // characters counts more than once.
        if (ok == 0 && paginate && ++lines >= settings.LP) {
            lines = 0;
            ok = print_text("\f\r\n\r\n\r\n");
        }
    }
    if (ok == 0)
        ok = print_text("\f\r\n");
    // Flush and close run after a printer failure too; the loop has merely stopped early with ok
    // at -1, and the message follows.
    prn_flush();
    fclose(f);
    if (ok != 0) {
        win_open(33, 4, 77, 10, "Print File");
        error_cannot_do("access the printer");
        con_cputs(" ");
        wait_any_key();
        win_close();
    }
}

void kill_file()
{
    win_open(33, 4, 77, 10, "Kill File");
    con_gotoxy(1, 3);
    // Repeats until a delete succeeds or the user leaves. A wildcard, a directory and a failed
    // delete all lead to the same message and a new prompt.
    for (;;) {
        if (!ask_name(" Enter Filename to Kill: ", kill_name))
            break;
        con_cputs("\n");
        // Only the file named: no wildcards, never a directory.
        if (!strpbrk(kill_name, "*?") && !is_directory(kill_name) && dos_delete(kill_name) == 0)
            break;
        show_access_error(kill_name);
    }
    win_close();
}

void screen_dump()
{
    char path[160];
    snprintf(path, sizeof path, "%s\\$$SCREEN", settings.CP);
    int h;
    // An existing dump file is added to at its end, so successive dumps follow one another;
    // otherwise a new one is created. Failures up to here return without a message from this
    // function.
    if (file_exists(path)) {
        h = dos_open(path, share_flags(DOS_RDWR));
        if (h < 0)
            return;
        if (dos_seek(h, 0, 2) < 0) {
            dos_close(h);
            return;
        }
    } else {
        h = file_create_retry(path);
        if (h < 0)
            return;
    }
    int col, row;
    vid_get_cursor(&col, &row);
    for (int r = 1; r <= 24; r++) {
        char text[VID_COLS + 2];
        // The scan runs from the right to find the last cell that is neither blank nor zero, so
        // trailing blanks are not written. An empty row leaves last at 0 and becomes a bare CR LF.
        // A full row plus CR LF exactly fills the buffer.
        int last = 0;
        for (int c = VID_COLS; c >= 1; c--)
            if ((cell_get(c, r) & 0xFF) != ' ' && (cell_get(c, r) & 0xFF) != 0) {
                last = c;
                break;
            }
        for (int c = 1; c <= last; c++)
            text[c - 1] = static_cast<char>(cell_get(c, r) & 0xFF);
        text[last] = '\r';
        text[last + 1] = '\n';
        if (dos_write(h, text, static_cast<unsigned>(last + 2)) != last + 2)
            break;
    }
    vid_set_cursor(col, row);
    file_close_report(h, path);
}
