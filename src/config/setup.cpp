// The setup menus. One engine draws and runs every menu whose items are
// settings: it finds item n of a menu in the key table (or among the few
// items here that are not settings), prints "%2d. label .... value" lines,
// reads the item number and edits the field in place. The External
// Protocols menu has its own table layout and edits a row on a copy.
#include "config/setup.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "config/settings.h"
#include "core/core.h"
#include "modem/modem.h"
#include "platform/conio.h"
#include "screen/keyboard.h"
#include "screen/status.h"
#include "screen/terminal.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"

bool setup_something_chosen = false;
bool setup_port_chosen = false;
bool setup_colours_changed = false;

namespace {

constexpr int K_CR = 13, K_ESC = 27;
constexpr const char PARITY_LETTERS[] = "NEOM";

// Where each menu sits, its title, the column its values are edited at and
// how many items it has.
struct MenuFrame {
    SetupMenu menu;
    int x1, y1, x2, y2;
    const char *title;
    int edit_col;
    int items;
};

constexpr MenuFrame FRAMES[] = {
    {MENU_RECONFIGURE, 1, 1, 80, 24, "Reconfigure.  Use: | for CR, ~ for delay.", 29, 37},
    {MENU_BAUD_RATES, 22, 9, 59, 16, "Baud Rates", 29, 3},
    {MENU_EXTERNAL, 7, 3, 74, 22, "External Protocols", 0, 10},
    {MENU_ASCII, 16, 6, 65, 17, "ASCII/Macro Transmit", 42, 7},
    {MENU_PATHS, 4, 6, 77, 19, "PATH Names", 38, 9},
    {MENU_PREFIXES, 10, 7, 71, 15, "Prefixes & Suffixes", 30, 4},
    {MENU_COLOURS, 4, 2, 77, 24, "Screen Colors", 38, 18},
    {MENU_MISC, 4, 3, 77, 22, "Miscellaneous", 38, 15},
    {MENU_FLOW, 16, 8, 65, 15, "CTS, RTS & DTE Options", 42, 3},
    {MENU_LAN, 5, 9, 76, 16, "LAN Setup", 19, 3},
};

const MenuFrame &frame_of(SetupMenu m)
{
    for (const MenuFrame &f : FRAMES)
        if (f.menu == m)
            return f;
    return FRAMES[0];
}

// Items that are not settings: sub-menus, and the host-mode and message
// items this edition shows as "n/a".
enum ItemAction : uint8_t {
    RUN_BAUD_RATES, RUN_EXTERNAL, RUN_ASCII, RUN_PATHS, RUN_PREFIXES, RUN_COLOURS,
    RUN_RESULT_CODES, RUN_MISC, RUN_LAN, RUN_NON_HAYES, RUN_FLOW, RUN_NOTHING,
};

struct OtherItem {
    SetupMenu menu;
    uint8_t item;
    ItemAction action;
    const char *label;
};

constexpr OtherItem OTHER_ITEMS[] = {
    {MENU_RECONFIGURE, 5, RUN_BAUD_RATES, "Baud Rate Setup."},
    {MENU_RECONFIGURE, 6, RUN_EXTERNAL, "External Protocol Setup."},
    {MENU_RECONFIGURE, 23, RUN_ASCII, "ASCII/Macro Xmit Setup."},
    {MENU_RECONFIGURE, 26, RUN_PATHS, "Setup program PATH names."},
    {MENU_RECONFIGURE, 27, RUN_PREFIXES, "Dialing Prefixes/Suffixes."},
    {MENU_RECONFIGURE, 28, RUN_COLOURS, "Screen Color Setup."},
    {MENU_RECONFIGURE, 29, RUN_RESULT_CODES, "Modem Result Codes."},
    {MENU_RECONFIGURE, 30, RUN_MISC, "Miscellaneous Options."},
    {MENU_RECONFIGURE, 37, RUN_LAN, "LAN Parameter Setup."},
    {MENU_PATHS, 5, RUN_NOTHING, "Default File Section PATH"},
    {MENU_PATHS, 6, RUN_NOTHING, "Default Message Base PATH"},
    {MENU_PATHS, 7, RUN_NOTHING, "Sysop Message Base PATH"},
    {MENU_MISC, 5, RUN_NOTHING, "Host Mode: Modem init string"},
    {MENU_MISC, 8, RUN_NON_HAYES, "Setup for non-Hayes modems."},
    {MENU_MISC, 12, RUN_NOTHING, "Default messages to NO KILL"},
    {MENU_MISC, 13, RUN_FLOW, "CTS, RTS and DTE options."},
};

// Item n of a menu: a setting, or one of the items above.
struct MenuItem {
    const SettingKey *key;
    const OtherItem *other;
    const char *label;
    bool not_available;
};

MenuItem find_item(SetupMenu m, int n)
{
    for (int i = 0; i < setting_key_count; i++) {
        const SettingKey &k = setting_keys[i];
        if (k.menu == m && k.item == n)
            return {&k, nullptr, k.label, (k.menu_flags & SETMENU_NA) != 0};
    }
    for (const OtherItem &o : OTHER_ITEMS)
        if (o.menu == m && o.item == n)
            return {nullptr, &o, o.label, o.action == RUN_NOTHING};
    return {nullptr, nullptr, nullptr, true};
}

// The value of a setting as a menu shows it.
void value_text(const SettingKey &k, char *out, size_t size)
{
    switch (k.type) {
    case SET_INT:
        if (k.menu_flags & SETMENU_LETTER)
            snprintf(out, size, "%c", PARITY_LETTERS[*setting_int(k) & 3]);
        else
            snprintf(out, size, "%d", *setting_int(k));
        break;
    case SET_LONG:
        snprintf(out, size, "%ld", static_cast<long>(*setting_long(k)));
        break;
    case SET_CHAR:
        snprintf(out, size, "%c", *setting_text(k) ? *setting_text(k) : ' ');
        break;
    default:
        snprintf(out, size, "%s", setting_text(k));
        break;
    }
}

// One item line from column x: number, label, a run of dots and the value
// (cut to `width` characters) at column value_col.
void draw_item(int x, int row, int n, const MenuItem &it, int value_col, int width)
{
    if (!it.label)
        return;
    con_gotoxy(x, row);
    con_cprintf("%2d. %s", n, it.label);
    const bool has_value = it.key || it.not_available;
    if (!has_value)
        return;
    int col = con_wherex();
    if (col < value_col - 1) {
        con_putch(' ');
        for (col++; col < value_col - 1; col++)
            con_putch('.');
        con_putch(' ');
    } else {
        con_gotoxy(value_col, row);
    }
    char value[80];
    if (it.not_available)
        snprintf(value, sizeof value, "n/a");
    else
        value_text(*it.key, value, sizeof value);
    con_cprintf("%-*.*s", width, width, value);
}

// Decimal digits after blanks; 0 when there are none. False when the
// number does not fit a setting.
bool read_digits(const char *s, int32_t max, int32_t *out)
{
    while (*s == ' ')
        s++;
    int32_t n = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        n = n * 10 + (*s - '0');
        if (n > max)
            return false;
    }
    *out = n;
    return true;
}

