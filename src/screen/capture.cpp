// Capture buffer, spill file, capture file and the review window.
//
// Where this departs from the obvious: a block that cannot be allocated
// does not lose text. The oldest blocks are spilled to make room, and when
// even that leaves no room the full block itself is written to the spill
// file and reused. A spill file that cannot be written costs a message and
// suspends capture, so memory stays bounded and nothing kept is dropped.
// Saving over an existing file writes a new file beside it and renames it
// into place; an append that fails is cut back to the old length. Either
// way a failed save leaves the file as it was.
#include "screen/capture.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "config/settings.h"
#include "core/core.h"
#include "modem/calllog.h"
#include "platform/conio.h"
#include "platform/dosfs.h"
#include "platform/heap.h"
#include "platform/signals.h"
#include "screen/keyboard.h"
#include "screen/status.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"

int capture_state = CAPTURE_OFF;
CaptureBlock *capture_first = nullptr;
CaptureBlock *capture_last = nullptr;
int capture_kb_count = 0;
int capture_blocks_held = 0;
char capture_file_name[CAPTURE_NAME_MAX + 1] = "CAPTURE.ZR";
char capture_search_text[61] = "";
ChainPos capture_review_top = {nullptr, 0};

namespace {

constexpr char SPILL_NAME[] = "$$SPILL";
constexpr int COPY_PIECE = 2048;
constexpr int SPILL_GATHER = 32;
constexpr int KEY_ESC = 27;
constexpr int KEY_CR = 13;

int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

CaptureBlock *block_new(CaptureBlock *prev)
{
    auto *b = static_cast<CaptureBlock *>(far_alloc(sizeof(CaptureBlock)));
    if (!b)
        return nullptr;
    b->count = 0;
    b->spare = 0;
    b->next = nullptr;
    b->prev = prev;
    return b;
}

void spill_path(char *out) { home_path(out, SPILL_NAME); }

// The spill file stays open from its first spill until the capture is saved,
// discarded or ended: opening and closing it by name for every CL / 2 KB cost
// the receive path more than the writes themselves.
int spill_handle = -1;
long spill_end = 0;   // its length as written here; the handle stands there

// The held handle while it is still the one written here. One that stands
// anywhere else is no longer ours (a reset handle table gave its number to
// another file) and is forgotten, not closed; the next spill opens the file
// by name again.
int spill_held()
{
    if (spill_handle >= 0 && dos_seek(spill_handle, 0, 1) != spill_end)
        spill_handle = -1;
    return spill_handle;
}

void spill_release()
{
    if (spill_held() >= 0)
        dos_close(spill_handle);
    spill_handle = -1;
}

// The status line's idea of who we are talking to.
const char *status_subject() { return call_in_progress && connection_name[0] ? connection_name : "OFF LINE"; }

int write_all(int h, const void *p, unsigned n) { return file_write_far(h, p, n) == static_cast<int>(n) ? 0 : -1; }

// The spill's gathered blocks in one write: the spill runs in the middle of
// the receive path, where the far-memory writer's 512-byte pieces (and its
// retries, seconds long) would cost the terminal's throughput.
int spill_write(int h, const void *p, unsigned n) { return dos_write(h, p, n) == static_cast<int>(n) ? 0 : -1; }

int write_header(int h)
{
    char text[160];
    capture_header_text(text, sizeof text);
    return write_all(h, text, static_cast<unsigned>(strlen(text)));
}

// A message in a window of its own, so the terminal screen is not written on.
void capture_error(const char *what)
{
    win_open(11, 8, 67, 14, "");
    error_cannot_do(what);
    con_cputs(" ");
    wait_any_key();
    win_close();
}

void spill_error()
{
    win_open(11, 8, 67, 14, "");
    char name[] = "SPILL file";
    error_access(name);
    con_cputs(" ");
    wait_any_key();
    win_close();
}

// A block went full: link a new one, spilling when the chain is too long.
void block_full()
{
    CaptureBlock *cur = capture_last;
    CaptureBlock *b = block_new(cur);
    if (!b && capture_first != cur) {
        capture_spill(capture_blocks_held);
        b = block_new(cur);
    }
    if (!b) {
        // No room even for one more block: the full one goes to disk and is reused.
        cur->count = static_cast<int16_t>(CAPTURE_BLOCK_BYTES);
        if (capture_spill(CAPTURE_SPILL_ALL) == 0) {
            capture_first = capture_last = cur = block_new(nullptr);
            if (!cur)
                capture_state = CAPTURE_SUSPENDED;
        }
        status_capture_field();
        return;
    }
    cur->next = b;
    capture_last = b;
    capture_kb_count++;
    capture_blocks_held++;
    status_capture_field();
    const int limit = settings.CL > 0 ? settings.CL : 1;
    if (capture_blocks_held > limit) {
        const int n = limit / 2;
        capture_spill(n > 0 ? n : 1);
    }
}

void free_chain()
{
    for (CaptureBlock *b = capture_first; b;) {
        CaptureBlock *next = b->next;
        far_free(b);
        b = next;
    }
    capture_first = capture_last = nullptr;
}

// A sibling of path with another extension, for writing beside it.
void sibling(char *out, size_t size, const char *path, const char *ext)
{
    snprintf(out, size, "%s", path);
    char *base = out;
    for (char *p = out; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':')
            base = p + 1;
    if (char *dot = strrchr(base, '.'))
        *dot = 0;
    const size_t n = strlen(out);
    snprintf(out + n, size - n, ".%s", ext);
}

// The spill file (or the header) and then the chain, into an open handle.
// The spill is read through the held handle when there is one, so it is
// saved whole even when its name was deleted meanwhile (from a DOS shell).
int write_capture_body(int h)
{
    int s = spill_held();
    const bool held = s >= 0;
    if (held) {
        if (dos_seek(s, 0, 0) != 0)
            return -1;
    } else {
        char spill[160];
        spill_path(spill);
        s = dos_open(spill, share_flags(DOS_READ));
    }
    if (s >= 0) {
        static uint8_t piece[COPY_PIECE];
        int failed = 0;
        for (;;) {
            const int n = file_read_far(s, piece, sizeof piece);
            if (n < 0 || (n > 0 && write_all(h, piece, static_cast<unsigned>(n)) != 0)) {
                failed = -1;
                break;
            }
            if (n < static_cast<int>(sizeof piece))
                break;
        }
        if (held) {
            // Later spills go on at its end.
            if (dos_seek(s, spill_end, 0) != spill_end) {
                spill_handle = -1;
                dos_close(s);
            }
        } else {
            dos_close(s);
        }
        if (failed)
            return -1;
    } else if (write_header(h) != 0) {
        return -1;
    }
    for (CaptureBlock *b = capture_first; b; b = b->next) {
        int n = b->count;
        if (n > CAPTURE_BLOCK_BYTES)
            n = CAPTURE_BLOCK_BYTES;
        if (n > 0 && write_all(h, b->data, static_cast<unsigned>(n)) != 0)
            return -1;
    }
    return 0;
}

// A name beside path that names no file yet and is not path itself: the
// new text and the old file wait there, so that a file of the user's called
// CAPTURE.$$$ or CAPTURE.$$B (or a capture file so named) is never cut or
// removed. 0, or -1 when every candidate is taken.
int spare_sibling(char *out, size_t size, const char *path, char kind)
{
    static const char ALT[] = "$0123456789";
    for (const char *a = ALT; *a; a++) {
        const char ext[4] = {'$', '$', *a == '$' ? kind : *a, 0};
        sibling(out, size, path, ext);
        if (strcasecmp(out, path) != 0 && !file_exists(out))
            return 0;
    }
    return -1;
}

// Writes the capture to a new file and puts it in place of path.
int save_replacing(const char *path)
{
    char tmp[160], old[160];
    if (spare_sibling(tmp, sizeof tmp, path, '$') != 0) {
        error_cannot_do("create capture file");
        return 1;
    }
    const int h = file_create_retry(tmp);
    if (h < 0) {
        error_cannot_do("create capture file");
        return 1;
    }
    const bool ok = write_capture_body(h) == 0 && dos_commit(h) == 0;
    if (dos_close(h) != 0 || !ok) {
        if (ok)
            report_file_error("DRAM", "Unable to close: %s", tmp);
        dos_delete(tmp);
        error_cannot_do("write capture file");
        return 1;
    }
    const bool had_old = file_exists(path);
    if (had_old) {
        if (spare_sibling(old, sizeof old, path, 'B') != 0 || dos_rename(path, old) != 0) {
            dos_delete(tmp);
            error_cannot_do("write capture file");
            return 1;
        }
    }
    if (dos_rename(tmp, path) != 0) {
        if (had_old)
            dos_rename(old, path);
        dos_delete(tmp);
        error_cannot_do("write capture file");
        return 1;
    }
    if (had_old)
        dos_delete(old);
    return 0;
}

// Appends to an open handle; a failure cuts the file back to where it was.
int save_appending(int h, const char *path)
{
    const long end = dos_seek(h, 0, 2);
    const bool ok = end >= 0 && write_capture_body(h) == 0;
    if (!ok && end >= 0 && dos_seek(h, end, 0) >= 0)
        dos_write(h, nullptr, 0);
    if (dos_close(h) != 0) {
        report_file_error("DRAM", "Unable to close: %s", path);
        error_cannot_do("write capture file");
        return 1;
    }
    if (!ok) {
        error_cannot_do("write capture file");
        return 1;
    }
    return 0;
}

// The name dialog of Alt-C: 1 when a file was written, 0 when the user gave up.
int ask_and_save()
{
    con_cputs("\n Enter Filename for Capture Save: ");
    input_tab_esc_ends = true;
    input_after_prompt(capture_file_name, CAPTURE_NAME_MAX, 0);
    if (input_end_key == KEY_ESC)
        return 0;
    while (capture_file_name[0]) {
        if (capture_save(true) == 0)
            return 1;
        con_cputs("\n Try another filename: ");
        if (input_new(capture_file_name, CAPTURE_NAME_MAX, 0))
            return 0;
    }
    return 0;
}

void capture_off()
{
    capture_discard();
    capture_state = CAPTURE_OFF;
    status_name_changed = true;
    status_force_redraw();
    status_line_draw();
}

// Review: the text area is the window's interior, rows 1-22 of it.
int review_width() { return win_right - win_left + 1; }

} // namespace

