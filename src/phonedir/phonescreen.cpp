// The phone directory screen: one page of 16 entries in a full-screen
// window, six column sets, the entry commands (Add, Change, Delete, Mark,
// Locate, Exchange, Rev. Date) and the ways to dial from it. It hands a
// command key back to the dispatcher for Alt-keys typed here and for the
// automatic redial after BUSY.
//
// Rows are drawn cell by cell from the text phone_entry_row builds, so a
// damaged record never moves the cursor or scrolls the window.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/common.h"
#include "config/settings.h"
#include "modem/calllog.h"
#include "modem/dialer.h"
#include "modem/modem.h"
#include "phonedir/phonedir.h"
#include "platform/conio.h"
#include "platform/line.h"
#include "platform/vmodem.h"
#include "screen/capture.h"
#include "screen/keyboard.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "transfer/transfer.h"

int list_mode = 0;
void (*phone_screen_key_hook)() = nullptr;

namespace {

constexpr int KEY_ESC = 27, KEY_CR = 13;
constexpr int ROW_WIDTH = 78;
constexpr int FIRST_ROW = 3;   // row of entry 1
constexpr uint8_t DOUBLE_LINE = 0xCD;

constexpr const char *MODE_HEADERS[6] = {
    "  Hours    Phone Number  Date  Baud  P D S",
    "  No. Elapse   Date   Time  Pr  U/L   D/L ",
    "  No. Elapse    Script      Pr  U/L   D/L ",
    "      Password          VT100 Strip  HDX  ",
    "  Hours              Comment 1            ",
    "                Comment 2                 ",
};

constexpr const char *HELP_LINES[3] = {
    " Entry Number      [A]dd       [G] Mark       [Home] 1st Page     [PgUp] Back",
    " [M]anual Dial     [C]hange    [L]oc 1st      [End] Last Page     [PgDn] Frwd",
    " [E]xch Ph Dir     [K]ill      [N]ext Loc     [T]oggle Screen     [R]ev. Date",
};

enum ScreenAction : uint8_t {
    SA_NONE, SA_DIAL, SA_LEAVE, SA_MARK_ONE, SA_AUTO_DIAL, SA_ADD, SA_CHANGE, SA_EXCHANGE, SA_MARK,
    SA_DELETE, SA_LOCATE, SA_MANUAL, SA_NEXT_LOC, SA_REV_DATE, SA_ABORT, SA_MODE_NEXT, SA_MODE_BACK,
    SA_HOME, SA_END, SA_PGUP, SA_PGDN, SA_UP, SA_DOWN, SA_CAPTURE,
};

struct KeyRow {
    bool extended;
    uint8_t code;        // character, or scan code for an extended key
    ScreenAction action;
};

constexpr KeyRow KEY_TABLE[] = {
    {false, KEY_CR, SA_DIAL},     {false, KEY_ESC, SA_LEAVE},   {false, ' ', SA_MARK_ONE},
    {false, '!', SA_AUTO_DIAL},   {false, '*', SA_AUTO_DIAL},   {false, '+', SA_AUTO_DIAL},
    {false, '-', SA_AUTO_DIAL},   {false, 'A', SA_ADD},         {false, 'C', SA_CHANGE},
    {false, 'E', SA_EXCHANGE},    {false, 'G', SA_MARK},        {false, 'K', SA_DELETE},
    {false, 'L', SA_LOCATE},      {false, 'M', SA_MANUAL},      {false, 'N', SA_NEXT_LOC},
    {false, 'R', SA_REV_DATE},    {false, 'S', SA_ABORT},       {false, 'T', SA_MODE_NEXT},
    {true, SC_RIGHT, SA_MODE_NEXT}, {true, SC_LEFT, SA_MODE_BACK}, {true, SC_HOME, SA_HOME},
    {true, SC_END, SA_END},       {true, SC_PGUP, SA_PGUP},     {true, SC_PGDN, SA_PGDN},
    {true, SC_UP, SA_UP},         {true, SC_DOWN, SA_DOWN},     {true, SC_ALT_C, SA_CAPTURE},
};

struct ScreenState {
    int fg, bg;              // the window's colours
    int pending;             // scan code for the dispatcher
    bool leave;
    bool connected;
    char locate_text[32];
    int found_page, found_index;
};
ScreenState st;

int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

PhoneEntry &slot(int index) { return phone_page.entry[index - 1]; }

void ensure_screen_page()
{
    if (loaded_page != screen_page)
        phone_page_load(screen_page);
}

// Text at window position (col, row), one cell per byte whatever it is.
void put_cells(int col, int row, const char *text, int width)
{
    int l, t, r, b;
    con_get_window(&l, &t, &r, &b);
    const int attr = con_get_attr();
    const int n = static_cast<int>(strlen(text));
    for (int i = 0; i < width && l + col - 1 + i <= r; i++) {
        const uint8_t c = i < n ? static_cast<uint8_t>(text[i]) : ' ';
        cell_put(l + col - 1 + i, t + row - 1, static_cast<uint16_t>(attr << 8 | c));
    }
}

void draw_entry_line(int index, bool highlighted)
{
    if (highlighted)
        set_colors(settings.DU, settings.DV);
    else
        set_colors(st.fg, st.bg);
    char row[100];
    phone_entry_row(slot(index), screen_page * PHONE_PAGE_ENTRIES + index, list_mode, row, sizeof row);
    put_cells(1, FIRST_ROW + index - 1, row, ROW_WIDTH);
    set_colors(st.fg, st.bg);
}

void draw_page()
{
    ensure_screen_page();
    for (int e = 1; e <= PHONE_PAGE_ENTRIES; e++)
        draw_entry_line(e, e == screen_entry);
}

void draw_mode_header()
{
    put_cells(36, 1, MODE_HEADERS[list_mode], 42);
    char line[44];
    fill_text(line, DOUBLE_LINE, 42);
    put_cells(36, 2, line, 42);
}

void draw_screen()
{
    put_cells(1, 1, "  #        BBS Description", 35);
    char line[80];
    fill_text(line, DOUBLE_LINE, 34);
    put_cells(1, 2, line, 35);
    draw_mode_header();
    draw_page();
    fill_text(line, DOUBLE_LINE, ROW_WIDTH);
    put_cells(1, 19, line, ROW_WIDTH);
    for (int i = 0; i < 3; i++)
        print_marked_at(1, 20 + i, HELP_LINES[i]);
    con_gotoxy(78, 22);
}

void draw_dir_name()
{
    char name[12];
    snprintf(name, sizeof name, "%-8.8s", settings.PD);
    const int attr = cell_get(47, 1) >> 8;
    for (int i = 0; i < 8; i++)
        cell_put(48 + i, 1, static_cast<uint16_t>(attr << 8 | static_cast<uint8_t>(name[i])));
}

void highlight(int index)
{
    if (index == screen_entry) {
        draw_entry_line(index, true);
        return;
    }
    draw_entry_line(screen_entry, false);
    screen_entry = index;
    draw_entry_line(screen_entry, true);
}

void show_page(int page, int index)
{
    screen_page = page;
    screen_entry = index;
    phone_page_load(page);
    draw_page();
}

// A store the user asked for; a failure is said, not swallowed.
void store_screen_page()
{
    if (phone_page_store(screen_page))
        return;
    win_open(17, 5, 63, 9, "");
    error_cannot_do("write the Phone Directory");
    wait_any_key();
    win_close();
}

// "\n Enter the # to %s: " with the highlighted entry's number; 0 for Esc or empty.
int ask_number(const char *title, const char *verb)
{
    win_open(41, 1, 71, 5, title);
    con_cprintf("\n Enter the # to %s: ", verb);
    char buf[8];
    snprintf(buf, sizeof buf, "%d", screen_page * PHONE_PAGE_ENTRIES + screen_entry);
    const int col = con_wherex(), row = con_wherey();
    con_cputs(buf);
    const bool esc = input_at(col, row, buf, 4, 0) != 0;
    win_close();
    return (esc || !buf[0]) ? 0 : atoi(buf);
}

void set_mode(int mode)
{
    if (mode == list_mode)
        return;
    list_mode = mode;
    draw_mode_header();
    draw_page();
}

uint32_t normal_speed(long typed)
{
    switch (typed) {
    case 19: return 19200;
    case 38: return 38400;
    case 115: return 115200;
    case 300: case 1200: case 2400: case 4800: case 9600: case 19200: case 38400: case 115200:
        return static_cast<uint32_t>(typed);
    default:
        return static_cast<uint32_t>(settings.BA);
    }
}

// A one-character flag field: the old value stays on an empty answer.
bool edit_flag(const char *label, char *flag)
{
    con_cprintf("%s: [T]rue or [F]alse ", label);
    char buf[4] = {static_cast<char>(*flag > ' ' ? *flag : 0), 0};
    const int col = con_wherex(), row = con_wherey();
    con_cputs(buf);
    if (input_at(col, row, buf, 1, 0))
        return false;
    if (buf[0])
        *flag = static_cast<char>(upper(static_cast<uint8_t>(buf[0])));
    return true;
}

char protocol_from_key(int key)
{
    if (key <= ' ')
        return static_cast<char>(key);
    for (int i = 0; i < PROTO_MENU_SIZE; i++)
        if (proto_menu[i].available && upper(proto_menu[i].key) == upper(key))
            return static_cast<char>('A' + i);
    return 0;
}

void edit_transfer_method(PhoneEntry &e)
{
    int count = 0;
    for (const ProtocolMenuEntry &m : proto_menu)
        count += m.available ? 1 : 0;
    int top = 3, bottom = 7 + count;
    if (bottom > 24) {
        top = 3 + 24 - bottom;
        if (top < 1)
            top = 1;
        bottom = 24;
    }
    win_open(20, top, 60, bottom, "Transfer Method");
    for (int i = 0; i < PROTO_MENU_SIZE; i++) {
        if (!proto_menu[i].available)
            continue;
        con_cputs(e.transfer == 'A' + i ? "\n  Current ->" : "\n            ");
        print_marked(proto_menu[i].label);
    }
    con_cputs("\r\n            [\x11\xC4\xD9] No Change ");
    for (;;) {
        char key[4];
        kbd_wait(key);
        if (key[1])
            continue;
        const int k = upper(static_cast<uint8_t>(key[0]));
        if (k == KEY_CR)
            break;
        if (k == KEY_ESC) {
            e.transfer = PROTOCOL_NONE;
            break;
        }
        const char code = protocol_from_key(k);
        if (code >= 'A' && code <= 'Z') {
            con_putch(k);
            e.transfer = code;
            break;
        }
    }
    win_close();
}

// Room for a longer number while it is typed: up to the window's edge.
constexpr int PHONE_TYPED_ROOM = 32;
constexpr const char *INDICATORS = "-+*!";

// The virtual modem dials what MODEM.PHN gives a number: a host[:port] too
// long for the field gets a number of its own there, the indicators typed
// around it kept in the field. 1 when the field now holds that number.
int map_long_number(const char *typed, char *phone, int size)
{
    std::string body = typed, lead, trail;
    while (!body.empty() && lead.size() < 3 && strchr(INDICATORS, body.front())) {
        lead += body.front();
        body.erase(0, 1);
    }
    while (!body.empty() && trail.size() < 3 && strchr(INDICATORS, body.back())) {
        trail.insert(0, 1, body.back());
        body.pop_back();
    }
    if (body.empty())
        return 0;
    con_cputs(" Give it a number in MODEM.PHN?  y/n  ");
    if (wait_yes_no() != 'Y')
        return 0;
    const std::string path = vmodem_phone_path();
    const std::string num = vmodem_phone_add(path.c_str(), body);
    const std::string field = lead + num + trail;
    if (num.empty() || static_cast<int>(field.size()) >= size) {
        con_cprintf("\n Cannot write %s.\n", path.c_str());
        wait_any_key();
        return 0;
    }
    copy_bounded(phone, field.c_str(), size);
    return 1;
}

// The number field keeps the file's 14 characters; what is typed there is
// never cut short silently (the call would go elsewhere). A longer number is
// refused with a message, or, through the virtual modem, given a number in
// MODEM.PHN. 1 when Esc ended the field.
int edit_phone(PhoneEntry &e, int index)
{
    const int row = FIRST_ROW + index - 1;
    const int field = static_cast<int>(sizeof e.phone) - 1;
    char typed[PHONE_TYPED_ROOM + 1];
    copy_bounded(typed, e.phone, sizeof typed);
    for (bool told = false;; told = true) {
        const int esc = input_at(46, row, typed, PHONE_TYPED_ROOM, 0);
        const int n = static_cast<int>(strlen(typed));
        int done = n <= field;
        if (done) {
            copy_bounded(e.phone, typed, sizeof e.phone);
        } else if (esc && told) {
            // Refused once already: Esc leaves the old number.
        } else if (win_open(12, 8, 69, 14, "Phone Number")) {
            con_cprintf("\n The number holds %d characters, this one %d.\n", field, n);
            if (strcmp(line_desc(settings.CM), "modem") == 0) {
                done = map_long_number(typed, e.phone, sizeof e.phone);
            } else {
                con_cputs(" Shorten it: it is not stored cut.  ");
                wait_any_key();
            }
            win_close();
        }
        draw_entry_line(index, index == screen_entry);
        if (done || esc)
            return esc;   // Esc on a refused number keeps the old one
    }
}

// The entry editor: every field in place, Esc in any field ends it and
// keeps what was changed before.
void edit_entry(int index, bool is_new)
{
    set_mode(0);
    PhoneEntry &e = slot(index);
    const int row = FIRST_ROW + index - 1;
    char speed[12];
    if (is_new) {
        phone_speed_text(e.baud, speed);
        print_text_at(67, row, speed);
        print_at(73, row, "%c %d %d", "NEOM"[settings.PA & 3], settings.DA, settings.ST);
    }
    do {
        if (input_at(5, row, e.name, 30, 0) || input_at(36, row, e.hours, 9, 0) || edit_phone(e, index))
            break;
        if (e.baud)
            snprintf(speed, sizeof speed, "%lu", static_cast<unsigned long>(e.baud));
        else
            speed[0] = 0;
        const bool esc = input_at(67, row, speed, 5, 0) != 0;
        if (!esc && speed[0])
            e.baud = normal_speed(atol(speed));
        char text[8];
        phone_speed_text(e.baud, text);
        print_text_at(67, row, text);
        if (esc)
            break;
        char p[4] = {"NEOM"[e.parity & 3], 0};
        if (input_at(73, row, p, 1, 0))
            break;
        e.parity = static_cast<uint8_t>(parity_code(p[0]));
        char d[4];
        snprintf(d, sizeof d, "%d", e.data_bits);
        const bool d_esc = input_at(75, row, d, 1, 0) != 0;
        e.data_bits = static_cast<uint8_t>(atoi(d) == 7 ? 7 : 8);
        print_at(75, row, "%d", e.data_bits);
        if (d_esc)
            break;
        char s[4];
        snprintf(s, sizeof s, "%d", e.stop_bits);
        const bool s_esc = input_at(77, row, s, 1, 0) != 0;
        e.stop_bits = static_cast<uint8_t>(atoi(s) == 2 ? 2 : 1);
        print_at(77, row, "%d", e.stop_bits);
        if (s_esc)
            break;

        char title[24];
        snprintf(title, sizeof title, "Misc Fields, #%d", screen_page * PHONE_PAGE_ENTRIES + index);
        win_open(31, row, 78, row + 6, title);
        con_cputs(" Script Name   : ");
        int col = con_wherex(), r = con_wherey();
        con_cputs(e.script);
        bool stop = input_at(col, r, e.script, 12, 0) != 0;
        trim_blanks(e.script);
        if (!stop) {
            con_cputs("\n Password      : ");
            col = con_wherex();
            r = con_wherey();
            for (size_t i = 0; i < strlen(e.password); i++)
                con_putch('*');
            con_gotoxy(col, r);
            input_tab_esc_ends = true;
            char pw[32];
            copy_bounded(pw, e.password, sizeof pw);
            input_line_masked(pw, 23, 0);
            stop = input_end_key == KEY_ESC;
            if (!stop)
                copy_bounded(e.password, pw, sizeof e.password);
        }
        if (!stop)
            stop = !edit_flag("\n VT-100 Mode   ", &e.vt100) || !edit_flag("\n 8th Bit Strip ", &e.strip) ||
                   !edit_flag("\n Half Duplex   ", &e.half_duplex);
        win_close();
        if (stop)
            break;

        win_open(15, row - 1, 67, row + 4, "Comments");
        con_cprintf("\n No. 1: %s\n No. 2: %s", e.comment1, e.comment2);
        stop = input_at(9, 2, e.comment1, 32, 0) || input_at(9, 3, e.comment2, 42, 0);
        win_close();
        if (stop)
            break;

        edit_transfer_method(e);

        if (!is_new) {
            win_open(42, row + 3, 72, row + 6, "Totals");
            con_cputs(" Clear Totals? ");
            if (input_yes_no() == 'Y') {
                e.calls = 0;
                e.minutes = 0;
                e.bytes_sent = 0;
                e.bytes_received = 0;
            }
            win_close();
        }
    } while (false);
    if (e.name[0] && strcmp(e.name, current_call.destination) == 0) {
        current_call.transfer_method = e.transfer;
        copy_bounded(current_call.password, e.password, sizeof current_call.password);
    }
}

void add_entry()
{
    const int old_page = screen_page;
    int page = 0, index = 0;
    for (;; page++) {
        phone_page_load(page);
        if (phone_page_missing) {
            memset(phone_page.bytes, 0, sizeof phone_page.bytes);
            for (PhoneEntry &e : phone_page.entry)
                e.empty = 1;
            if (!phone_page_store(page)) {
                phone_page_load(old_page);
                win_open(17, 5, 63, 9, "");
                error_cannot_do("expand Phone Directory");
                wait_any_key();
                win_close();
                return;
            }
        }
        for (int k = 1; k <= PHONE_PAGE_ENTRIES && !index; k++)
            if (!phone_entry_in_use(slot(k)))
                index = k;
        if (index)
            break;
    }
    draw_entry_line(screen_entry, false);
    screen_page = page;
    screen_entry = index;
    phone_entry_init(slot(index));
    draw_page();
    edit_entry(index, true);
    store_screen_page();
    draw_page();
}

void change_entry()
{
    const int n = ask_number("Update", "change");
    if (!n)
        return;
    const int old_page = screen_page;
    const int index = entry_number_to_page(n);
    if (screen_page != old_page)
        draw_page();
    if (!index || !phone_entry_in_use(slot(index)))
        return;
    highlight(index);
    edit_entry(index, false);
    store_screen_page();
    draw_page();
}

void delete_entry()
{
    const int index = ask_number("Delete", "delete") - screen_page * PHONE_PAGE_ENTRIES;
    if (index < 1 || index > PHONE_PAGE_ENTRIES)
        return;
    if (call_entry == index && call_page == screen_page)
        call_entry = call_page = 0;
    slot(index).empty = 1;
    draw_page();
    store_screen_page();
}

void rev_date()
{
    const int index = ask_number("Change Date", "change") - screen_page * PHONE_PAGE_ENTRIES;
    if (index < 1 || index > PHONE_PAGE_ENTRIES || !phone_entry_in_use(slot(index)))
        return;
    set_mode(1);
    highlight(index);
    PhoneEntry &e = slot(index);
    const int row = FIRST_ROW + index - 1;
    if (!input_at(49, row, e.date, 8, 0))
        input_at(58, row, e.time, 5, 0);
    store_screen_page();
    draw_page();
}

void toggle_mark(int n, int shown_page)
{
    const int index = entry_number_to_page(n);
    if (!index || !phone_entry_in_use(slot(index)))
        return;
    PhoneEntry &e = slot(index);
    e.mark = e.mark == MARK_OFF ? MARK_ON : MARK_OFF;
    if (screen_page == shown_page)
        draw_entry_line(index, index == screen_entry);
    phone_page_store(screen_page);
}

void set_all_marks(uint8_t mark)
{
    const int pages = phone_page_count();
    for (int p = 0; p < pages; p++) {
        phone_page_load(p);
        for (PhoneEntry &e : phone_page.entry)
            if (phone_entry_in_use(e))
                e.mark = mark;
        phone_page_store(p);
    }
    phone_page_load(screen_page);
    draw_page();
}

bool is_item_end(char c) { return c == 0 || c == ' ' || c == ',' || c == ';'; }

void mark_entries()
{
    win_open(20, 1, 70, 5, "Mark");
    con_cputs("\n Enter #'s, ALL or CLEAR: ");
    char buf[24] = "";
    const bool esc = input_new(buf, 22, 0) != 0;
    win_close();
    if (esc || !buf[0])
        return;
    str_upper(buf);
    if (strncmp(buf, "CLEAR", 5) == 0) {
        set_all_marks(MARK_OFF);
        return;
    }
    if (strncmp(buf, "ALL", 3) == 0) {
        set_all_marks(MARK_ON);
        return;
    }
    const int shown = screen_page;
    const int last = PHONE_PAGE_ENTRIES * phone_page_count();
    for (const char *p = buf; *p;) {
        while (*p == ' ' || *p == ',' || *p == ';')
            p++;
        if (!*p)
            break;
        const int a = atoi(p);
        int b = a;
        const char *q = p;
        while (!is_item_end(*q) && *q != '-')
            q++;
        if (*q == '-')
            b = atoi(q + 1);
        while (!is_item_end(*q))
            q++;
        p = q;
        if (b > last)
            b = last;   // a range past the end cannot mark anything there
        for (int n = a < 1 ? 1 : a; n <= b; n++)
            toggle_mark(n, shown);
    }
    if (screen_page != shown)
        draw_page();
}

bool entry_has(const PhoneEntry &e, const char *text)
{
    const char *fields[] = {e.name, e.hours, e.phone, e.script, e.comment1, e.comment2};
    for (const char *f : fields)
        if (str_find_nocase(f, text) >= 0)
            return true;
    return false;
}

bool search_entries(int from_page, int from_index)
{
    const int pages = phone_page_count();
    for (int p = from_page; p < pages; p++) {
        phone_page_load(p);
        for (int k = (p == from_page ? from_index : 1); k <= PHONE_PAGE_ENTRIES; k++) {
            if (phone_entry_in_use(slot(k)) && entry_has(slot(k), st.locate_text)) {
                st.found_page = p;
                st.found_index = k;
                draw_entry_line(screen_entry, false);
                show_page(p, k);
                return true;
            }
        }
    }
    phone_page_load(screen_page);
    return false;
}

void locate(bool next)
{
    if (next) {
        if (!st.locate_text[0])
            return;
        win_open(40, 1, 53, 5, "");
        con_cputs("\n Searching ");
        int page = st.found_page, index = st.found_index + 1;
        if (index > PHONE_PAGE_ENTRIES) {
            page++;
            index = 1;
        }
        search_entries(page, index);
        win_close();
        return;
    }
    win_open(30, 1, 76, 5, "Locate Entry");
    con_cputs("\n Enter Name: ");
    char buf[32] = "";
    if (input_new(buf, 30, 0) || !buf[0]) {
        win_close();
        return;
    }
    str_upper(buf);
    copy_bounded(st.locate_text, buf, sizeof st.locate_text);
    if (!search_entries(screen_page, 1)) {
        con_cputs(" Name not found on file.\n");
        wait_any_key();
    }
    win_close();
}

bool valid_dir_name(const char *name)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++)
        if (*p < 0x21 || *p > 0x7A || strchr("'*/:?\\`|", *p))
            return false;
    return true;
}