// A number the menu stores: within the row's range, or one that leaving
// the menu brings into it.
bool in_range(const SettingKey &k, int32_t v)
{
    return k.lo > k.hi || (k.menu_flags & SETMENU_CORRECTED) || (v >= k.lo && v <= k.hi);
}

// The menu's width, never more than the field holds.
int edit_limit(const SettingKey &k) { return k.limit && k.limit < k.width ? k.limit : k.width; }

// Edits one setting in place at (col, row) of the current window. A number
// the setting cannot hold keeps the old value.
void edit_setting(const SettingKey &k, int col, int row)
{
    char buf[80];
    switch (k.type) {
    case SET_INT: {
        int16_t *field = setting_int(k);
        if (k.menu_flags & SETMENU_LETTER) {
            buf[0] = PARITY_LETTERS[*field & 3];
            buf[1] = 0;
            input_at(col, row, buf, 1, 0);
            const char c = static_cast<char>(buf[0] >= 'a' && buf[0] <= 'z' ? buf[0] - 32 : buf[0]);
            const char *p = c ? strchr(PARITY_LETTERS, c) : nullptr;
            if (p)
                *field = static_cast<int16_t>(p - PARITY_LETTERS);
            break;
        }
        if (k.menu == MENU_COLOURS) {
            // A new number from an empty field; nothing typed keeps the colour.
            con_gotoxy(col, row);
            con_cprintf("%*s", k.width, "");
            buf[0] = 0;
            input_at(col, row, buf, k.width, 0);
            if (!buf[0])
                break;
        } else {
            snprintf(buf, sizeof buf, "%d", *field);
            input_at(col, row, buf, k.width, 0);
        }
        int32_t v;
        if (read_digits(buf, INT16_MAX, &v) && in_range(k, v))
            *field = static_cast<int16_t>(v);
        break;
    }
    case SET_LONG: {
        snprintf(buf, sizeof buf, "%ld", static_cast<long>(*setting_long(k)));
        input_at(col, row, buf, k.width, 0);
        int32_t v;
        if (read_digits(buf, 999999, &v))
            *setting_long(k) = v;   // checked when the Reconfigure menu is left
        break;
    }
    case SET_CHAR:
        buf[0] = *setting_text(k);
        buf[1] = 0;
        input_at(col, row, buf, 1, 0);
        if (buf[0])
            *setting_text(k) = buf[0];
        break;
    case SET_TEXT:
    case SET_BOOL:
    case SET_PATH:
        input_at(col, row, setting_text(k), edit_limit(k), 0);
        break;
    case SET_EXT:
    case SET_RESULTS:
        break;
    }
    if (k.menu_flags & SETMENU_VT)
        normalize_vt();
    if (k.menu_flags & SETMENU_BLANKER) {
        settings.blank_delay = settings.SB > 0 ? static_cast<uint32_t>(settings.SB) * 6000u : 0u;
        blanker_timeout = settings.blank_delay;
        blanker_activity = 1;
    }
}