void capture_review_draw(ChainPos top)
{
    con_clrscr();
    ChainPos p = top;
    char line[CHAIN_LINE_MAX + 1];
    const int width = review_width();
    for (int row = 1; row <= REVIEW_LINES && !chain_at_end(p); row++) {
        const int n = chain_read_line(&p, line);
        con_gotoxy(1, row);
        int col = 0;
        for (int i = 0; i < n && col < width; i++) {
            int c = static_cast<uint8_t>(line[i]);
            if (c == '\t') {
                do
                    con_putch(' ');
                while (++col % 8 && col < width);
                continue;
            }
            // Controls that would move the cursor or sound are shown as blanks.
            if (c == 7 || c == 8 || c == 10 || c == 13)
                c = ' ';
            if (col == width - 1 && row == REVIEW_LINES)
                break;   // the last cell would scroll the window
            con_putch(c);
            col++;
        }
    }
}

namespace {

ChainPos lines_back(ChainPos top, int n)
{
    for (int i = 0; i < n; i++) {
        ChainPos p = top;
        chain_line_start(&p);
        if (!p.block) {
            if (capture_first)
                return ChainPos{capture_first, 0};
            return top;
        }
        top = p;
    }
    return top;
}

ChainPos lines_forward(ChainPos top, int n)
{
    char line[CHAIN_LINE_MAX + 1];
    for (int i = 0; i < n; i++) {
        ChainPos p = top;
        chain_read_line(&p, line);
        if (chain_at_end(p))
            return top;
        top = p;
    }
    return top;
}

bool same_pos(ChainPos a, ChainPos b)
{
    auto norm = [](ChainPos &p) {
        while (p.block && p.index >= p.block->count && p.block->next) {
            p.block = p.block->next;
            p.index = 0;
        }
    };
    norm(a);
    norm(b);
    return a.block == b.block && a.index == b.index;
}

// "Search Capture Buffer": true and *top moved when the text was found.
bool capture_search(ChainPos *top)
{
    win_open(1, 9, 80, 13, "Search Capture Buffer");
    con_gotoxy(1, 2);
    con_cputs(" Search for: ");
    input_tab_esc_ends = true;
    input_after_prompt(capture_search_text, 60, static_cast<int>(strlen(capture_search_text)));
    if (input_end_key == KEY_ESC || !capture_search_text[0]) {
        win_close();
        return false;
    }
    str_upper(capture_search_text);
    win_open(20, 9, 60, 13, "");
    print_text_at(12, 2, "S E A R C H I N G");

    char line[CHAIN_LINE_MAX + 1];
    ChainPos p = *top;
    chain_read_line(&p, line);
    if (chain_at_end(p))
        p = ChainPos{capture_first, 0};
    const ChainPos start = p;
    bool found = false;
    do {
        const ChainPos here = p;
        chain_read_line(&p, line);
        str_upper(line);
        if (str_find(line, capture_search_text) >= 0) {
            *top = here;
            found = true;
            break;
        }
        if (chain_at_end(p))
            p = ChainPos{capture_first, 0};
    } while (!same_pos(p, start));
    win_close();
    win_close();
    return found;
}

} // namespace

