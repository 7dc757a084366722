// Settings: the one global configuration record, loaded from ZR.CNF in the
// home directory at start-up and rewritten whenever a command changes a
// setting that must persist. Every setting has a two-letter key; the field
// has the key's name. Text fields hold NUL-terminated strings (array = limit
// + 1); yes/no settings hold "TRUE"/"FALSE" and count by their first letter;
// the derived switches are recomputed by normalize_settings.
//
// ZR.CNF is one line per setting: two key characters, a separator (written
// as '='), the value; CR LF line ends; no header, comments or blank lines.
// Keys are not case-sensitive and the separator is not examined. Lines
// longer than 254 characters: the first 254 characters count as the line
// and the rest of it is skipped, never read as a further line (a further
// line could set a key the user never wrote). Unknown keys and malformed
// lines are ignored (and lost on the next save). The file is only written
// whole: save_settings writes a new file beside it and renames it into
// place, so a failed save leaves the previous ZR.CNF as it was.
//
// The key table (setting_keys) lists every key once, in the order the file
// is written, with its type, limit, default(s), field and the setup-menu
// item that shows it (menu, number, width, label); loading, saving and the
// setup menus walk it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// One external protocol (lines E0-E9), 22 bytes.
struct ExternalProtocolRow {
    char letter;        // menu letter
    char batch;         // 'Y'/'N'
    char two_way;       // 'Y'/'N'
    char overlay;       // 'Y'/'N'
    char code[2];       // names the protocol's batch files
    char nul;
    char name[15];      // at most 14 characters
};
static_assert(sizeof(ExternalProtocolRow) == 22);

constexpr int RESULT_SLOTS = 19;
constexpr int SPEED_SLOTS = 9;
constexpr int FORMAT_SLOTS = 8;

struct Settings {
    int16_t CM, ST, DA, PA;
    char SR[6];
    int32_t BA, LB, MB;
    char CS[6], RS[6];
    int16_t CL;
    char format_cmd[FORMAT_SLOTS][16];  // P0-P7 by data-format slot
    char speed_cmd[SPEED_SLOTS][16];    // S2-S9, S1 by speed slot
    char PR[22], HU[22];
    char PF[31], PPLUS[31], PSTAR[31], PBANG[31];   // PF, P+, P*, P!
    char PO[22], MI[42], SY[22], SN[22];
    int16_t RT;
    char HY[22], HN[22];
    char FC[6], AR[6];
    int16_t CT;
    char DP[62], TP[62], UP[62], SP[62];
    int16_t LN;
    char LD[20], LR[62];
    ExternalProtocolRow ext[10];        // E0-E9
    char LF[6], LO[62];
    int16_t TL, BL;
    char CP[62];
    int16_t XO, XF;
    char VT[6], EW[6], WN[6], SO[6];
    int16_t FG, BG;
    char CC;
    int16_t MX;
    char PC[6], EL[6], BP[6];
    int16_t WF, WB, WR, WS, WU, WV, DU, DV, CR, CF, HF, HB, OF, OB, TF, TB;
    char LG[6];
    int16_t AD;
    char AE[6];
    int16_t MD, ED;
    char PD[18], DM[6], FD[6], MM[6];
    int16_t LP;
    char KY[18], BS[6], AW[6], CK[6];
    int16_t SB;
    char AS[22], PG[6];
    char RC[RESULT_SLOTS][42];          // result-code slots 0-18

    // Derived switches.
    bool vt_on;           // VT begins with 'T'
    bool auto_lf_on;      // LF begins with 'T'
    bool strip_8th;       // SR begins with 'T'
    bool auto_wrap_on;    // AW does not begin with 'F'
    bool bs_swapped;      // BS begins with 'T'
    bool direct_video;    // SO begins with 'F'
    uint32_t blank_delay; // SB x 6000 centiseconds
};

extern Settings settings;