// Reads an item number at the prompt: 1..last, 0 when Enter, Esc or 0
// ends the menu. With more than nine items the first digit goes into a
// two-character field for a second digit and Enter. An extended key ends
// the menu too; its scan code goes to *scan when asked for.
int choose_item(int prompt_x, int prompt_y, int last, int *scan)
{
    char key[4];
    for (;;) {
        con_gotoxy(prompt_x, prompt_y);
        con_clreol();
        kbd_wait(key);
        if (key[0] == K_ESC && key[1]) {
            if (!scan)
                continue;
            *scan = static_cast<uint8_t>(key[1]);
            return 0;
        }
        if (key[0] == K_CR || key[0] == K_ESC)
            return 0;
        if (key[0] < '0' || key[0] > '9')
            continue;
        if (last <= 9) {
            const int n = key[0] - '0';
            if (n == 0)
                return 0;
            if (n <= last)
                return n;
            continue;
        }
        char buf[4] = {key[0], 0, 0, 0};
        input_tab_esc_ends = true;
        input_after_prompt(buf, 2, 1);
        if (input_end_key == K_ESC)
            continue;
        int32_t n;
        if (!read_digits(buf, 99, &n))
            continue;
        if (n == 0)
            return 0;
        if (n <= last)
            return n;
    }
}

// Runs an item that is not a setting.
void run_other(const OtherItem &o)
{
    switch (o.action) {
    case RUN_BAUD_RATES: baud_rates_menu(); break;
    case RUN_EXTERNAL: external_protocols_menu(); break;
    case RUN_ASCII: ascii_macro_menu(); break;
    case RUN_PATHS: path_names_menu(); break;
    case RUN_PREFIXES: prefixes_menu(); break;
    case RUN_COLOURS: screen_colors_menu(); break;
    case RUN_RESULT_CODES: edit_result_codes(); break;
    case RUN_MISC: miscellaneous_menu(); break;
    case RUN_LAN: lan_menu(); break;
    case RUN_NON_HAYES: edit_non_hayes_strings(); break;
    case RUN_FLOW: flow_control_menu(); break;
    case RUN_NOTHING: break;
    }
}