void capture_header_text(char *out, int size)
{
    // date_text and time_text each have their own buffer.
    snprintf(out, static_cast<size_t>(size), "\r\n=====[ %s ]=====[ %s ]=====[ %s ]=====\r\n\r\n", status_subject(),
             date_text(), time_text());
}

void capture_put_slow(int c)
{
    if (capture_state != CAPTURE_ON || !capture_last)
        return;
    CaptureBlock *b = capture_last;
    int n = b->count;
    if (c == 8) {
        if (n > 0) {
            b->count = static_cast<int16_t>(n - 1);
        } else if (b->prev) {
            CaptureBlock *prev = b->prev;
            far_free(b);
            prev->next = nullptr;
            capture_last = prev;
            prev->count = static_cast<int16_t>(prev->count - 1);
            capture_kb_count--;
            capture_blocks_held--;
        }
        return;
    }
    b->data[n++] = static_cast<uint8_t>(c);
    b->count = static_cast<int16_t>(n);
    if (n >= CAPTURE_BLOCK_BYTES)
        block_full();
}

int capture_kb() { return capture_kb_count; }

void capture_set_state(int state)
{
    if (capture_first)
        capture_spill(CAPTURE_SPILL_ALL);
    spill_release();
    free_chain();
    capture_kb_count = 0;
    capture_blocks_held = 0;
    capture_state = state;
    if (state != CAPTURE_OFF) {
        status_force_redraw();
        capture_first = capture_last = block_new(nullptr);
        if (!capture_first) {
            // Without one block there is nothing to capture into.
            capture_state = CAPTURE_OFF;
            capture_error("capture: out of memory");
        }
    }
    status_name_changed = true;
    status_line_draw();
}

