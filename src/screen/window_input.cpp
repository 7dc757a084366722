// The line editor behind every prompt, its masked form, and the prompts
// built on it.
//
// Keys are reduced to one byte first: an extended key becomes its scan code
// + 80h (Down arrow becomes CR), so the key table below is one switch over
// bytes. The text never grows beyond the limit, in either mode.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/macros.h"
#include "platform/conio.h"
#include "screen/keyboard.h"
#include "screen/window.h"

int input_end_key = 0;
bool input_tab_esc_ends = false;

namespace {

enum : int {
    K_BS = 8, K_TAB = 9, K_CR = 13, K_ESC = 27,
    K_HOME = 0xC7, K_LEFT = 0xCB, K_RIGHT = 0xCD, K_END = 0xCF, K_INS = 0xD2, K_DEL = 0xD3,
    K_CTRL_END = 0xF5, K_CTRL_HOME = 0xF7,
};

struct Editor {
    char *buf;
    int limit;
    int pos;          // 1-based position of the cursor in the text
    int row, col0;    // window-relative screen row and column of text position 1
    bool insert;
    bool masked;
};

int text_len(const Editor &e) { return static_cast<int>(strlen(e.buf)); }

void show_char(const Editor &e, char c) { con_putch(e.masked ? '*' : static_cast<unsigned char>(c)); }

void cursor_to(const Editor &e) { con_gotoxy(e.col0 + e.pos - 1, e.row); }

// Redraw the text from position p to its end and blank `tail` cells after it.
void redraw_from(const Editor &e, int p, int tail)
{
    con_gotoxy(e.col0 + p - 1, e.row);
    for (const char *s = e.buf + p - 1; *s; s++)
        show_char(e, *s);
    for (int i = 0; i < tail; i++)
        con_putch(' ');
    cursor_to(e);
}

void delete_to_end(Editor &e)
{
    const int cut = text_len(e) - (e.pos - 1);
    if (cut <= 0)
        return;
    e.buf[e.pos - 1] = 0;
    redraw_from(e, e.pos, cut);
}

void delete_at_cursor(Editor &e)
{
    const int n = text_len(e);
    if (e.pos > n)
        return;
    memmove(e.buf + e.pos - 1, e.buf + e.pos, static_cast<size_t>(n - e.pos + 1));
    redraw_from(e, e.pos, 1);
}

void type_char(Editor &e, int code)
{
    const int n = text_len(e);
    const char c = static_cast<char>(code);
    if (!e.insert) {
        if (e.pos <= n) {
            e.buf[e.pos - 1] = c;
        } else if (n < e.limit) {
            e.buf[n] = c;
            e.buf[n + 1] = 0;
        } else {
            return;
        }
        show_char(e, c);
        e.pos++;
        return;
    }
    if (n >= e.limit)
        return;
    memmove(e.buf + e.pos, e.buf + e.pos - 1, static_cast<size_t>(n - e.pos + 2));
    e.buf[e.pos - 1] = c;
    e.pos++;
    redraw_from(e, e.pos - 1, 0);
}

// One key: 1 when it was CR.
bool apply_key(Editor &e, int code)
{
    switch (code) {
    case K_BS:
        if (e.pos > 1) {
            e.pos--;
            cursor_to(e);
            delete_at_cursor(e);
        }
        break;
    case K_CR:
        return true;
    case K_HOME:
        e.pos = 1;
        cursor_to(e);
        break;
    case K_LEFT:
        if (e.pos > 1)
            e.pos--;
        cursor_to(e);
        break;
    case K_RIGHT:
        if (e.pos <= text_len(e))
            e.pos++;
        cursor_to(e);
        break;
    case K_END:
        e.pos = text_len(e) + 1;
        cursor_to(e);
        break;
    case K_INS:
        e.insert = !e.insert;
        if (e.insert)
            cursor_shape(1, 7);
        else
            cursor_shape(6, 7);
        break;
    case K_DEL:
        delete_at_cursor(e);
        break;
    case K_CTRL_END:
        delete_to_end(e);
        break;
    case K_CTRL_HOME:
        e.pos = 1;
        cursor_to(e);
        delete_to_end(e);
        break;
    case 0:
        // A scan code that wraps to 00h would end the text in the middle.
        break;
    default:
        type_char(e, code);
        break;
    }
    return false;
}

// The key as one byte; `extended` tells whether it was an extended key.
int key_code(const char *key, bool *extended)
{
    if (key[0] == K_ESC && key[1]) {
        *extended = true;
        const int scan = static_cast<uint8_t>(key[1]);
        return scan == 0x50 ? K_CR : (scan + 0x80) & 0xFF;
    }
    *extended = false;
    return static_cast<uint8_t>(key[0]);
}

void edit(char *buf, int limit, int pos, bool masked)
{
    if (limit < 0)
        limit = 0;
    const int n = static_cast<int>(strlen(buf));
    if (pos < 0)
        pos = 0;
    // The caller put the cursor `pos` columns into the field; a position
    // beyond the text still edits at its end.
    const int col0 = con_wherex() - pos;
    if (pos > n)
        pos = n;
    Editor e{buf, limit, pos + 1, con_wherey(), col0, false, masked};
    input_end_key = 0;
    // Editing starts in overwrite mode, with its cursor: a screen that hid
    // the cursor between its commands still shows where the typing goes.
    cursor_shape(6, 7);

    for (;;) {
        e.insert = false;
        bool first = true;
        bool done = false;
        while (!done) {
            char key[4];
            kbd_wait(key);
            bool extended;
            const int code = key_code(key, &extended);
            if (extended)
                first = false;
            if (input_tab_esc_ends && (code == K_TAB || code == K_ESC) && !extended) {
                input_end_key = code;
                macro_input_pause_clear();
                goto finish;
            }
            if (first && code != K_CR)
                delete_to_end(e);
            first = false;
            done = apply_key(e, code);
        }
        if (!macro_input_pause())
            break;
        // A macro waited for the user's input: it goes on, and so does the edit.
        macro_input_pause_clear();
        macro_resume();
    }
finish:
    cursor_shape(6, 7);
    input_tab_esc_ends = false;
}

} // namespace

void input_line(char *buf, int limit, int pos) { edit(buf, limit, pos, false); }

void input_line_masked(char *buf, int limit, int pos) { edit(buf, limit, pos, true); }

int input_at(int col, int row, char *buf, int limit, int pos)
{
    // The editor takes the cursor as `pos` columns into the field.
    con_gotoxy(col + (pos > 0 ? pos : 0), row);
    input_tab_esc_ends = true;
    input_line(buf, limit, pos);
    return input_end_key == K_ESC;
}

int input_new(char *buf, int limit, int pos)
{
    buf[0] = 0;
    input_tab_esc_ends = true;
    input_line(buf, limit, pos);
    return input_end_key == K_ESC;
}

void input_after_prompt(char *text, int limit, int pos)
{
    const int col = con_wherex(), row = con_wherey();
    con_cputs(text);
    const int n = static_cast<int>(strlen(text));
    if (pos > n)
        pos = n;
    if (pos < 0)
        pos = 0;
    con_gotoxy(col + pos, row);
    input_line(text, limit, pos);
}

void input_number(int *value, int limit)
{
    char text[24];
    if (limit > static_cast<int>(sizeof text) - 1)
        limit = sizeof text - 1;
    snprintf(text, sizeof text, "%d", *value);
    input_after_prompt(text, limit, 0);
    *value = atoi(text);
}
