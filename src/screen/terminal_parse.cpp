// The escape parser: every character of a sequence is collected (upper-
// cased) until a final character found in the VT table or the ANSI table
// ends it. The tables are data: {character, introducers, needs-numeric-text,
// action}; the rows of one character are tried in order and the first whose
// conditions hold gives the action; no row means the character is
// collected. One switch carries out the actions.
#include <array>
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "modem/calllog.h"
#include "platform/conio.h"
#include "platform/printer.h"
#include "platform/video.h"
#include "screen/status.h"
#include "screen/terminal.h"
#include "screen/window.h"
#include "serial/serial.h"

namespace {

enum EscAction : uint8_t {
    A_INTRO,        // introducer = c, stay in escape
    A_STAY,         // ignored, stay in escape
    A_IGNORE,       // ignored, the sequence ends
    A_G0_GFX, A_G1_GFX, A_G0_TEXT, A_G1_TEXT,
    A_CUU, A_CUD, A_CUF, A_CUB,
    A_IND,          // ESC D: line feed
    A_NEL,          // ESC E: as a received LF
    A_CUP, A_HTS, A_RI,
    A_ED, A_EL, A_IL, A_DL, A_DCH,
    A_DA,           // ESC Z
    A_DA_IF_ZERO,   // ESC [ c: only for parameter 0
    A_ACK,          // ESC { b
    A_RIS,          // ESC c
    A_TBC, A_SM, A_RM, A_MC, A_SGR, A_DSR, A_DECSTBM,
    A_SAVE, A_RESTORE,
    A_KPAM, A_KPNM,
    A_MUSIC_CR,     // play, reset the parser, stay in escape
    A_MUSIC_SO,     // play, the sequence ends
};

// Introducer conditions.
enum : uint8_t {
    I_SP = 1, I_LBR = 2, I_LBRACE = 4, I_LPAR = 8, I_RPAR = 16,
    I_ANY = I_SP | I_LBR | I_LBRACE | I_LPAR | I_RPAR,
    I_CSI = I_LBR | I_LBRACE,
};

struct EscRow {
    uint8_t ch;
    uint8_t intro;     // introducers under which the row applies
    bool numeric;      // and only when the text is empty or starts with a digit
    EscAction action;
};

constexpr EscRow VT_ROWS[] = {
    {'(', I_ANY, false, A_INTRO},     {')', I_ANY, false, A_INTRO},
    {'[', I_ANY, false, A_INTRO},     {'{', I_ANY, false, A_INTRO},
    {'0', I_LPAR, false, A_G0_GFX},   {'0', I_RPAR, false, A_G1_GFX},
    {'A', I_LPAR, false, A_G0_TEXT},  {'A', I_RPAR, false, A_G1_TEXT}, {'A', I_ANY, false, A_CUU},
    {'B', I_LPAR, false, A_G0_TEXT},  {'B', I_RPAR, false, A_G1_TEXT}, {'B', I_ANY, false, A_CUD},
    {'C', I_ANY, false, A_CUF},
    {'D', I_SP, false, A_IND},        {'D', I_ANY, false, A_CUB},
    {'E', I_ANY, false, A_NEL},
    {'H', I_LBR, false, A_CUP},       {'H', I_ANY, false, A_HTS},
    {'I', I_ANY, false, A_RI},
    {'J', I_ANY, false, A_ED},
    {'K', I_ANY, false, A_EL},
    {'L', I_ANY, false, A_IL},
    {'M', I_SP, false, A_RI},         {'M', I_ANY, false, A_DL},
    {'P', I_ANY, false, A_DCH},
    {'Z', I_ANY, false, A_DA},
    {'b', I_LBRACE, false, A_ACK},
    {'c', I_LBR, false, A_DA_IF_ZERO}, {'c', I_ANY, false, A_RIS},
    {'f', I_ANY, false, A_CUP},
    {'g', I_ANY, false, A_TBC},
    {'h', I_ANY, false, A_SM},        {'l', I_ANY, false, A_RM},
    {'i', I_ANY, false, A_MC},
    {'m', I_ANY, false, A_SGR},
    {'n', I_ANY, false, A_DSR},
    {'r', I_ANY, false, A_DECSTBM},
    {'s', I_ANY, false, A_SAVE},      {'u', I_ANY, false, A_RESTORE},
    {'7', I_SP, false, A_SAVE},       {'8', I_SP, false, A_RESTORE},
    {'=', I_ANY, false, A_KPAM},      {'>', I_ANY, false, A_KPNM},
    {'<', I_ANY, false, A_IGNORE},    {'R', I_ANY, false, A_IGNORE},
    {'\\', I_ANY, false, A_IGNORE},   {'q', I_ANY, false, A_IGNORE},
};

// In ANSI mode A-D, b, n and s are commands only after '[' or '{' with an
// empty or numeric text: otherwise they are letters of a music string.
constexpr EscRow ANSI_ROWS[] = {
    {'\n', I_ANY, false, A_STAY},     {' ', I_ANY, false, A_STAY},
    {'\r', I_ANY, false, A_MUSIC_CR}, {0x0E, I_ANY, false, A_MUSIC_SO},
    {'A', I_CSI, true, A_CUU},        {'B', I_CSI, true, A_CUD},
    {'C', I_CSI, true, A_CUF},        {'D', I_CSI, true, A_CUB},
    {'H', I_ANY, false, A_CUP},       {'f', I_ANY, false, A_CUP},
    {'J', I_ANY, false, A_ED},
    {'K', I_ANY, false, A_EL},        {'k', I_ANY, false, A_EL},
    {'[', I_ANY, false, A_INTRO},     {'{', I_ANY, false, A_INTRO},
    {'b', I_LBRACE, true, A_ACK},
    {'m', I_ANY, false, A_SGR},
    {'n', I_CSI, true, A_DSR},
    {'s', I_CSI, true, A_SAVE},       {'u', I_ANY, false, A_RESTORE},
};

// First row of each character + 1 (0: none). A character's rows must be
// adjacent, which the build checks.
template <size_t N>
constexpr std::array<uint8_t, 256> row_index(const EscRow (&rows)[N])
{
    static_assert(N < 255);
    std::array<uint8_t, 256> ix{};
    for (size_t i = 0; i < N; i++)
        if (ix[rows[i].ch] == 0)
            ix[rows[i].ch] = uint8_t(i + 1);
    return ix;
}

template <size_t N>
constexpr bool rows_adjacent(const EscRow (&rows)[N])
{
    for (size_t i = 0; i < N; i++)
        for (size_t j = i + 2; j < N; j++)
            if (rows[i].ch == rows[j].ch)
                for (size_t k = i + 1; k < j; k++)
                    if (rows[k].ch != rows[i].ch)
                        return false;
    return true;
}
static_assert(rows_adjacent(VT_ROWS) && rows_adjacent(ANSI_ROWS));

constexpr std::array<uint8_t, 256> VT_INDEX = row_index(VT_ROWS);
constexpr std::array<uint8_t, 256> ANSI_INDEX = row_index(ANSI_ROWS);

// What each character does after '[' with an empty or numeric text (the
// case of nearly every sequence a board sends): the first row of the
// character that applies under '[', looked up once here instead of
// searched per sequence. NO_ROW: the character is collected.
constexpr uint8_t NO_ROW = 0xFF;
template <size_t N>
constexpr std::array<uint8_t, 256> csi_actions(const EscRow (&rows)[N])
{
    std::array<uint8_t, 256> a{};
    for (size_t c = 0; c < 256; c++) {
        a[c] = NO_ROW;
        for (const EscRow &r : rows)
            if (r.ch == c && (r.intro & I_LBR)) {
                a[c] = r.action;
                break;
            }
    }
    return a;
}
constexpr std::array<uint8_t, 256> VT_CSI = csi_actions(VT_ROWS);
constexpr std::array<uint8_t, 256> ANSI_CSI = csi_actions(ANSI_ROWS);

// Characters that keep a sequence going: music letters and private marks.
constexpr std::array<bool, 256> stay_collected()
{
    std::array<bool, 256> s{};
    for (int c = 'A'; c <= 'G'; c++)
        s[size_t(c)] = true;
    for (int c = 'L'; c <= 'P'; c++)
        s[size_t(c)] = true;
    for (char c : {'T', 'S', '#', '+', '-', '>', '<', '.', '?'})
        s[uint8_t(c)] = true;
    return s;
}
constexpr std::array<bool, 256> STAY = stay_collected();

uint8_t intro_bit(char intro)
{
    switch (intro) {
    case '[': return I_LBR;
    case '{': return I_LBRACE;
    case '(': return I_LPAR;
    case ')': return I_RPAR;
    default: return I_SP;
    }
}

const EscRow *find_row(int c)
{
    const EscRow *rows = term.vt_mode ? VT_ROWS : ANSI_ROWS;
    const size_t n = term.vt_mode ? std::size(VT_ROWS) : std::size(ANSI_ROWS);
    const int first = (term.vt_mode ? VT_INDEX : ANSI_INDEX)[size_t(c)];
    if (!first)
        return nullptr;
    const uint8_t bit = intro_bit(term.introducer);
    const bool numeric = term.param_len == 0 || (term.param_text[0] >= '0' && term.param_text[0] <= '9');
    for (size_t i = size_t(first - 1); i < n && rows[i].ch == c; i++) {
        if (!(rows[i].intro & bit))
            continue;
        if (rows[i].numeric && !numeric)
            continue;
        return &rows[i];
    }
    return nullptr;
}

int p(int i) { return i < term.param_count ? term.params[i] : 0; }
int count_of(int v) { return v ? v : 1; }

// ---- commands ----

// Moves within the current text window; a target outside it is ignored.
// (con_gotoxy from con_wherex and con_wherey, worked out in screen
// coordinates with one look at the window.)
void cursor_move_within(int dx, int dy, int left, int top, int right, int bottom)
{
    const int col = video.cur_col + 1 + dx, row = video.cur_row + 1 + dy;
    if (col >= left && col <= right && row >= top && row <= bottom) {
        video.cur_col = col - 1;
        video.cur_row = row - 1;
    }
}

// CUU, CUD, CUF, CUB in the order of their actions.
struct Motion {
    int dx, dy;
};
constexpr Motion MOTIONS[] = {{0, -1}, {0, 1}, {1, 0}, {-1, 0}};
static_assert(A_CUD == A_CUU + 1 && A_CUF == A_CUU + 2 && A_CUB == A_CUU + 3);

void cursor_move(int dx, int dy)
{
    int left, top, right, bottom;
    con_get_window(&left, &top, &right, &bottom);
    cursor_move_within(dx, dy, left, top, right, bottom);
}

void cursor_position(int row, int col)
{
    row = row ? row : 1;
    if (row > 24)
        row = 24;
    col = col ? col : 1;
    if (term.origin_mode) {
        // A row below the region goes to its bottom margin, as on a VT-100.
        const int lines = term.region_bottom - term.region_top + 1;
        if (row > lines)
            row = lines;
        term_window();
        term.below_region = false;
    } else {
        // Outside origin mode rows and columns are the screen's own: the
        // window the target row needs is set once, by the fit below.
        if (col <= VID_COLS)
            vid_set_cursor(col - 1, row - 1);
        term_fit_window();
        return;
    }
    con_gotoxy(col, row);
    term_fit_window();
}

void cursor_home() { cursor_position(1, 1); }

// The row the table search finds for c after introducer bit `bit`.
template <size_t N>
constexpr EscAction action_for(const EscRow (&rows)[N], int c, uint8_t bit)
{
    for (const EscRow &r : rows)
        if (r.ch == c && (r.intro & bit))
            return r.action;
    return A_IGNORE;
}
// term_put takes ESC [ ... H itself.
static_assert(action_for(VT_ROWS, 'H', I_LBR) == A_CUP && action_for(ANSI_ROWS, 'H', I_LBR) == A_CUP);

// Runs with the colours of a blank line: FG/BG in VT mode.
struct BlankColours {
    int attr = con_get_attr();
    BlankColours()
    {
        if (term.vt_mode)
            con_textattr(term_attr(settings.FG, settings.BG));
    }
    ~BlankColours() { con_textattr(attr); }
};

void reverse_line_feed()
{
    if (con_wherey() == 1) {
        BlankColours blank;
        con_insline();
    } else {
        cursor_move(0, -1);
    }
}

void insert_lines(int n)
{
    BlankColours blank;
    for (int i = 0; i < n && i < 24; i++)
        con_insline();
}

void delete_lines(int n)
{
    for (int i = 0; i < n && i < 24; i++)
        con_delline();
}

// Straight in video memory: the row left of n from the cursor; the freed
// cells keep their attributes and get blanks.
void delete_chars(int n)
{
    uint16_t *row = vid_mem() + video.cur_row * VID_COLS;
    for (int i = video.cur_col; i < VID_COLS; i++) {
        const int from = i + n;
        row[i] = from < VID_COLS ? row[from] : uint16_t((row[i] & 0xFF00) | ' ');
    }
}

void fill_blanks(int row1, int from1, int to1, int attr)
{
    uint16_t *row = vid_mem() + (row1 - 1) * VID_COLS;
    for (int c = from1; c <= to1; c++)
        row[c - 1] = uint16_t(attr << 8 | ' ');
}

void erase_display(int n)
{
    if (term.origin_mode) {
        term_window();
        term.below_region = false;
    } else {
        term_window_full();
    }
    int left, top, right, bottom;
    con_get_window(&left, &top, &right, &bottom);
    BlankColours blank;
    const int attr = con_get_attr();
    const int col = video.cur_col + 1, row = video.cur_row + 1;
    switch (n) {
    case 0:
        fill_blanks(row, col, VID_COLS, attr);
        for (int r = row + 1; r <= bottom; r++)
            fill_blanks(r, 1, VID_COLS, attr);
        break;
    case 1:
        for (int r = top; r < row; r++)
            fill_blanks(r, 1, VID_COLS, attr);
        fill_blanks(row, 1, col, attr);
        break;
    case 2:
        con_clrscr();
        break;
    default:
        break;
    }
    term_fit_window();
}

void erase_line(int n)
{
    const int attr = con_get_attr();
    const int col = video.cur_col + 1, row = video.cur_row + 1;
    switch (n) {
    case 0: fill_blanks(row, col, VID_COLS, attr); break;
    case 1: fill_blanks(row, 1, col, attr); break;
    case 2: fill_blanks(row, 1, VID_COLS, attr); break;
    default: break;
    }
}

void set_mode(bool on)
{
    for (int i = 0; i < term.param_count; i++) {
        switch (count_of(term.params[i])) {
        case 1:
            term.cursor_key_app = on && term.keypad_app;
            break;
        case 4:
            // "?4" is the VT-100's smooth scroll, not insert mode.
            if (term.param_text[0] == '4')
                term.insert_mode = on;
            break;
        case 6:
            term.origin_mode = on;
            cursor_home();
            break;
        case 7:
            term.auto_wrap = on;
            break;
        case 20:
            term.newline_mode = on;
            break;
        default:
            break;
        }
    }
}

void set_scrolling_region()
{
    const int top = count_of(p(0));
    const int bottom = term.param_count > 1 ? p(1) : 0;
    if (top + 2 > bottom)
        return;
    const int last = bottom < 24 ? bottom : 24;
    if (top >= last)   // a top row at or below row 24 leaves no region
        return;
    term_set_scroll_region(top, last);
    cursor_home();
}

void tab_clear()
{
    if (p(0) == 0) {
        term.tab_stops[video.cur_col + 1] = false;
    } else {
        for (int c = 1; c <= 80; c++)
            term.tab_stops[c] = false;
    }
}

// Rows count from the region's top only in origin mode, as the cursor is
// addressed.
void report_cursor()
{
    char reply[24];
    int row = video.cur_row + 1;
    if (term.origin_mode)
        row -= term.region_top - 1;
    snprintf(reply, sizeof reply, "\033[%i;%iR", row, video.cur_col + 1);
    term_reply(reply);
}

void media_copy()
{
    const char *t = term.param_text;
    bool changed = true;
    if (strcmp(t, "?5") == 0) {
        term.printer_echo = true;
    } else if (strcmp(t, "?4") == 0) {
        term.printer_echo = false;
    } else if (strcmp(t, "5") == 0) {
        term.printer_echo = true;
        term.screen_output = false;
    } else if (strcmp(t, "4") == 0) {
        term.screen_output = true;
        term.printer_echo = false;
    } else {
        changed = false;
    }
    if (changed)
        status_force_redraw();
    if (p(0) == 0) {
        prn_print_screen();
        prn_putc(0x0C);
        term.printed_lines = 0;
    }
}

void reset_and_clear()
{
    term_reset();
    con_clrscr();
}

// An unlisted final: show what was collected, then take the numbers as
// colours. The text is copied first: showing an ESC starts a new sequence.
void unrecognised()
{
    char text[TERM_TEXT_MAX + 2];
    int params[TERM_PARAMS_MAX];
    const int len = term.param_len, count = term.param_count;
    memcpy(text, term.param_text, size_t(len));
    memcpy(params, term.params, sizeof(int) * size_t(count));
    term.in_escape = false;
    for (int i = 0; i < len; i++)
        term_put(uint8_t(text[i]));
    term_apply_sgr(params, count);
}

void collect(int c)
{
    const int u = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    term.param_text[term.param_len++] = char(u);
    term.param_text[term.param_len] = 0;
    if (STAY[size_t(u)])
        return;
    if (u >= '0' && u <= '9') {
        const int v = term.param_value * 10 + (u - '0');
        term.param_value = v > 65535 ? 65535 : v;
        return;
    }
    if (u == ';' || u == ',') {
        if (term.param_count < TERM_PARAMS_MAX) {
            term.param_value = 0;
            term.params[term.param_count++] = 0;
        }
        return;
    }
    unrecognised();
}

void act(EscAction a, int c)
{
    // Every action but these ends the sequence. The window is brought to
    // where the cursor is first: motions, RI, IL and DL work within it.
    // Cursor addressing and restoring set their own window from the row
    // they go to.
    const int n = count_of(p(0));
    if (a >= A_CUU && a <= A_CUB) {
        // The window the fit leaves is the one the motion stays within.
        term.in_escape = false;
        int left, top, right, bottom;
        if (term.screen_output)
            term_fit_window_get(&left, &top, &right, &bottom);
        else
            con_get_window(&left, &top, &right, &bottom);
        const Motion &m = MOTIONS[a - A_CUU];
        cursor_move_within(m.dx * n, m.dy * n, left, top, right, bottom);
        return;
    }
    if (a != A_INTRO && a != A_STAY && a != A_MUSIC_CR) {
        term.in_escape = false;
        if (term.screen_output && a != A_CUP && a != A_RESTORE)
            term_fit_window();
    }
    switch (a) {
    case A_INTRO: term.introducer = char(c); break;
    case A_STAY: break;
    case A_IGNORE: break;
    case A_G0_GFX: term.g0_graphics = true; break;
    case A_G1_GFX: term.g1_graphics = true; break;
    case A_G0_TEXT: term.g0_graphics = false; break;
    case A_G1_TEXT: term.g1_graphics = false; break;
    case A_CUU:
    case A_CUD:
    case A_CUF:
    case A_CUB: break; // above
    case A_IND: term_line_feed(0); break;
    case A_NEL: term_put('\n'); break;
    case A_CUP: cursor_position(p(0), p(1)); break;
    case A_HTS: term.tab_stops[video.cur_col + 1] = true; break;
    case A_RI: reverse_line_feed(); break;
    case A_ED: erase_display(p(0)); break;
    case A_EL: erase_line(p(0)); break;
    case A_IL: insert_lines(n); break;
    case A_DL: delete_lines(n); break;
    case A_DCH: delete_chars(n); break;
    case A_DA: term_reply("\033[?6c"); break;
    case A_DA_IF_ZERO:
        if (p(0) == 0)
            term_reply("\033[?6c");
        break;
    case A_ACK:
        com_put_byte(0x06);
        end_call_suppress = true;
        break;
    case A_RIS: reset_and_clear(); break;
    case A_TBC: tab_clear(); break;
    case A_SM: set_mode(true); break;
    case A_RM: set_mode(false); break;
    case A_MC: media_copy(); break;
    case A_SGR: term_apply_sgr(term.params, term.param_count); break;
    case A_DSR: report_cursor(); break;
    case A_DECSTBM: set_scrolling_region(); break;
    case A_SAVE: term_save_cursor(&term.saved); break;
    case A_RESTORE: term_restore_cursor(&term.saved, true); break;
    case A_KPAM: term.keypad_app = true; break;
    case A_KPNM: term.keypad_app = term.cursor_key_app = false; break;
    case A_MUSIC_CR:
        music_play(term.param_text);
        term_parser_reset();
        break;
    case A_MUSIC_SO: music_play(term.param_text); break;
    }
}

// term_put takes ESC [ s and ESC [ u with no parameters itself.
static_assert(VT_CSI['s'] == A_SAVE && ANSI_CSI['s'] == A_SAVE);
static_assert(VT_CSI['u'] == A_RESTORE && ANSI_CSI['u'] == A_RESTORE);

} // namespace