int capture_spill(int n)
{
    if (!capture_first)
        return 0;
    bool xoff = false;
    if (upper(settings.DM[0]) == 'S') {
        com_put_byte(static_cast<uint8_t>(settings.XF));
        xoff = true;
        sleep_seconds(2);
    }
    int h = spill_held();
    bool ok = true;
    long end = spill_end;
    if (h < 0) {
        char path[160];
        spill_path(path);
        h = dos_open(path, share_flags(DOS_RDWR));
        if (h < 0) {
            h = dos_create(path, 0);
            ok = h >= 0 && write_header(h) == 0;
        }
        end = ok ? dos_seek(h, 0, 2) : -1;
        ok = ok && end >= 0;
    }
    // Whole blocks, gathered so that a spill costs a few writes, not one a block.
    static uint8_t gather[SPILL_GATHER * CAPTURE_BLOCK_BYTES];
    for (int done = 0; ok && done < n && capture_first->next;) {
        int k = 0;
        for (CaptureBlock *b = capture_first; b->next && k < SPILL_GATHER && done + k < n; b = b->next, k++)
            memcpy(gather + k * CAPTURE_BLOCK_BYTES, b->data, CAPTURE_BLOCK_BYTES);
        if (spill_write(h, gather, static_cast<unsigned>(k * CAPTURE_BLOCK_BYTES)) != 0) {
            ok = false;
            break;
        }
        end += static_cast<long>(k) * CAPTURE_BLOCK_BYTES;
        for (int i = 0; i < k; i++) {
            CaptureBlock *b = capture_first;
            capture_first = b->next;
            capture_first->prev = nullptr;
            far_free(b);
            capture_blocks_held--;
        }
        done += k;
    }
    if (ok && n == CAPTURE_SPILL_ALL && capture_first) {
        const int count = capture_first->count > CAPTURE_BLOCK_BYTES ? CAPTURE_BLOCK_BYTES : capture_first->count;
        if (count > 0 && write_all(h, capture_first->data, static_cast<unsigned>(count)) != 0) {
            ok = false;
        } else {
            far_free(capture_first);
            capture_first = capture_last = nullptr;
        }
    }
    if (!ok && h >= 0 && end >= 0 && dos_seek(h, end, 0) >= 0)
        dos_write(h, nullptr, 0);   // a block half written is taken back
    // Kept open for the next spill, unless this one failed or emptied the chain.
    bool closed = true;
    if (ok && n != CAPTURE_SPILL_ALL) {
        spill_handle = h;
        spill_end = end;
    } else {
        spill_handle = -1;
        closed = h < 0 || dos_close(h) == 0;
    }
    if (!ok || !closed) {
        // The blocks not written stay; capture stops growing until the user acts.
        if (capture_state == CAPTURE_ON)
            capture_state = CAPTURE_SUSPENDED;
        spill_error();
        status_capture_field();
    }
    if (xoff)
        com_put_byte(static_cast<uint8_t>(settings.XO));
    return ok && closed ? 0 : -1;
}

