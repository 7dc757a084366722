// The phone directory file: path, open with the tag check, creation, the
// page arithmetic and the page buffer's loads and stores.
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "config/settings.h"
#include "core/core.h"
#include "phonedir/phonedir.h"
#include "platform/conio.h"
#include "platform/dosfs.h"
#include "screen/window.h"
#include "serial/timer.h"

PhonePage phone_page;
int loaded_page = -1;
bool phone_page_missing = false;
bool phone_dir_is_open = false;
int phone_dir_handle = -1;
int call_entry = 0;
int call_page = 0;
int screen_page = 0;
int screen_entry = 1;

namespace {

// Offsets of the last byte of every text field: forced to NUL on load.
constexpr size_t FIELD_ENDS[] = {
    offsetof(PhoneEntry, name) + sizeof PhoneEntry::name - 1,
    offsetof(PhoneEntry, hours) + sizeof PhoneEntry::hours - 1,
    offsetof(PhoneEntry, password) + sizeof PhoneEntry::password - 1,
    offsetof(PhoneEntry, phone) + sizeof PhoneEntry::phone - 1,
    offsetof(PhoneEntry, date) + sizeof PhoneEntry::date - 1,
    offsetof(PhoneEntry, time) + sizeof PhoneEntry::time - 1,
    offsetof(PhoneEntry, script) + sizeof PhoneEntry::script - 1,
    offsetof(PhoneEntry, comment1) + sizeof PhoneEntry::comment1 - 1,
    offsetof(PhoneEntry, comment2) + sizeof PhoneEntry::comment2 - 1,
};
static_assert(FIELD_ENDS[0] == 32 && FIELD_ENDS[1] == 42 && FIELD_ENDS[2] == 73 && FIELD_ENDS[3] == 102 &&
              FIELD_ENDS[4] == 111 && FIELD_ENDS[5] == 117 && FIELD_ENDS[6] == 138 && FIELD_ENDS[7] == 174 &&
              FIELD_ENDS[8] == 218);

void close_handle()
{
    if (phone_dir_handle >= 0)
        dos_close(phone_dir_handle);
    phone_dir_handle = -1;
    phone_dir_is_open = false;
    loaded_page = -1;
}

// Reads up to 256 bytes of the header into the page buffer; the count.
int read_header()
{
    memset(phone_page.bytes, 0, sizeof phone_page.bytes);
    loaded_page = -1;
    if (dos_seek(phone_dir_handle, 0, 0) < 0)
        return -1;
    return file_read_far(phone_dir_handle, phone_page.bytes, PHONE_ENTRY_SIZE);
}

void load(int page, bool force)
{
    phone_page_missing = true;
    int n = 0;
    if (phone_dir_handle >= 0 && dos_seek(phone_dir_handle, phone_page_offset(page), 0) >= 0) {
        n = file_read_far(phone_dir_handle, phone_page.bytes, PHONE_PAGE_SIZE);
        if (n < 0)
            n = 0;
        phone_page_missing = false;
    }
    for (int k = 0; k < PHONE_PAGE_ENTRIES; k++) {
        PhoneEntry &e = phone_page.entry[k];
        if (PHONE_ENTRY_SIZE * k >= n) {
            memset(&e, 0, sizeof e);
            e.empty = 1;
        } else if (PHONE_ENTRY_SIZE * (k + 1) > n) {
            // A record cut short by the end of the file keeps what is there.
            memset(reinterpret_cast<uint8_t *>(&e) + (n - PHONE_ENTRY_SIZE * k), 0,
                   static_cast<size_t>(PHONE_ENTRY_SIZE * (k + 1) - n));
        }
        if (force)
            phone_entry_force_nuls(e);
    }
    loaded_page = page;
}

} // namespace

void phone_dir_path(char *out)
{
    snprintf(out, 84, "%.61s\\%.17s.DIR", settings.DP, settings.PD);
}

int phone_dir_create(const char *path, int show_create)
{
    if (show_create) {
        con_gotoxy(28, 10);
        con_cputs("Creating Phone Directory");
    }
    memset(phone_page.bytes, 0, sizeof phone_page.bytes);
    memcpy(phone_page.bytes + PHONE_TAG_OFFSET, PHONE_DIR_TAG, sizeof PHONE_DIR_TAG);
    loaded_page = -1;
    bool ok = false;
    const int h = file_create_retry(path);
    if (h >= 0) {
        const bool wrote = file_write_far(h, phone_page.bytes, PHONE_HEADER_SIZE) == PHONE_HEADER_SIZE;
        ok = file_close_report(h, path) == 0 && wrote;
    }
    if (!ok) {
        con_cputs("\n ERROR: Unable to access Phone Directory.\n   1. The disk may be out of space.\n"
                  "   2. The disk may have too many files.\n   3. The \"Phone Directory PATH\" may be invalid.\n");
        wait_any_key();
        con_cputs("\n");
        return 0;
    }
    phone_dir_handle = dos_open(path, share_flags(DOS_RDWR));
    if (phone_dir_handle < 0)
        return 0;
    read_header();
    phone_dir_is_open = true;
    return 1;
}

