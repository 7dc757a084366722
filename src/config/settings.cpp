// The settings record and ZR.CNF: the key table, reading, normalising and
// writing. Reading never writes; writing builds the whole file in memory,
// writes it under a temporary name and renames it over ZR.CNF.
#include "config/settings.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "core/core.h"
#include "modem/calllog.h"
#include "platform/dosfs.h"
#include "platform/identity.h"
#include "platform/line.h"
#include "screen/status.h"
#include "screen/terminal.h"
#include "serial/timer.h"
#include "transfer/transfer.h"

Settings settings;

namespace {

constexpr int LINE_MAX_CHARS = 254;
constexpr int EXT_MENU_FIRST = 12;   // protocol menu entry of row E0
constexpr const char CNF_NAME[] = "ZR.CNF";
constexpr const char CNF_TEMP[] = "ZR$CNF.$$$";
constexpr const char CNF_BACKUP[] = "ZR$CNF.BAK";

constexpr uint16_t off(size_t o) { return static_cast<uint16_t>(o); }

// Row builders. Text limits come from the field's size, so the table and
// the record cannot disagree. The last argument says where the setup menus
// show the setting: M(menu, item, width, flags, label), or NO_MENU.
#define M(menu, item, width, fl, label) MENU_##menu, item, width, fl, label
#define NO_MENU MENU_NONE, 0, 0, 0, nullptr
#define F_INT(k, f, d, m) {#k, SET_INT, off(offsetof(Settings, f)), 0, 1, 0, d, d, nullptr, 0, m}
#define F_RANGE(k, f, lo, hi, d, m) {#k, SET_INT, off(offsetof(Settings, f)), 0, lo, hi, d, d, nullptr, 0, m}
#define F_COLOUR(k, f, mono, c, m) {#k, SET_INT, off(offsetof(Settings, f)), 0, 0, 15, mono, c, nullptr, 0, m}
#define F_LONG(k, f, d, m) {#k, SET_LONG, off(offsetof(Settings, f)), 0, 1, 0, d, d, nullptr, 0, m}
#define F_TEXT(k, f, d, m) {#k, SET_TEXT, off(offsetof(Settings, f)), sizeof(Settings::f) - 1, 1, 0, 0, 0, d, 0, m}
#define F_BOOL(k, f, d, m) {#k, SET_BOOL, off(offsetof(Settings, f)), sizeof(Settings::f) - 1, 1, 0, 0, 0, d, 0, m}
#define F_PATH(k, f, d, fl, m) {#k, SET_PATH, off(offsetof(Settings, f)), sizeof(Settings::f) - 1, 1, 0, 0, 0, d, fl, m}
#define F_FORMAT(k, slot) {#k, SET_TEXT, off(offsetof(Settings, format_cmd) + 16 * (slot)), 15, 1, 0, 0, 0, "", 0, NO_MENU}
#define F_SPEED(k, slot) {#k, SET_TEXT, off(offsetof(Settings, speed_cmd) + 16 * (slot)), 15, 1, 0, 0, 0, "", 0, NO_MENU}
#define F_EXT(k, row, d) {#k, SET_EXT, off(offsetof(Settings, ext) + sizeof(ExternalProtocolRow) * (row)), 14, 1, 0, 0, 0, d, 0, M(EXTERNAL, (row) + 1, 12, 0, nullptr)}

constexpr const char EXT_EMPTY[] = " , , , ,  ,";

} // namespace