// --- Sub-menus with one column of items. ---

constexpr const char *COLOUR_NAMES[16] = {
    "Black", "Blue", "Green", "Cyan", "Red", "Magenta", "Brown", "Gray",
    "Dark Gray", "Lt Blue", "Lt Green", "Lt Cyan", "Lt Red", "Lt Magenta", "Yellow", "White",
};

// The chart beside items 4-13 of Screen Colors.
void draw_colour_chart()
{
    constexpr int col = 44;
    con_gotoxy(col + 7, 5);
    con_cputs("Color Numbers");
    for (int i = 0; i < 8; i++) {
        con_gotoxy(col, 7 + i);
        con_cprintf("%2d: %-8s %2d: %s", i, COLOUR_NAMES[i], i + 8, COLOUR_NAMES[i + 8]);
    }
}

int interior_width(const MenuFrame &f) { return f.x2 - f.x1 - 1; }

void draw_list(const MenuFrame &f)
{
    con_clrscr();
    for (int n = 1; n <= f.items; n++)
        draw_item(2, n + 1, n, find_item(f.menu, n), f.edit_col, interior_width(f) - f.edit_col + 1);
    if (f.menu == MENU_COLOURS)
        draw_colour_chart();
    con_gotoxy(1, f.items + 3);
    con_cputs("  Which One? ");
}

// --- External Protocols. ---

struct RuleRun {
    int col, len;
};
constexpr RuleRun EXT_RULES[] = {{6, 2}, {11, 12}, {26, 4}, {34, 4}, {41, 5}, {49, 4}, {56, 6}};

bool ext_row_blank(const ExternalProtocolRow &r) { return r.letter == ' ' || r.letter == 0; }

char shown(char c) { return c ? c : ' '; }

void draw_ext_row(int n)
{
    const ExternalProtocolRow &r = settings.ext[n - 1];
    con_gotoxy(1, n + 4);
    con_clreol();
    if (ext_row_blank(r)) {
        con_cprintf("     %2d   ____________    __       _      _       _      _", n);
        return;
    }
    const char code[3] = {shown(r.code[0]), r.code[0] ? shown(r.code[1]) : ' ', 0};
    con_cprintf("     %2d   %-12s    %-2s       %c      %c       %c      %c", n, r.name, code,
                shown(r.letter), shown(r.batch), shown(r.two_way), shown(r.overlay));
}

void draw_ext_screen()
{
    con_clrscr();
    con_cputs("\n            Protocol     BAT     Menu   Batch   Two    Over"
              "\n     No      Name        File    Char   XFER?   Way?   Lay(1)");
    for (const RuleRun &r : EXT_RULES) {
        con_gotoxy(r.col, 4);
        for (int i = 0; i < r.len; i++)
            con_putch(0xCD);
    }
    for (int n = 1; n <= 10; n++)
        draw_ext_row(n);
    con_gotoxy(1, 14);
    con_cputs("\n\n    (1)  Requires the /V:E command line option to activate.\n\n    Which One? ");
}

// One field of a row, edited on a copy: false when Esc abandoned it.
bool edit_ext_field(int col, int row, char *copy, int width)
{
    con_gotoxy(col, row);
    con_cprintf("%-*s", width, copy);
    return input_at(col, row, copy, width, 0) == 0;
}