void term_apply_sgr(const int *params, int count)
{
    int fg = term.fg, bg = term.bg;
    for (int i = 0; i < count; i++) {
        const int v = params[i];
        bool recompute = false;
        const int old_bold = term.bold_add;
        switch (v) {
        case 0:
            term.bold_add = term.blink_add = 0;
            fg = settings.FG;
            bg = settings.BG;
            recompute = true;
            break;
        case 1: term.bold_add = 8; recompute = true; break;
        case 4: fg = 1; break;
        case 5: term.blink_add = 0x80; recompute = true; break;
        case 7: fg = settings.BG; bg = settings.FG; break;
        case 8: fg = bg; break;
        default:
            if (v >= 30 && v <= 37)
                fg = term.colour_table[v - 30];
            else if (v >= 40 && v <= 47)
                bg = TERM_PC_COLOUR[v - 40];
            break;
        }
        if (recompute) {
            for (int k = 0; k < 8; k++)
                term.colour_table[k] = TERM_PC_COLOUR[k] + term.bold_add + term.blink_add;
            // A reset keeps the online foreground as configured, bright or
            // not; bold and blink keep a brightness that bold did not give.
            const int own_bright = (fg & 0x08) && !old_bold ? 0x08 : 0;
            if (v != 0)
                fg = (fg % 8) + (term.bold_add | own_bright) + term.blink_add;
        }
    }
    term.fg = fg;
    term.bg = bg;
    set_colors(fg, bg);
}