int phone_dir_open(int show_create)
{
    char path[84];
    cursor_hide();
    phone_dir_path(path);
    if (phone_dir_handle >= 0)
        close_handle();
    if (!file_exists(path)) {
        const int r = phone_dir_create(path, show_create);
        cursor_show();
        return r;
    }
    phone_dir_handle = dos_open(path, share_flags(DOS_RDWR));
    if (phone_dir_handle < 0) {
        // An existing file is never created anew: that would empty it.
        str_upper(path);
        error_access(path);
        sleep_seconds(3);
        cursor_show();
        return 0;
    }
    const int n = read_header();
    if (n < PHONE_TAG_OFFSET + static_cast<int>(sizeof PHONE_DIR_TAG) ||
        memcmp(phone_page.bytes + PHONE_TAG_OFFSET, PHONE_DIR_TAG, sizeof PHONE_DIR_TAG) != 0) {
        close_handle();
        con_cprintf("\n ERROR: The phone dir '%s' is not in ZR VOLTA 15.00 format.\n"
                    "        Use the 'VE_DORO.COM' program to convert to the new format.",
                    path);
        sleep_seconds(5);
        return 0;
    }
    phone_dir_is_open = true;
    cursor_show();
    return 1;
}

int phone_dir_open_plain()
{
    char path[84];
    phone_dir_path(path);
    if (phone_dir_handle >= 0)
        close_handle();
    if (!file_exists(path))
        return 0;
    phone_dir_handle = dos_open(path, share_flags(DOS_RDWR));
    if (phone_dir_handle < 0)
        return 0;
    phone_dir_is_open = true;
    loaded_page = -1;
    return 1;
}

void phone_dir_close() { close_handle(); }

long phone_page_offset(int page) { return PHONE_HEADER_SIZE + static_cast<long>(PHONE_PAGE_SIZE) * page; }

int phone_page_count()
{
    if (phone_dir_handle < 0)
        return 0;
    const long here = dos_seek(phone_dir_handle, 0, 1);
    const long size = dos_seek(phone_dir_handle, 0, 2);
    if (here >= 0)
        dos_seek(phone_dir_handle, here, 0);
    if (size <= PHONE_HEADER_SIZE)
        return 0;
    const long body = size - PHONE_HEADER_SIZE;
    return static_cast<int>(body / PHONE_PAGE_SIZE + (body % PHONE_PAGE_SIZE ? 1 : 0));
}

void phone_page_load(int page) { load(page, true); }
void phone_page_load_raw(int page) { load(page, false); }

int phone_page_store(int page)
{
    if (phone_dir_handle < 0 || dos_seek(phone_dir_handle, phone_page_offset(page), 0) < 0)
        return 0;
    const bool ok = file_write_far(phone_dir_handle, phone_page.bytes, PHONE_PAGE_SIZE) == PHONE_PAGE_SIZE;
    loaded_page = page;
    return ok ? 1 : 0;
}

void phone_entry_force_nuls(PhoneEntry &e)
{
    uint8_t *b = reinterpret_cast<uint8_t *>(&e);
    for (size_t at : FIELD_ENDS)
        b[at] = 0;
}

void phone_entry_init(PhoneEntry &e)
{
    memset(&e, 0, sizeof e);
    e.mark = MARK_OFF;
    e.transfer = PROTOCOL_NONE;
    e.baud = static_cast<uint32_t>(settings.BA);
    e.data_bits = 8;
    e.stop_bits = 1;
}

void phone_speed_text(uint32_t baud, char out[6])
{
    if (baud >= 100000)
        strcpy(out, "115k ");
    else
        snprintf(out, 6, "%5lu", static_cast<unsigned long>(baud));
}

void phone_entry_credit_call(PhoneEntry &e)
{
    copy_bounded(e.date, date_text(), sizeof e.date);
    copy_bounded(e.time, time_text(), sizeof e.time);
    e.calls = static_cast<int16_t>(e.calls + 1);
}