// Fields in order: name, code, menu letter, batch, two-way, overlay. Each
// is stored when Enter or Tab ends it; Esc drops it and the rest.
void edit_ext_row(int n)
{
    ExternalProtocolRow &r = settings.ext[n - 1];
    const int row = n + 4;
    const bool blank = ext_row_blank(r);
    char buf[16];

    copy_bounded(buf, blank ? "" : r.name, 13);
    if (!edit_ext_field(11, row, buf, 12))
        return;
    copy_bounded(r.name, buf, sizeof r.name);

    buf[0] = blank ? 0 : shown(r.code[0]);
    buf[1] = blank ? 0 : (r.code[0] ? shown(r.code[1]) : 0);
    buf[2] = 0;
    if (buf[1] == ' ')
        buf[1] = 0;
    if (!edit_ext_field(27, row, buf, 2))
        return;
    r.code[0] = buf[0] ? buf[0] : ' ';
    r.code[1] = buf[0] && buf[1] ? buf[1] : ' ';
    r.nul = 0;

    struct FlagField {
        int col;
        char ExternalProtocolRow::*field;
    };
    constexpr FlagField FLAGS[] = {{36, &ExternalProtocolRow::letter},
                                   {43, &ExternalProtocolRow::batch},
                                   {51, &ExternalProtocolRow::two_way},
                                   {58, &ExternalProtocolRow::overlay}};
    for (const FlagField &ff : FLAGS) {
        const char c = r.*ff.field;
        buf[0] = (blank || c == ' ') ? 0 : c;
        buf[1] = 0;
        if (!edit_ext_field(ff.col, row, buf, 1))
            return;
        r.*ff.field = buf[0] ? buf[0] : ' ';
    }
}

// --- Reconfigure. ---

constexpr int RIGHT_X = 44;        // column of the right-hand items' numbers
constexpr int RIGHT_EDIT_COL = 70;
constexpr int LEFT_LAST = 19;
constexpr int PROMPT_ROW = 22;

// Where item n of the Reconfigure menu is shown and edited.
void reconfigure_place(int n, int *x, int *row, int *edit_col)
{
    if (n <= LEFT_LAST) {
        *x = 2;
        *row = n + 1;
        *edit_col = frame_of(MENU_RECONFIGURE).edit_col;
    } else {
        *x = RIGHT_X;
        *row = n - 18;
        *edit_col = RIGHT_EDIT_COL;
    }
}

void draw_reconfigure()
{
    const MenuFrame &f = frame_of(MENU_RECONFIGURE);
    con_clrscr();
    for (int n = 1; n <= f.items; n++) {
        int x, row, col;
        reconfigure_place(n, &x, &row, &col);
        // Left values stop short of the right column; the last left item
        // has its line to itself.
        int width = n > LEFT_LAST ? interior_width(f) - col + 1 : 13;
        if (n == LEFT_LAST)
            width = interior_width(f) - col + 1;
        draw_item(x, row, n, find_item(MENU_RECONFIGURE, n), col, width);
    }
    con_gotoxy(1, PROMPT_ROW);
    con_cputs("  Enter the number to change or [Esc] to exit: ");
}

// Line settings a change of which reprograms the port.
bool line_settings_differ(const Settings &before)
{
    for (int i = 0; i < setting_key_count; i++) {
        const SettingKey &k = setting_keys[i];
        if (!(k.menu_flags & SETMENU_LINE))
            continue;
        const size_t size = k.type == SET_LONG ? sizeof(int32_t)
                            : k.type == SET_INT ? sizeof(int16_t)
                                                : static_cast<size_t>(k.limit) + 1;
        if (memcmp(reinterpret_cast<const char *>(&before) + k.offset, setting_text(k), size) != 0)
            return true;
    }
    return false;
}

// What the terminal and the line take from the settings at start-up, taken
// again after the menu changed it.
void apply_changes(const Settings &before)
{
    if (strcmp(before.LF, settings.LF) != 0)
        term.auto_linefeed = settings.auto_lf_on;
    if (strcmp(before.AW, settings.AW) != 0)
        term.auto_wrap = settings.auto_wrap_on;
    if (!line_settings_differ(before))
        return;
    if (!com_carrier()) {
        // No call is up: the line runs at the new defaults, as after a start.
        int32_t speed = settings.BA;
        if (speed < settings.LB)
            speed = settings.LB;
        if (speed > settings.MB)
            speed = settings.MB;
        port_speed = connect_speed = speed;
        port.baud = port.line_speed = static_cast<uint32_t>(speed);
        port.stop_bits = settings.ST;
        port.data_bits = settings.DA;
        port.parity = settings.PA;
    }
    // Flow control, the XOFF character and stripping are read when the
    // port is programmed; a call keeps its speed and format.
    com_set_params(port.baud, port.line_speed, port.stop_bits, port.data_bits, port.parity);
    status_force_redraw();
}