int capture_save(bool asking)
{
    if (!capture_file_name[0])
        return 0;
    char path[160];
    snprintf(path, sizeof path, "%s\\%s", settings.CP, capture_file_name);
    if (asking && file_exists(path)) {
        for (;;) {
            con_cputs("\n Append to existing file? ");
            const int a = wait_yes_no();
            if (a == KEY_ESC)
                return 1;
            if (a == 'Y') {
                const int h = dos_open(path, share_flags(DOS_WRITE));
                if (h < 0)
                    continue;
                return save_appending(h, path);
            }
            con_cputs("\n Overwrite existing file? ");
            char key[4];
            kbd_wait(key);
            const int c = key[1] ? 0 : upper(static_cast<uint8_t>(key[0]));
            if (c >= ' ')
                con_putch(c);
            if (c != 'Y')
                return 1;
            break;
        }
    }
    return save_replacing(path);
}

void capture_discard()
{
    spill_release();
    free_chain();
    capture_kb_count = 0;
    capture_blocks_held = 0;
    char path[160];
    spill_path(path);
    dos_delete(path);
    status_capture_field();
}

void capture_toggle(const char *name)
{
    if (capture_state == CAPTURE_OFF) {
        capture_set_state(CAPTURE_ON);
        return;
    }
    if (name && name[0]) {
        copy_bounded(capture_file_name, name, sizeof capture_file_name);
        // A save that failed keeps the text (and capture) for another try.
        if (capture_save(false) == 0)
            capture_off();
        return;
    }
    win_open(11, 8, 67, 14, "Exit Capture Mode");
    con_cputs("\n Save the captured text?");
    print_marked("  [Y/n]  ");
    const int a = input_yes_no();
    if (a == 'Y' || a == KEY_CR) {
        if (ask_and_save()) {
            win_close();
            capture_off();
            return;
        }
    } else if (a == 'N') {
        win_close();
        capture_off();
        return;
    }
    win_close();
}

void capture_suspend()
{
    if (capture_state == CAPTURE_ON)
        capture_state = CAPTURE_SUSPENDED;
    else if (capture_state == CAPTURE_SUSPENDED)
        capture_state = CAPTURE_ON;
    else
        return;
    status_name_changed = true;
    status_force_redraw();
    status_line_draw();
}

void capture_leave()
{
    if (capture_state == CAPTURE_OFF)
        return;
    if (!sig_shutdown_requested())
        capture_toggle("");
    if (capture_state != CAPTURE_OFF) {
        // Leaving the program ends capture: what was not saved is kept on disk.
        capture_spill(CAPTURE_SPILL_ALL);
        free_chain();
        capture_state = CAPTURE_OFF;
    }
}

