// Phone directory: the directory file, its screen and its sort.
//
// The file ("%s\%s.DIR" from DP and PD) is a 128-byte header carrying the
// format tag at offset 2, then pages of 16 records of 256 bytes. It is
// never read whole: every user (the screen, the dialers, the end-of-call
// accounting, the sort, the script language) goes through the one page
// buffer `phone_page`, which `loaded_page` says holds which page. A change
// to one record is always: load its page, change the record, store the
// page. Pages beyond the end of the file load as 16 empty slots, so storing
// one grows the file by a page.
//
// Opening never rewrites an existing file: only a missing file is created.
// A file that is too short to hold the tag, or holds another tag, is
// refused and left as it is.
//
// The file layer (phonefile.cpp) needs only the platform and the shared
// helpers; the dialers in modem/ use it. The screen (phonescreen.cpp) and
// the sort (phonesort.cpp) sit above the dialers.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the directory file's integers are little-endian");

constexpr int PHONE_HEADER_SIZE = 128;
constexpr int PHONE_ENTRY_SIZE = 256;
constexpr int PHONE_PAGE_ENTRIES = 16;
constexpr int PHONE_PAGE_SIZE = PHONE_ENTRY_SIZE * PHONE_PAGE_ENTRIES;
constexpr char PHONE_DIR_TAG[] = "ZR VOLTA 15.00";
constexpr int PHONE_TAG_OFFSET = 2;

constexpr uint8_t MARK_ON = 0x10;
constexpr uint8_t MARK_OFF = 0x20;
constexpr char PROTOCOL_NONE = 0x1B;

#pragma pack(push, 1)
struct PhoneEntry {
    uint8_t empty;          // 0 in use; anything else an empty slot
    uint8_t mark;           // MARK_ON / MARK_OFF
    char name[31];
    char hours[10];
    char password[31];
    int16_t calls;
    int32_t minutes;
    int32_t bytes_sent;
    int32_t bytes_received;
    char phone[15];
    char date[9];           // "%2d-%02d-%02d"
    char time[6];           // "%2d:%02d"
    uint32_t baud;
    uint8_t parity;         // 0 N, 1 E, 2 O, 3 M
    uint8_t data_bits;
    uint8_t stop_bits;
    char transfer;          // protocol code or PROTOCOL_NONE
    char script[13];
    char vt100;             // 'T', 'F', else the VT setting
    char strip;             // 'T', 'F', else the SR setting
    char half_duplex;       // 'T' = local echo
    char comment1[33];
    uint8_t unused1;
    char comment2[43];
    uint8_t unused2[37];
};
#pragma pack(pop)
static_assert(sizeof(PhoneEntry) == PHONE_ENTRY_SIZE);
static_assert(offsetof(PhoneEntry, name) == 2 && offsetof(PhoneEntry, hours) == 33);
static_assert(offsetof(PhoneEntry, password) == 43 && offsetof(PhoneEntry, calls) == 74);
static_assert(offsetof(PhoneEntry, minutes) == 76 && offsetof(PhoneEntry, bytes_sent) == 80);
static_assert(offsetof(PhoneEntry, bytes_received) == 84 && offsetof(PhoneEntry, phone) == 88);
static_assert(offsetof(PhoneEntry, date) == 103 && offsetof(PhoneEntry, time) == 112);
static_assert(offsetof(PhoneEntry, baud) == 118 && offsetof(PhoneEntry, parity) == 122);
static_assert(offsetof(PhoneEntry, transfer) == 125 && offsetof(PhoneEntry, script) == 126);
static_assert(offsetof(PhoneEntry, vt100) == 139 && offsetof(PhoneEntry, comment1) == 142);
static_assert(offsetof(PhoneEntry, comment2) == 176 && offsetof(PhoneEntry, unused2) == 219);

// The one page buffer. The header is read into it when the file opens.
union PhonePage {
    PhoneEntry entry[PHONE_PAGE_ENTRIES];
    uint8_t bytes[PHONE_PAGE_SIZE];
};
static_assert(sizeof(PhonePage) == PHONE_PAGE_SIZE);

extern PhonePage phone_page;
extern int loaded_page;          // page in the buffer, -1 none
extern bool phone_page_missing;  // the last load could not position its page
extern bool phone_dir_is_open;
extern int phone_dir_handle;     // DOS handle while open, else -1
extern int call_entry;           // entry of the current call, 1..16 within call_page; 0 none
extern int call_page;

// ---- the file (phonefile.cpp)
void phone_dir_path(char *out);  // room for 84 characters
// Opens (creating a missing file) and checks the tag; 1 ok, 0 failed with
// the message shown. show_create: "Creating Phone Directory" when made.
int phone_dir_open(int show_create);
// Opens an existing file for reading and writing without the tag test (the
// circular dialer and the end-of-call update); 1 or 0.
int phone_dir_open_plain();
void phone_dir_close();
int phone_dir_create(const char *path, int show_create);
long phone_page_offset(int page);
int phone_page_count();
void phone_page_load(int page);
// The page without forcing the field ends (the end-of-call update).
void phone_page_load_raw(int page);
int phone_page_store(int page);  // 1 written, 0 failed
// The NULs at each text field's last byte.
void phone_entry_force_nuls(PhoneEntry &e);
// A new entry: all zero, not marked, no transfer method, BA, 8 N 1.
void phone_entry_init(PhoneEntry &e);
inline bool phone_entry_in_use(const PhoneEntry &e) { return e.empty == 0; }
// "115k " at 100000 and above, else "%5ld".
void phone_speed_text(uint32_t baud, char out[6]);
// The last-call date and time of now into an entry, calls + 1.
void phone_entry_credit_call(PhoneEntry &e);

// The screen's position, which the circular dialer starts from.
extern int screen_page;          // page shown, 0-based
extern int screen_entry;         // highlighted entry 1..16

// ---- the screen (phonescreen.cpp)
extern int list_mode;            // column set 0..5
// Called before the screen waits for each command key (tests read the
// screen through it); null when nobody watches.
extern void (*phone_screen_key_hook)();
// Alt-D. Returns a scan code to run next (0 = none); *connected tells
// whether a call connected.
int phone_screen(bool *connected);
// The columns of the listing for one entry in a column set, from column
// 36 on (what draw_entry_line prints after the name).
void phone_mode_columns(const PhoneEntry &e, int mode, char *out, int size);
// The whole row of an entry as the listing shows it (entry number, mark,
// name and the mode's columns), 78 characters at most.
void phone_entry_row(const PhoneEntry &e, int number, int mode, char *out, int size);
// Index 1..16 of entry number n, making its page the screen page when it
// lies elsewhere; 0 when invalid.
int entry_number_to_page(int n);
// Auto Dial from the screen; first_key is the key that started it (already
// in the field). Dials with dial_entry.
void auto_dial(const char *first_key);

// ---- the sort (phonesort.cpp)
enum PhoneSortOrder { SORT_NAME = 1, SORT_PHONE, SORT_DATE, SORT_BAUD, SORT_CALLS, SORT_MINUTES, SORT_COMMENT };
constexpr int PHONE_SORT_MAX = 999;
// Alt-O: the menu, then phone_sort_file.
void phone_sort();
// Rewrites the directory file in the order (1..7; 8 and 9 only compact).
// 0 sorted, 1 nothing to do (no file, header only), -1 refused or failed
// with the file unchanged.
int phone_sort_file(int order);
// True when a should come after b (the comparisons of each order).
bool phone_sort_out_of_order(const PhoneEntry &a, const PhoneEntry &b, int order);