void exchange_dir()
{
    win_open(24, 1, 77, 6, "Exch Phone Directory");
    con_cputs("\n Enter Directory Name: ");
    char name[20];
    copy_bounded(name, settings.PD, 9);
    const int col = con_wherex(), row = con_wherey();
    con_cputs(name);
    if (input_at(col, row, name, 8, 0) || !name[0]) {
        win_close();
        return;
    }
    normalize_bool_text(name);
    if (char *dot = strchr(name, '.'))
        *dot = 0;
    if (!valid_dir_name(name)) {
        con_cputs("\n Filename must not contain special characters.\n");
        wait_any_key();
        name[0] = 0;
    }
    name[8] = 0;
    if (!name[0] || strcmp(name, settings.PD) == 0) {
        win_close();
        return;
    }
    end_call();
    call_entry = call_page = 0;
    phone_dir_close();
    char old[sizeof settings.PD];
    copy_bounded(old, settings.PD, sizeof old);
    copy_bounded(settings.PD, name, sizeof settings.PD);
    if (phone_dir_open(0)) {
        screen_page = 0;
        screen_entry = 1;
        save_settings();
        phone_page_load(0);
        win_close();
        draw_page();
        return;
    }
    copy_bounded(settings.PD, old, sizeof settings.PD);
    phone_dir_open(0);
    phone_page_load(screen_page);
    win_close();
}

