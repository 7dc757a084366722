// Alt-H: the list of commands in three columns inside a frame over the
// terminal screen. The frame does not save what it covers: the help text
// stays on the terminal screen until it scrolls away or Alt-W clears it.
#include <cstring>

#include "config/settings.h"
#include "core/core.h"
#include "platform/platform.h"
#include "screen/window.h"
#include "serial/serial.h"

namespace {

// Code page 437 box characters.
constexpr char V2 = '\xBA';        // ║
constexpr char H2 = '\xCD';        // ═
constexpr char X22 = '\xCE';       // ╬
constexpr char H1 = '\xC4';        // ─
constexpr char X12 = '\xD7';       // ╫ a single rule crossing the double line
constexpr char T12 = '\xB6';       // ╢ a single rule ending at the double line

constexpr int COL_WIDTH[3] = {25, 26, 25};

// A cell is an entry, a heading ('#' first), a double rule "=" or a single rule "-".
struct HelpRow {
    const char *cell[3];
};

constexpr HelpRow HELP_ROWS[] = {
    {{"#File Transfer", "#Dialing & Scripts", "#Miscellaneous"}},
    {{"=", "=", "="}},
    {{"Receive ........ Alt-R", "Phone Directory .. Alt-D", "Exit program ..... Alt-X"}},
    {{"Transmit ....... Alt-T", "Redial last nbr .. Alt-G", "Capture on/off ... Alt-C"}},
    {{"ASCII Transmit . Alt-A", "Circular Dialer .. Alt-6", "Suspend capture .. Alt-4"}},
    {{"", "Sort phone dir ... Alt-O", "View capture ..... Alt-8"}},
    {{"In addition, if VT-100", "Execute a script . Alt-3", "Clear screen ..... Alt-W"}},
    {{"mode is not active.", "Hang up .......... Alt-Q", "Screen dump ...... Alt-2"}},
    {{"Receive ........ PgDn", "Start time fix ... Alt-F", "Split screen ..... Alt-7"}},
    {{"Transmit ....... PgUp", "Show time report . Alt-U", "Shell to DOS ..... Alt-1"}},
    {{"", "", "Monitor mode ..... Alt-Z"}},
    {{"#Files & Directories", "#Control & Setup", "Duplex full/half . Alt-E"}},
    {{"-", "-", "Chksum RX on/off . Alt-5"}},
    {{"List disk dir .. Alt-L", "Program setup .... Alt-I", "Beeps on/off ..... Alt-9"}},
    {{"New drive/dir .. Alt-N", "Set line BREAK ... Alt-B", "Printer on/off .. ^PrtSc"}},
    {{"View a file .... Alt-V", "Macro key setup .. Alt-M", ""}},
    {{"Copy a file .... Alt-Y", "Manual log entry . Alt-0", ""}},
    // The dot leader of the design's "Print a file ..... Alt-P" is two
    // longer than its neighbours'; shortened so that Alt-P lines up.
    {{"Print a file ... Alt-P", "Start Host mode ..  n/a", ""}},
    {{"Kill a file .... Alt-K", "Program version .. Alt-J", ""}},
    {{"", "Modem parameters . Alt-S", ""}},
};

bool is_rule(const char *cell, char kind) { return cell[0] == kind && cell[1] == 0; }

void help_cell(const char *cell, int width, int fg, int bg)
{
    if (is_rule(cell, '=') || is_rule(cell, '-')) {
        char c = cell[0] == '=' ? H2 : H1;
        for (int i = 0; i < width; i++)
            con_putch((unsigned char)c);
        return;
    }
    bool heading = cell[0] == '#';
    const char *text = heading ? cell + 1 : cell;
    set_colors(heading ? (fg | 8) : fg, bg);
    con_putch(' ');
    int n = (int)strlen(text);
    con_cputs(text);
    for (int i = n + 1; i < width; i++)
        con_putch(' ');
    set_colors(fg, bg);
}

// The line between two cells: where a rule meets the double line, join them.
char help_separator(const char *left, const char *right)
{
    if (is_rule(left, '=') && is_rule(right, '='))
        return X22;
    if (is_rule(left, '-') && is_rule(right, '-'))
        return X12;
    if (is_rule(left, '-'))
        return T12;
    return V2;
}

}  // namespace

bool help_on_screen = false;

void help_screen()
{
    int fg = cur_fg, bg = cur_bg;
    com_flush_input();
    win_draw_frame(1, 1, 80, 24, "Help");

    con_window(2, 2, 79, 23);
    set_colors(fg, bg);
    con_clrscr();
    int row = 1;
    for (const HelpRow &r : HELP_ROWS) {
        con_gotoxy(1, row++);
        for (int c = 0; c < 3; c++) {
            help_cell(r.cell[c], COL_WIDTH[c], fg, bg);
            if (c < 2)
                con_putch((unsigned char)help_separator(r.cell[c], r.cell[c + 1]));
        }
    }

    cursor_show();
    con_window(1, 1, 80, 24);
    con_gotoxy(18, row + 2);
    con_cputs("Select a command or Alt-W to clear screen.");
    con_gotoxy(1, 24);
    set_colors(fg, bg);
    help_on_screen = true;
}