// Kinds of key-table rows.
enum SettingType : uint8_t {
    SET_INT,      // 16-bit number
    SET_LONG,     // 32-bit number (BA, LB, MB)
    SET_TEXT,     // text cut to the limit (also the P0-P7 and S1-S9 slots)
    SET_BOOL,     // "TRUE"/"FALSE" text
    SET_PATH,     // directory text
    SET_CHAR,     // one character (CC)
    SET_EXT,      // an external-protocol row (E0-E9)
    SET_RESULTS,  // the 19 result-code lines (RC)
};

// Default flags.
constexpr uint8_t SETDEF_HOME = 1;   // default is the home directory

// The setup menus (Alt-I) that show settings.
enum SetupMenu : uint8_t {
    MENU_NONE,         // edited elsewhere, or not at all
    MENU_RECONFIGURE,  // the Reconfigure menu itself
    MENU_BAUD_RATES,
    MENU_EXTERNAL,     // External Protocols: one row per E0-E9
    MENU_ASCII,        // ASCII/Macro Transmit
    MENU_PATHS,        // PATH Names
    MENU_PREFIXES,     // Prefixes & Suffixes
    MENU_COLOURS,      // Screen Colors
    MENU_MISC,         // Miscellaneous
    MENU_FLOW,         // CTS, RTS & DTE Options
    MENU_LAN,          // LAN Setup
};

// Menu flags.
constexpr uint8_t SETMENU_NA = 1;       // shown as "n/a"; cannot be chosen
constexpr uint8_t SETMENU_PORT = 2;     // choosing it reopens the port
constexpr uint8_t SETMENU_LETTER = 4;   // edited as a letter of "NEOM"
constexpr uint8_t SETMENU_LINE = 8;     // the line is programmed from it
constexpr uint8_t SETMENU_VT = 16;      // the emulation follows at once
constexpr uint8_t SETMENU_BLANKER = 32; // the screen blanker restarts
constexpr uint8_t SETMENU_CORRECTED = 64; // out of range: normalize_settings corrects it

// One row of the key table.
struct SettingKey {
    char key[3];
    SettingType type;
    uint16_t offset;       // of the field in Settings
    uint8_t limit;         // longest text the field holds
    int16_t lo, hi;        // range of the number (lo > hi: none)
    int32_t def_mono;      // number default (monochrome display)
    int32_t def_colour;    // number default (colour display)
    const char *def_text;  // text default (for SET_EXT: the row in file form)
    uint8_t flags;
    // Where the setup menus show it: menu, item number, the characters or
    // digits the menu lets the user type, menu flags and the item's label.
    SetupMenu menu;
    uint8_t item;
    uint8_t width;
    uint8_t menu_flags;
    const char *label;
};

extern const SettingKey setting_keys[];
extern const int setting_key_count;
// The row of a key ("cm" finds CM), or null.
const SettingKey *setting_find(const char *key);
// The field of a row inside the settings record.
char *setting_text(const SettingKey &k);
int16_t *setting_int(const SettingKey &k);
int32_t *setting_long(const SettingKey &k);
ExternalProtocolRow *setting_ext(const SettingKey &k);

// One line of ZR.CNF, without its line end, applied to the settings.
void settings_apply_line(const char *line);
// The whole file as save_settings writes it.
std::string settings_file_text();

// A yes/no setting: TRUE when its first character is 'T'.
inline bool setting_true(const char *v) { return v[0] == 'T'; }

// A speed as BA accepts it (19, 38 and 115 stand for 19200, 38400 and
// 115200); fallback when it is none of the rates.
int32_t settings_valid_speed(int32_t v, int32_t fallback);

void load_settings();
void normalize_settings();
int save_settings();          // 0, or -1 when the file could not be written (the old one stays)
void normalize_bool_text(char *field);
void normalize_path(char *field);
// VT after a change: trim, upper-case, recompute the VT-100 switch.
void normalize_vt();
// Built-in defaults of every key (colours by display type).
void settings_defaults(bool mono);