void capture_review()
{
    if (capture_state == CAPTURE_OFF)
        return;
    win_open(1, 1, 80, 24, "Review Capture Buffer");
    // The status row carries the review's help until it closes.
    const bool was_suppressed = status_suppressed;
    status_suppressed = true;
    status_area_begin();
    set_colors(settings.TF, settings.TB);
    con_gotoxy(1, 25);
    con_clreol();
    con_gotoxy(6, 25);
    con_cputs("\x11 [Home], [End], [PgUp] Backup, [PgDn] Forward, [L]ocate, [Esc] Exit \x10");
    status_area_end();
    cursor_hide();

    ChainPos top = chain_view_end();
    for (;;) {
        capture_review_draw(top);
        capture_review_top = top;
        char key[4];
        kbd_wait(key);
        const bool ext = key[0] == KEY_ESC && key[1];
        const int k = ext ? static_cast<uint8_t>(key[1]) : upper(static_cast<uint8_t>(key[0]));
        if (!ext && k == KEY_ESC)
            break;
        if (ext && k == SC_HOME)
            top = chain_view_home();
        else if (ext && k == SC_END)
            top = chain_view_end();
        else if (ext && k == SC_PGUP)
            top = lines_back(top, REVIEW_LINES);
        else if (ext && k == SC_UP)
            top = lines_back(top, 1);
        else if (ext && k == SC_DOWN)
            top = lines_forward(top, 1);
        else if (!ext && k == 'L')
            capture_search(&top);
        else
            top = lines_forward(top, REVIEW_LINES);
    }
    capture_review_top = top;
    win_close();
    cursor_show();
    status_suppressed = was_suppressed;
    status_line_init();
    status_force_redraw();
}

// Capture-chain line reader.

bool chain_at_end(const ChainPos &p)
{
    if (!p.block)
        return true;
    const CaptureBlock *b = p.block;
    int i = p.index;
    while (b && i >= b->count) {
        b = b->next;
        i = 0;
    }
    return !b;
}

void chain_step_forward(ChainPos *p)
{
    if (!p->block)
        return;
    if (++p->index >= p->block->count) {
        p->index = 0;
        p->block = p->block->next;
    }
}

void chain_step_back(ChainPos *p)
{
    if (!p->block)
        return;
    if (p->index == 0) {
        p->block = p->block->prev;
        if (!p->block) {
            p->index = 0;
            return;
        }
        p->index = p->block->count;
    }
    p->index--;
}

namespace {

// The character at a position, -1 at the end of the chain.
int chain_char(ChainPos *p)
{
    while (p->block && p->index >= p->block->count) {
        p->block = p->block->next;
        p->index = 0;
    }
    return p->block ? p->block->data[p->index] : -1;
}

} // namespace

int chain_read_line(ChainPos *p, char *out)
{
    int n = 0;
    int c;
    while ((c = chain_char(p)) >= 0 && c != '\r' && c != '\n') {
        if (n < CHAIN_LINE_MAX)
            out[n++] = static_cast<char>(c);
        chain_step_forward(p);
    }
    out[n] = 0;
    if (c >= 0) {
        chain_step_forward(p);
        const int d = chain_char(p);
        if ((c == '\r' && d == '\n') || (c == '\n' && d == '\r'))
            chain_step_forward(p);
    }
    chain_char(p);   // leaves no block at the end
    return n;
}

void chain_line_start(ChainPos *p)
{
    chain_step_back(p);
    if (!p->block)
        return;
    // Over the previous line's end: CR LF or LF CR, as the forward reader takes them.
    const int end = p->block->data[p->index];
    if (end == '\n' || end == '\r') {
        chain_step_back(p);
        if (!p->block)
            return;
        const int other = end == '\n' ? '\r' : '\n';
        if (p->block->data[p->index] == other) {
            chain_step_back(p);
            if (!p->block)
                return;
        }
    }
    while (p->block->data[p->index] != '\r' && p->block->data[p->index] != '\n') {
        chain_step_back(p);
        if (!p->block)
            return;
    }
    chain_step_forward(p);
    if (!p->block) {
        // The line began at the very end: the start of an empty last line.
        p->block = capture_last;
        p->index = capture_last ? capture_last->count : 0;
    }
}

ChainPos chain_view_home() { return ChainPos{capture_first, 0}; }

ChainPos chain_view_end()
{
    CaptureBlock *last = capture_last ? capture_last : capture_first;
    ChainPos p{last, last ? last->count : 0};
    for (int i = 0; i < REVIEW_LINES; i++) {
        chain_line_start(&p);
        if (!p.block)
            return ChainPos{capture_first, 0};
    }
    return p;
}