void send_abort_echoed()
{
    for (const char *p = "A\r"; *p; p++) {
        com_put_byte(static_cast<uint8_t>(*p));
        delay_ms(10);
    }
}

void after_command()
{
    if (dial_connected) {
        dial_connected = false;
        st.leave = true;
        st.connected = true;
        log_connect(current_call.destination);
        if (dialed_from_directory)
            dial_credit_entry();
        return;
    }
    if (dial_busy) {
        dial_busy = false;
        if (strcmp(settings.AR, "TRUE") == 0) {
            st.pending = SC_ALT_G;
            st.leave = true;
        }
    }
}

void run_action(ScreenAction a, const char *key)
{
    const int pages = phone_page_count();
    switch (a) {
    case SA_NONE:
        break;
    case SA_DIAL:
        ensure_screen_page();
        if (phone_entry_in_use(slot(screen_entry)))
            dial_entry(screen_entry, "", "");
        break;
    case SA_LEAVE:
        st.leave = true;
        break;
    case SA_MARK_ONE:
        toggle_mark(screen_page * PHONE_PAGE_ENTRIES + screen_entry, screen_page);
        break;
    case SA_AUTO_DIAL:
        auto_dial(key);
        break;
    case SA_ADD:
        add_entry();
        break;
    case SA_CHANGE:
        change_entry();
        break;
    case SA_EXCHANGE:
        exchange_dir();
        draw_dir_name();
        break;
    case SA_MARK:
        mark_entries();
        break;
    case SA_DELETE:
        delete_entry();
        break;
    case SA_LOCATE:
        locate(false);
        break;
    case SA_MANUAL:
        manual_dial();
        break;
    case SA_NEXT_LOC:
        locate(true);
        break;
    case SA_REV_DATE:
        rev_date();
        break;
    case SA_ABORT:
        send_abort_echoed();
        break;
    case SA_MODE_NEXT:
        set_mode((list_mode + 1) % 6);
        break;
    case SA_MODE_BACK:
        set_mode((list_mode + 5) % 6);
        break;
    case SA_HOME:
        if (screen_page || screen_entry != 1) {
            draw_entry_line(screen_entry, false);
            show_page(0, 1);
        }
        break;
    case SA_END:
        if (pages - 1 > screen_page)
            show_page(pages - 1, screen_entry);
        break;
    case SA_PGUP:
        if (screen_page > 0)
            show_page(screen_page - 1, screen_entry);
        break;
    case SA_PGDN:
        if (screen_page + 1 < pages)
            show_page(screen_page + 1, screen_entry);
        break;
    case SA_UP:
        if (screen_entry > 1)
            highlight(screen_entry - 1);
        else if (screen_page > 0)
            show_page(screen_page - 1, PHONE_PAGE_ENTRIES);
        break;
    case SA_DOWN:
        if (screen_entry < PHONE_PAGE_ENTRIES)
            highlight(screen_entry + 1);
        else if (screen_page + 1 < pages)
            show_page(screen_page + 1, 1);
        break;
    case SA_CAPTURE:
        capture_toggle("");
        break;
    }
}