// In the order the file is written.
constexpr SettingKey setting_keys[] = {
    F_RANGE(CM, CM, 1, 4, 1, M(RECONFIGURE, 1, 1, SETMENU_PORT | SETMENU_LINE | SETMENU_CORRECTED, "COM port (1,2,3,4)")),
    F_INT(ST, ST, 1, M(RECONFIGURE, 2, 1, SETMENU_LINE, "Number of stopbits")),
    F_INT(DA, DA, 8, M(RECONFIGURE, 3, 1, SETMENU_LINE, "Number of databits")),
    F_RANGE(PA, PA, 0, 3, 0, M(RECONFIGURE, 4, 1, SETMENU_LETTER | SETMENU_LINE, "Parity type")),
    F_BOOL(SR, SR, "FALSE", M(RECONFIGURE, 34, 5, SETMENU_LINE, "8th bit stripping?")),
    F_LONG(BA, BA, 1200, M(BAUD_RATES, 1, 6, SETMENU_LINE, "Default baud rate")),
    F_LONG(LB, LB, 300, M(BAUD_RATES, 2, 6, SETMENU_LINE, "Minimum baud rate")),
    F_LONG(MB, MB, 19200, M(BAUD_RATES, 3, 6, SETMENU_LINE, "Maximum baud rate")),
    F_BOOL(CS, CS, "FALSE", M(FLOW, 1, 5, SETMENU_LINE, "Use CTS flow control?")),
    F_BOOL(RS, RS, "FALSE", M(FLOW, 2, 5, SETMENU_LINE, "Use RTS flow control?")),
    F_RANGE(CL, CL, 8, 256, 16, M(RECONFIGURE, 9, 3, SETMENU_CORRECTED, "Capture Buffer, KB")),
    // Key to data-format slot: P3-P5 are 8-N, 8-E, 8-O; P6 is 7-M. These and
    // the speed slots have their own setup screen beside the modem code.
    F_FORMAT(P0, 0), F_FORMAT(P1, 1), F_FORMAT(P2, 2), F_FORMAT(P3, 4),
    F_FORMAT(P4, 5), F_FORMAT(P5, 6), F_FORMAT(P6, 3), F_FORMAT(P7, 7),
    // Key digit d is speed slot d - 2; S1 (115200) is slot 8 and comes last.
    F_SPEED(S2, 0), F_SPEED(S3, 1), F_SPEED(S4, 2), F_SPEED(S5, 3), F_SPEED(S6, 4),
    F_SPEED(S7, 5), F_SPEED(S8, 6), F_SPEED(S9, 7), F_SPEED(S1, 8),
    F_TEXT(PR, PR, "ATDT", M(RECONFIGURE, 14, 13, 0, "Modem dial prefix")),
    F_TEXT(HU, HU, "~+++~ATH|", M(RECONFIGURE, 18, 13, 0, "Modem hang-up")),
    F_TEXT(PF, PF, " ", M(PREFIXES, 1, 30, 0, "Indicator char. [-]")),
    F_TEXT(P+, PPLUS, " ", M(PREFIXES, 2, 30, 0, "Indicator char. [+]")),
    F_TEXT(P*, PSTAR, " ", M(PREFIXES, 3, 30, 0, "Indicator char. [*]")),
    F_TEXT(P!, PBANG, " ", M(PREFIXES, 4, 30, 0, "Indicator char. [!]")),
    F_TEXT(PO, PO, "|~", M(RECONFIGURE, 15, 13, 0, "Modem dial postfix")),
    F_TEXT(MI, MI, "AT V1 Q0 E0 X1 S0=0 S2=43|", M(RECONFIGURE, 19, 40, 0, "Modem initialize")),
    F_TEXT(SY, SY, "", M(RECONFIGURE, 16, 13, 0, "Modem speaker - ON")),
    F_TEXT(SN, SN, "", M(RECONFIGURE, 17, 13, 0, "Modem speaker - OFF")),
    F_INT(RT, RT, 90, M(RECONFIGURE, 11, 5, 0, "Seconds to redial")),
    F_TEXT(HY, HY, "ATH0|", M(RECONFIGURE, 36, 8, 0, "Modem On-Hook")),
    F_TEXT(HN, HN, "ATH1|", M(RECONFIGURE, 35, 8, 0, "Modem Off-Hook")),
    F_BOOL(FC, FC, "FALSE", M(RECONFIGURE, 12, 5, 0, "Carrier is forced?")),
    F_BOOL(AR, AR, "TRUE", M(RECONFIGURE, 31, 5, 0, "Auto Redial on BUSY")),
    F_INT(CT, CT, 60, M(RECONFIGURE, 13, 5, 0, "Carrier timeout")),
    F_PATH(DP, DP, "", SETDEF_HOME, M(PATHS, 1, 34, 0, "Phone directory PATH")),
    F_PATH(TP, TP, "", 0, M(PATHS, 3, 34, 0, "Default Download directory")),
    F_PATH(UP, UP, "", 0, M(PATHS, 2, 34, 0, "Default Upload directory")),
    F_PATH(SP, SP, "", 0, M(PATHS, 4, 34, 0, "Default Script directory")),
    F_RANGE(LN, LN, 0, 9, 0, M(LAN, 1, 1, 0, "PID Number")),
    F_TEXT(LD, LD, "", M(LAN, 2, 15, 0, "PID Name")),
    F_PATH(LR, LR, "", 0, M(LAN, 3, 51, 0, "LAN Path")),
    F_EXT(E0, 0, "J,N,N,N,JM,Jmodem"),
    F_EXT(E1, 1, "K,Y,N,N,KR,Kermit"),
    F_EXT(E2, 2, "Z,Y,N,N,ZM,Zmodem"),
    F_EXT(E3, 3, "G,Y,N,N,YG,Ymodem-G"),
    F_EXT(E4, 4, "I,Y,Y,Y,BI,BiModem"),
    F_EXT(E5, 5, EXT_EMPTY), F_EXT(E6, 6, EXT_EMPTY), F_EXT(E7, 7, EXT_EMPTY),
    F_EXT(E8, 8, EXT_EMPTY), F_EXT(E9, 9, EXT_EMPTY),
    F_BOOL(LF, LF, "FALSE", M(RECONFIGURE, 20, 5, 0, "Auto Linefeed mode")),
    F_PATH(LO, LO, "", SETDEF_HOME, M(PATHS, 9, 34, 0, "Log file PATH")),
    F_INT(TL, TL, 1000, M(MISC, 15, 4, 0, "~ delay time, millisecs")),
    F_INT(BL, BL, 250, M(MISC, 14, 4, 0, "BREAK time, millisecs")),
    F_PATH(CP, CP, "", SETDEF_HOME, M(PATHS, 8, 34, 0, "Default Capture directory")),
    F_RANGE(XO, XO, 0, 255, 17, M(RECONFIGURE, 7, 3, SETMENU_LINE, "XON char, decimal")),
    F_RANGE(XF, XF, 0, 255, 19, M(RECONFIGURE, 8, 3, SETMENU_LINE, "XOFF char, decimal")),
    F_BOOL(VT, VT, "FALSE", M(RECONFIGURE, 10, 5, SETMENU_VT, "VT-100 emulation")),
    F_BOOL(EW, EW, "FALSE", M(RECONFIGURE, 33, 5, 0, "Exploding windows?")),
    F_BOOL(WN, WN, "FALSE", M(RECONFIGURE, 32, 5, 0, "Stop window whistle?")),
    F_TEXT(SO, SO, "MIXED", M(MISC, 7, 5, 0, "BIOS Video, TRUE/FALSE/MIXED")),
    F_COLOUR(FG, FG, 7, 7, M(COLOURS, 1, 2, 0, "Online foreground")),
    F_COLOUR(BG, BG, 0, 0, M(COLOURS, 2, 2, 0, "Online background")),
    {"CC", SET_CHAR, off(offsetof(Settings, CC)), 1, 1, 0, 0, 0, ";", 0, M(RECONFIGURE, 21, 1, 0, "Macro comment char")},
    F_RANGE(MX, MX, 4, 255, 8, M(RECONFIGURE, 22, 3, SETMENU_CORRECTED, "# of Xmodem buffers")),
    F_TEXT(PC, PC, "", M(ASCII, 1, 2, 0, "Line pacing character")),
    F_TEXT(EL, EL, "CR", M(ASCII, 2, 5, 0, "End-of-Line mode (LF/CR/CRLF)")),
    F_BOOL(BP, BP, "FALSE", M(ASCII, 6, 5, 0, "Pad empty lines with blanks?")),
    F_COLOUR(WF, WF, 15, 2, M(COLOURS, 3, 2, 0, "Window foreground")),
    F_COLOUR(WB, WB, 0, 0, M(COLOURS, 4, 2, 0, "Window background")),
    F_COLOUR(WR, WR, 7, 1, M(COLOURS, 5, 2, 0, "Window frame foreground")),
    F_COLOUR(WS, WS, 0, 1, M(COLOURS, 6, 2, 0, "Window frame background")),
    F_COLOUR(WU, WU, 0, 14, M(COLOURS, 7, 2, 0, "Window title foreground")),
    F_COLOUR(WV, WV, 7, 4, M(COLOURS, 8, 2, 0, "Window title background")),
    F_COLOUR(DU, DU, 0, 11, M(COLOURS, 15, 2, 0, "Phone Dir hi-lite foreground")),
    F_COLOUR(DV, DV, 7, 0, M(COLOURS, 16, 2, 0, "Phone Dir hi-lite background")),
    F_COLOUR(CR, CR, 11, 11, M(COLOURS, 17, 2, 0, "Chat Mode remote foreground")),
    F_COLOUR(CF, CF, 2, 2, M(COLOURS, 18, 2, 0, "Chat Mode local foreground")),
    F_COLOUR(HF, HF, 15, 14, M(COLOURS, 9, 2, 0, "Option hi-lite foreground")),
    F_COLOUR(HB, HB, 0, 0, M(COLOURS, 10, 2, 0, "Option hi-lite background")),
    F_COLOUR(OF, OF, 7, 6, M(COLOURS, 11, 2, 0, "Option lo-lite foreground")),
    F_COLOUR(OB, OB, 0, 0, M(COLOURS, 12, 2, 0, "Option lo-lite background")),
    F_COLOUR(TF, TF, 0, 3, M(COLOURS, 13, 2, 0, "Status Line foreground")),
    F_COLOUR(TB, TB, 7, 6, M(COLOURS, 14, 2, 0, "Status Line background")),
    F_BOOL(LG, LG, "FALSE", M(RECONFIGURE, 24, 5, 0, "Keep a LOG file")),
    F_INT(AD, AD, 0, M(ASCII, 4, 4, 0, "ASCII character delay, millisec")),
    F_BOOL(AE, AE, "FALSE", M(ASCII, 5, 5, 0, "ASCII Local Echo")),
    F_INT(MD, MD, 0, M(ASCII, 7, 4, 0, "Macro character delay, millisec")),
    F_INT(ED, ED, 0, M(ASCII, 3, 4, 0, "ASCII line delay, millisec")),
    F_TEXT(PD, PD, "ZR", NO_MENU),
    F_TEXT(DM, DM, "FAST", M(MISC, 1, 4, 0, "DMA option: FAST/SLOW")),
    F_BOOL(FD, FD, "FALSE", M(FLOW, 3, 5, 0, "Fixed DTE baud rate?")),
    F_BOOL(MM, MM, "TRUE", M(MISC, 4, 5, 0, "Play music from BBS?")),
    F_INT(LP, LP, 60, M(MISC, 10, 3, 0, "Lines per printed page")),
    F_TEXT(KY, KY, "ZR", NO_MENU),
    F_BOOL(BS, BS, "FALSE", M(MISC, 11, 5, 0, "Swap BackSpace & Del keys?")),
    F_BOOL(AW, AW, "TRUE", M(RECONFIGURE, 25, 5, 0, "Auto line wrap mode")),
    F_BOOL(CK, CK, "TRUE", M(MISC, 2, 5, 0, "Check diskspace before D/L?")),
    F_INT(SB, SB, 0, M(MISC, 3, 4, SETMENU_BLANKER, "Minutes until screen blanks")),
    F_TEXT(AS, AS, "ATA|", M(MISC, 6, 0, SETMENU_NA, "Modem answer string")),
    F_BOOL(PG, PG, "FALSE", M(MISC, 9, 5, 0, "Paginate printer output")),
    {"RC", SET_RESULTS, off(offsetof(Settings, RC)), 40, 0, 18, 0, 0, nullptr, 0, NO_MENU},
};