// A menu's text with the current values; the cursor ends at its prompt.
void draw_menu(SetupMenu m)
{
    switch (m) {
    case MENU_RECONFIGURE: draw_reconfigure(); break;
    case MENU_EXTERNAL: draw_ext_screen(); break;
    default: draw_list(frame_of(m)); break;
    }
}

// A sub-menu: list, choose, edit, until Enter or Esc.
void run_list_menu(SetupMenu m)
{
    const MenuFrame &f = frame_of(m);
    if (!setup_menu_open(m))
        return;
    for (;;) {
        const int n = choose_item(con_wherex(), con_wherey(), f.items, nullptr);
        if (n == 0)
            break;
        const MenuItem it = find_item(m, n);
        if (it.not_available)
            continue;
        if (m == MENU_COLOURS)
            setup_colours_changed = true;
        if (it.key)
            edit_setting(*it.key, f.edit_col, n + 1);
        else if (it.other)
            run_other(*it.other);
        draw_list(f);
    }
    win_close();
}

} // namespace

int setup_menu_open(SetupMenu m)
{
    const MenuFrame &f = frame_of(m);
    if (!win_open(f.x1, f.y1, f.x2, f.y2, f.title))
        return 0;
    draw_menu(m);
    return 1;
}

void baud_rates_menu() { run_list_menu(MENU_BAUD_RATES); }
void ascii_macro_menu() { run_list_menu(MENU_ASCII); }
void path_names_menu() { run_list_menu(MENU_PATHS); }
void prefixes_menu() { run_list_menu(MENU_PREFIXES); }
void screen_colors_menu() { run_list_menu(MENU_COLOURS); }
void miscellaneous_menu() { run_list_menu(MENU_MISC); }
void flow_control_menu() { run_list_menu(MENU_FLOW); }
void lan_menu() { run_list_menu(MENU_LAN); }

void external_protocols_menu()
{
    const MenuFrame &f = frame_of(MENU_EXTERNAL);
    if (!setup_menu_open(MENU_EXTERNAL))
        return;
    const int prompt_x = con_wherex(), prompt_y = con_wherey();
    for (int n; (n = choose_item(prompt_x, prompt_y, f.items, nullptr)) > 0;) {
        edit_ext_row(n);
        draw_ext_row(n);
    }
    win_close();
}

int reconfigure_menu()
{
    setup_something_chosen = setup_port_chosen = setup_colours_changed = false;
    static Settings before;   // large: kept out of the stack
    before = settings;
    const MenuFrame &f = frame_of(MENU_RECONFIGURE);
    if (!setup_menu_open(MENU_RECONFIGURE))
        return 0;

    int scan = 0;
    for (;;) {
        const int n = choose_item(con_wherex(), con_wherey(), f.items, &scan);
        if (n == 0)
            break;
        setup_something_chosen = true;
        const MenuItem it = find_item(MENU_RECONFIGURE, n);
        if (it.key) {
            if (it.key->menu_flags & SETMENU_PORT)
                setup_port_chosen = true;
            int x, row, col;
            reconfigure_place(n, &x, &row, &col);
            edit_setting(*it.key, col, row);
        } else if (it.other) {
            run_other(*it.other);
        }
        draw_reconfigure();
    }

    if (setup_something_chosen) {
        normalize_settings();
        // Saved while the menu is still up, so that a failure is read in it.
        if (save_settings() != 0) {
            con_cputs(" The settings are kept until the program ends. Press a key.");
            wait_any_key();
        }
    }
    win_close();
    if (setup_something_chosen) {
        if (setup_colours_changed) {
            status_line_init();
            status_force_redraw();
        }
        apply_changes(before);
        settings_changed = true;
        if (setup_port_chosen)
            port_settings_changed = true;
    }
    return scan;
}