ScreenAction action_for(const char *key)
{
    const bool extended = key[0] == KEY_ESC && key[1];
    const uint8_t code = extended ? static_cast<uint8_t>(key[1]) : static_cast<uint8_t>(upper(static_cast<uint8_t>(key[0])));
    if (!extended && code >= '1' && code <= '9')
        return SA_AUTO_DIAL;
    for (const KeyRow &r : KEY_TABLE)
        if (r.extended == extended && r.code == code)
            return r.action;
    if (extended) {
        st.pending = code;
        st.leave = true;
    }
    return SA_NONE;
}

void command_loop()
{
    draw_screen();
    while (!st.leave) {
        cursor_hide();
        con_gotoxy(78, 22);
        if (phone_screen_key_hook)
            phone_screen_key_hook();
        char key[4] = {0, 0, 0, 0};
        kbd_wait(key);
        if (!key[0])
            continue;
        const ScreenAction a = action_for(key);
        run_action(a, key);
        after_command();
        if (!st.leave) {
            ensure_screen_page();
        }
    }
}

} // namespace

int entry_number_to_page(int n)
{
    const int here = n - screen_page * PHONE_PAGE_ENTRIES;
    if (here >= 1 && here <= PHONE_PAGE_ENTRIES) {
        ensure_screen_page();
        return here;
    }
    if (n >= 1 && n <= PHONE_PAGE_ENTRIES * phone_page_count()) {
        screen_page = (n - 1) / PHONE_PAGE_ENTRIES;
        phone_page_load(screen_page);
        return (n - 1) % PHONE_PAGE_ENTRIES + 1;
    }
    return 0;
}