#undef F_INT
#undef F_RANGE
#undef F_COLOUR
#undef F_LONG
#undef F_TEXT
#undef F_BOOL
#undef F_PATH
#undef F_FORMAT
#undef F_SPEED
#undef F_EXT
#undef M
#undef NO_MENU

const int setting_key_count = static_cast<int>(sizeof setting_keys / sizeof setting_keys[0]);

namespace {

// Every key once: a duplicate would make a line set one field and save another.
constexpr bool keys_unique()
{
    constexpr int n = sizeof setting_keys / sizeof setting_keys[0];
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            if (setting_keys[i].key[0] == setting_keys[j].key[0] &&
                setting_keys[i].key[1] == setting_keys[j].key[1])
                return false;
    return true;
}
static_assert(keys_unique(), "a key appears twice in the key table");

// A menu item shows one setting: two rows on one item would edit one and show the other.
constexpr bool menu_items_unique()
{
    constexpr int n = sizeof setting_keys / sizeof setting_keys[0];
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            if (setting_keys[i].menu != MENU_NONE && setting_keys[i].menu == setting_keys[j].menu &&
                setting_keys[i].item == setting_keys[j].item)
                return false;
    return true;
}
static_assert(menu_items_unique(), "two settings share one menu item");

constexpr const char *RESULT_DEFAULTS[RESULT_SLOTS] = {
    "0,OK",          "1,CONNECT",          "2,RING",         "3,NO CARRIER",
    "4,ERROR",       "5,CONNECT 1200",     "6,NO DIAL TONE", "7,BUSY",
    "8,NO ANSWER",   "9,CONNECT 4800",     "10,CONNECT 2400", "11,RINGING",
    "12,VOICE",      "13,CONNECT 9600",    "14,CONNECT 4800/ARQ", "15,CONNECT 1200/ARQ",
    "16,CONNECT 2400/ARQ", "17,CONNECT 9600/ARQ", "18,CONNECT 19200/ARQ",
};

// The speeds a port can run at; 19, 38 and 115 are accepted as short forms.
constexpr int32_t VALID_SPEEDS[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 115200};

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

void copy_cut(char *dst, const char *src, int limit)
{
    int i = 0;
    for (; i < limit && src[i]; i++)
        dst[i] = src[i];
    dst[i] = 0;
}

// Decimal as the run-time library reads it: blanks, a sign, digits up to
// the first non-digit; 0 when there are none. Wraps instead of overflowing.
int32_t read_number(const char *s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    bool negative = false;
    if (*s == '-' || *s == '+')
        negative = *s++ == '-';
    uint32_t n = 0;
    while (ascii_digit(*s))
        n = n * 10u + static_cast<uint32_t>(*s++ - '0');
    if (negative)
        n = 0u - n;
    return static_cast<int32_t>(n);
}

void trim_blanks_in(char *s)
{
    size_t start = 0;
    while (s[start] == ' ')
        start++;
    size_t len = strlen(s + start);
    if (start)
        memmove(s, s + start, len + 1);
    while (len && s[len - 1] == ' ')
        s[--len] = 0;
}

// The character at position i of a value, NUL beyond its end.
char value_at(const char *v, size_t len, size_t i) { return i < len ? v[i] : 0; }

void ext_from_value(ExternalProtocolRow *row, const char *v)
{
    size_t len = strlen(v);
    row->letter = value_at(v, len, 0);
    row->batch = value_at(v, len, 2);
    row->two_way = value_at(v, len, 4);
    row->overlay = value_at(v, len, 6);
    row->code[0] = value_at(v, len, 8);
    row->code[1] = value_at(v, len, 9);
    row->nul = 0;
    copy_cut(row->name, len > 11 ? v + 11 : "", 14);
}

void result_from_value(const char *v)
{
    int32_t slot = read_number(v);
    const char *comma = strchr(v, ',');
    if (!comma || comma == v || slot < 0 || slot >= RESULT_SLOTS)
        return;
    copy_cut(settings.RC[slot], comma + 1, 40);
}

char protocol_char(char c)
{
    return (ascii_letter(c) || ascii_digit(c) || c == '$' || c == '-') ? c : '_';
}

void blank_ext_row(ExternalProtocolRow *row)
{
    row->letter = row->batch = row->two_way = row->overlay = ' ';
    row->code[0] = row->code[1] = ' ';
    row->nul = 0;
    row->name[0] = 0;
}

char yes_no(char c) { return (c == 'y' || c == 'Y') ? 'Y' : 'N'; }

void normalize_ext_rows()
{
    for (int r = 0; r < 10; r++) {
        ExternalProtocolRow *row = &settings.ext[r];
        ProtocolMenuEntry *menu = &proto_menu[EXT_MENU_FIRST + r];
        row->letter = ascii_upper(row->letter);
        if (!ascii_letter(row->letter) && !ascii_digit(row->letter)) {
            blank_ext_row(row);
            menu->available = false;
            continue;
        }
        row->batch = yes_no(row->batch);
        row->two_way = yes_no(row->two_way);
        row->overlay = yes_no(row->overlay);
        if (!row->code[0])
            row->code[0] = row->code[1] = ' ';
        else if (!row->code[1])
            row->code[1] = ' ';
        row->nul = 0;
        for (char &c : row->code)
            c = ascii_upper(protocol_char(c));
        row->name[14] = 0;
        for (char *p = row->name; *p; p++)
            *p = protocol_char(*p);
        menu->key = row->letter;
        copy_cut(menu->label, row->name, sizeof menu->label - 1);
        copy_cut(menu->upper, row->name, sizeof menu->upper - 1);
        for (char *p = menu->upper; *p; p++)
            *p = ascii_upper(*p);
        menu->available = true;
    }
}

int32_t valid_speed(int32_t v, int32_t fallback)
{
    if (v == 19)
        return 19200;
    if (v == 38)
        return 38400;
    if (v == 115)
        return 115200;
    for (int32_t s : VALID_SPEEDS)
        if (v == s)
            return v;
    return fallback;
}

int16_t clamp16(int16_t v, int16_t lo, int16_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Reads one line of at most LINE_MAX_CHARS characters; the rest of a longer
// line is skipped. Strips LF or CR LF. False at the end of the file.
bool read_line(FILE *f, char *line)
{
    int c = getc(f);
    if (c == EOF)
        return false;
    int n = 0;
    while (c != EOF && c != '\n') {
        if (n < LINE_MAX_CHARS)
            line[n++] = static_cast<char>(c);
        c = getc(f);
    }
    if (n && line[n - 1] == '\r')
        n--;
    line[n] = 0;
    return true;
}

// A value as written to the file: a CR or LF inside it would split the line
// and let its rest be read as another setting, so they are left out.
void append_value(std::string &out, const char *v, size_t size)
{
    for (size_t i = 0; i < size && v[i]; i++)
        if (v[i] != '\r' && v[i] != '\n')
            out += v[i];
}

void append_line(std::string &out, const char *key, const char *v, size_t size)
{
    out += key;
    out += '=';
    append_value(out, v, size);
    out += "\r\n";
}

char printable_flag(char c) { return (c == 0 || c == '\r' || c == '\n') ? ' ' : c; }

} // namespace

char *setting_text(const SettingKey &k) { return reinterpret_cast<char *>(&settings) + k.offset; }
int16_t *setting_int(const SettingKey &k) { return reinterpret_cast<int16_t *>(setting_text(k)); }
int32_t *setting_long(const SettingKey &k) { return reinterpret_cast<int32_t *>(setting_text(k)); }
ExternalProtocolRow *setting_ext(const SettingKey &k)
{
    return reinterpret_cast<ExternalProtocolRow *>(setting_text(k));
}

// Looks a two-letter key up without regard to case.
const SettingKey *setting_find(const char *key)
{
    if (!key[0] || !key[1])
        return nullptr;
    const char a = ascii_upper(key[0]), b = ascii_upper(key[1]);
    for (const SettingKey &k : setting_keys)
        if (k.key[0] == a && k.key[1] == b)
            return &k;
    return nullptr;
}

// Every key at its built-in default; colours by display type.
void settings_defaults(bool mono)
{
    memset(&settings, 0, sizeof settings);
    for (const SettingKey &k : setting_keys) {
        switch (k.type) {
        case SET_INT:
            *setting_int(k) = static_cast<int16_t>(mono ? k.def_mono : k.def_colour);
            break;
        case SET_LONG:
            *setting_long(k) = k.def_mono;
            break;
        case SET_TEXT:
        case SET_BOOL:
        case SET_PATH:
            copy_cut(setting_text(k), (k.flags & SETDEF_HOME) ? zrpath_dir : k.def_text, k.limit);
            break;
        case SET_CHAR:
            *setting_text(k) = k.def_text[0];
            break;
        case SET_EXT:
            ext_from_value(setting_ext(k), k.def_text);
            break;
        case SET_RESULTS:
            for (int i = 0; i < RESULT_SLOTS; i++)
                copy_cut(settings.RC[i], RESULT_DEFAULTS[i], 40);
            break;
        }
    }
    settings.vt_on = false;
    settings.auto_lf_on = false;
    settings.strip_8th = false;
    settings.auto_wrap_on = true;
    settings.bs_swapped = false;
    settings.direct_video = false;
    settings.blank_delay = 0;
}

// One line: key = first two characters, value from the fourth on; the
// third character is not examined.
void settings_apply_line(const char *line)
{
    const SettingKey *k = setting_find(line);
    if (!k)
        return;
    const char *value = strlen(line) > 3 ? line + 3 : "";
    switch (k->type) {
    case SET_INT:
        *setting_int(*k) = static_cast<int16_t>(static_cast<uint16_t>(
            static_cast<uint32_t>(read_number(value)) & 0xFFFFu));
        break;
    case SET_LONG:
        *setting_long(*k) = read_number(value);
        break;
    case SET_TEXT:
    case SET_BOOL:
    case SET_PATH:
        copy_cut(setting_text(*k), value, k->limit);
        if (k->offset == offsetof(Settings, VT))
            normalize_vt();
        break;
    case SET_CHAR:
        *setting_text(*k) = value[0];
        break;
    case SET_EXT:
        ext_from_value(setting_ext(*k), value);
        break;
    case SET_RESULTS:
        result_from_value(value);
        break;
    }
}

void normalize_bool_text(char *field)
{
    trim_blanks_in(field);
    for (char *p = field; *p; p++)
        *p = ascii_upper(*p);
}

// Blanks trimmed, upper-cased, one trailing separator dropped, and a lone
// drive letter made a drive ("C" becomes "C:").
void normalize_path(char *field)
{
    normalize_bool_text(field);
    size_t len = strlen(field);
    if (len && (field[len - 1] == '\\' || field[len - 1] == '/'))
        field[--len] = 0;
    if (len == 1 && ascii_letter(field[0])) {
        field[1] = ':';
        field[2] = 0;
    }
}

// The emulation follows the switch at once: this is how VT=TRUE in ZR.CNF
// and the setup menu reach the terminal.
void normalize_vt()
{
    normalize_bool_text(settings.VT);
    settings.vt_on = setting_true(settings.VT);
    term.vt_mode = settings.vt_on;
}

void normalize_settings()
{
    Settings &s = settings;
    // 1. Yes/no texts and paths, with the switches derived from them.
    for (char *f : {s.CS, s.RS, s.FC, s.FD, s.AR})
        normalize_bool_text(f);
    normalize_path(s.DP);
    normalize_path(s.LO);
    normalize_bool_text(s.LF);
    s.auto_lf_on = setting_true(s.LF);
    for (char *f : {s.EL, s.BP, s.LG, s.DM, s.SR})
        normalize_bool_text(f);
    s.strip_8th = setting_true(s.SR);
    normalize_bool_text(s.AW);
    s.auto_wrap_on = s.AW[0] != 'F';
    for (char *f : {s.WN, s.EW, s.MM, s.BS})
        normalize_bool_text(f);
    s.bs_swapped = setting_true(s.BS);
    normalize_bool_text(s.CK);
    normalize_bool_text(s.SO);
    s.direct_video = s.SO[0] == 'F';
    normalize_bool_text(s.PG);
    for (char *f : {s.UP, s.TP, s.SP, s.CP, s.LR})
        normalize_path(f);

    // 2. Result-code slots.
    for (auto &slot : s.RC) {
        slot[40] = 0;
        trim_blanks_in(slot);
    }

    // 3. External-protocol rows and their protocol-menu entries.
    normalize_ext_rows();

    // 4. Command strings.
    for (char *f : {s.PR, s.HU, s.PO, s.MI, s.SY, s.SN, s.HY, s.HN})
        trim_blanks_in(f);

    // 5. Port number; a PCjr has only two ports.
    if (s.CM < 1 || s.CM > 4)
        s.CM = 1;
    if (bios_model_byte() == 0xFD && s.CM > 2)
        s.CM = 1;

    // 6. Speeds.
    s.BA = valid_speed(s.BA, 1200);
    s.LB = valid_speed(s.LB, s.BA);
    s.MB = valid_speed(s.MB, s.BA);

    // 7. Screen blanker.
    s.blank_delay = s.SB > 0 ? static_cast<uint32_t>(s.SB) * 6000u : 0u;
    blanker_timeout = s.blank_delay;
    clock_centis(&blanker_stamp);

    // 8. The next log entry reopens the log under the current LO and LG.
    calllog_close();

    // 9. Terminal scrolling region and origin mode.
    term.region_top = 1;
    term.region_bottom = 24;
    term.region_lines = 24;
    term.origin_mode = false;

    // 10. Buffer sizes.
    s.CL = clamp16(s.CL, 8, 256);
    s.MX = clamp16(s.MX, 4, 255);
}

// The file's lines in key-table order, each ended by CR LF.
std::string settings_file_text()
{
    std::string out;
    out.reserve(6000);
    char buf[64];
    for (const SettingKey &k : setting_keys) {
        switch (k.type) {
        case SET_INT:
            snprintf(buf, sizeof buf, "%d", *setting_int(k));
            append_line(out, k.key, buf, sizeof buf);
            break;
        case SET_LONG:
            snprintf(buf, sizeof buf, "%ld", static_cast<long>(*setting_long(k)));
            append_line(out, k.key, buf, sizeof buf);
            break;
        case SET_TEXT:
        case SET_BOOL:
        case SET_PATH:
            append_line(out, k.key, setting_text(k), k.limit + 1u);
            break;
        case SET_CHAR:
            append_line(out, k.key, setting_text(k), 1);
            break;
        case SET_EXT: {
            const ExternalProtocolRow *row = setting_ext(k);
            snprintf(buf, sizeof buf, "%c,%c,%c,%c,%c%c,", printable_flag(row->letter),
                     printable_flag(row->batch), printable_flag(row->two_way),
                     printable_flag(row->overlay), printable_flag(row->code[0]),
                     row->code[0] ? printable_flag(row->code[1]) : ' ');
            out += k.key;
            out += '=';
            out += buf;
            append_value(out, row->name, sizeof row->name - 1);
            out += "\r\n";
            break;
        }
        case SET_RESULTS:
            for (int i = 0; i < RESULT_SLOTS; i++) {
                snprintf(buf, sizeof buf, "%d,", i);
                out += "RC=";
                out += buf;
                append_value(out, settings.RC[i], 41);
                out += "\r\n";
            }
            break;
        }
    }
    return out;
}

// Rewrites ZR.CNF. The new text goes to a temporary file first; only when
// it was written whole does it take the old file's place (renaming never
// replaces a file here, so the old one steps aside under a backup name and
// comes back if the last rename fails).
int save_settings()
{
    char path[160], temp[160], backup[160];
    home_path(path, CNF_NAME);
    home_path(temp, CNF_TEMP);
    home_path(backup, CNF_BACKUP);
    const std::string text = settings_file_text();

    dos_delete(temp);
    int h = dos_create(temp, 0);
    if (h < 0) {
        report_file_error("DRAM", "Unable to create: %s", path);
        return -1;
    }
    const int written = dos_write(h, text.data(), static_cast<unsigned>(text.size()));
    if (written != static_cast<int>(text.size())) {
        dos_close(h);
        dos_delete(temp);
        report_file_error("DRAM", "Unable to create: %s", path);
        return -1;
    }
    dos_commit(h);
    if (file_close_report(h, path) != 0) {
        dos_delete(temp);
        return -1;
    }
    dos_delete(backup);
    const bool had_old = dos_rename(path, backup) == 0;
    if (!had_old && dos_errno() != DOSERR_FILE_NOT_FOUND) {
        dos_delete(temp);
        report_file_error("DRAM", "Unable to create: %s", path);
        return -1;
    }
    if (dos_rename(temp, path) != 0) {
        if (had_old)
            dos_rename(backup, path);
        dos_delete(temp);
        report_file_error("DRAM", "Unable to create: %s", path);
        return -1;
    }
    if (had_old)
        dos_delete(backup);
    return 0;
}

// The built-in 1200 bit/s is a real modem's safe start; the virtual modem
// has no such limit, so a first call through it runs at the highest rate
// the result-code table reports (CONNECT 19200/ARQ).
static void first_start_line_defaults()
{
    const int com = settings.CM >= 1 && settings.CM <= 4 ? settings.CM : 1;
    if (std::strcmp(line_desc(com), "modem") == 0 && settings.BA < 19200)
        settings.BA = 19200;
}

void load_settings()
{
    char path[160];
    home_path(path, CNF_NAME);
    FILE *f = text_open_retry(path);
    if (!f) {
        first_start_line_defaults();
        // Only a file that is really absent gets the defaults written; one
        // that exists but cannot be opened is left alone.
        if (dos_errno() == DOSERR_FILE_NOT_FOUND && !file_exists(path))
            save_settings();
        normalize_settings();
        return;
    }
    char line[LINE_MAX_CHARS + 1];
    while (read_line(f, line))
        settings_apply_line(line);
    fclose(f);
    normalize_settings();
}

int32_t settings_valid_speed(int32_t v, int32_t fallback) { return valid_speed(v, fallback); }