namespace {

// term_put collects parameter bytes after '[' or '{' itself: no row of
// either table may claim them there.
template <size_t N>
constexpr bool csi_params_unclaimed(const EscRow (&rows)[N])
{
    for (const EscRow &r : rows)
        if (term_param_byte(r.ch) && (r.intro & I_CSI))
            return false;
    return true;
}
static_assert(csi_params_unclaimed(VT_ROWS) && csi_params_unclaimed(ANSI_ROWS));

// Nor does '[' mean anything but the introducer, under any other: term_put
// sets it itself.
template <size_t N>
constexpr bool bracket_only_introduces(const EscRow (&rows)[N])
{
    for (const EscRow &r : rows)
        if (r.ch == '[')
            return r.action == A_INTRO && r.intro == I_ANY && !r.numeric;
    return false;
}
static_assert(bracket_only_introduces(VT_ROWS) && bracket_only_introduces(ANSI_ROWS));

} // namespace

void term_cursor_address()
{
    term.params[term.param_count - 1] = term.param_value;
    term.in_escape = false;
    cursor_position(p(0), p(1));
}

void term_parse(int c)
{
    c &= 0xFF;
    term.params[term.param_count - 1] = term.param_value;
    if (term.param_len > TERM_TEXT_MAX) {
        term.in_escape = false;
        return;
    }
    const bool numeric = term.param_len == 0 || (term.param_text[0] >= '0' && term.param_text[0] <= '9');
    if (term.introducer == '[' && numeric) {
        const uint8_t a = (term.vt_mode ? VT_CSI : ANSI_CSI)[size_t(c)];
        if (a != NO_ROW)
            act(EscAction(a), c);
        else
            collect(c);
        return;
    }
    const EscRow *row = find_row(c);
    if (row)
        act(row->action, c);
    else
        collect(c);
}