void auto_dial(const char *first_key)
{
    end_call_suppress = false;
    end_call();
    win_open(32, 1, 75, 11, "Auto Dial");
    con_cprintf("\n Prefixes & Suffixes:\n   -  .... %s\n   +  .... %s\n   *  .... %s\n   !  .... %s", settings.PF,
                settings.PPLUS, settings.PSTAR, settings.PBANG);
    con_cputs("\n\n Entry Number: ");
    char buf[12] = {first_key[0], 0};
    con_cputs(buf);
    input_tab_esc_ends = true;
    input_line(buf, 7, 1);
    if (input_end_key == KEY_ESC || !buf[0]) {
        win_close();
        return;
    }
    auto is_ind = [](char c) { return c == '-' || c == '+' || c == '*' || c == '!'; };
    char pre[4] = "", suf[4] = "";
    char *text = buf;
    for (int i = 0; i < 2; i++) {
        const size_t n = strlen(text);
        if (!n || !is_ind(text[n - 1]))
            break;
        memmove(suf + 1, suf, 3);
        suf[0] = text[n - 1];
        text[n - 1] = 0;
    }
    for (int i = 0; i < 2 && is_ind(text[0]); i++) {
        const size_t n = strlen(pre);
        pre[n] = text[0];
        pre[n + 1] = 0;
        text++;
    }
    const int old_page = screen_page;
    const int index = entry_number_to_page(atoi(text));
    if (index && phone_entry_in_use(slot(index))) {
        win_close();
        if (screen_page != old_page) {
            screen_entry = index;
            draw_page();
        }
        highlight(index);
        dial_entry(index, pre, suf);
        return;
    }
    con_cputs("\n Number not in use.\n");
    wait_any_key();
    win_close();
    if (screen_page != old_page)
        draw_page();
}

int phone_screen(bool *connected)
{
    st = ScreenState{};
    *connected = false;
    current_call.script_name[0] = 0;
    dial_connected = dial_busy = false;
    if (!call_in_progress)
        modem_speaker(1);
    win_open(1, 1, 80, 24, "[Esc] Exit.  Phone Dir:          ");
    st.fg = cur_fg;
    st.bg = cur_bg;
    if (!phone_dir_open(1)) {
        win_close();
        return 0;
    }
    if (screen_page >= phone_page_count() && screen_page > 0)
        screen_page = 0;
    if (screen_entry < 1 || screen_entry > PHONE_PAGE_ENTRIES)
        screen_entry = 1;
    phone_page_load(screen_page);
    draw_dir_name();
    cursor_hide();
    command_loop();
    cursor_show();
    phone_dir_close();
    win_close();
    *connected = st.connected;
    return st.pending;
}
