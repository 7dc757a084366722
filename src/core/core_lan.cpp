// The LAN status file PID_FILE.BBS: one 320-byte record per workstation
// (record LN), in the directory LR, for neighbours to see what this copy
// is doing. Each write locks its record, so two copies never mix halves.
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "core/core.h"
#include "platform/platform.h"
#include "serial/timer.h"

namespace {

constexpr int LAN_RECORD = 320;
constexpr int LAN_NEW_RECORDS = 10;
constexpr char PRODUCT_NAME[] = "ZR Volta";
constexpr char LAN_FILE[] = "PID_FILE.BBS";

int lan_handle = -1;

[[noreturn]] void lan_fatal()
{
    fatal_abort("Cannot Access: PID_FILE.BBS");
    core_die(1);
}

// Copies a whole string with its NUL at off; a string longer than its field
// runs into the next one (neighbours read the record that way), but never
// past the record.
void put_text(uint8_t *rec, int off, const char *s)
{
    size_t room = (size_t)(LAN_RECORD - off);
    size_t n = strlen(s) + 1;
    if (n > room)
        n = room;
    memcpy(rec + off, s, n);
}

void lan_path(char *path, size_t size)
{
    size_t n = strlen(settings.LR);
    char last = n > 0 ? settings.LR[n - 1] : 0;
    bool has_sep = last == '\\' || last == '/' || last == ':';
    snprintf(path, size, "%s%s%s", settings.LR, has_sep ? "" : "\\", LAN_FILE);
}

// Opens an existing file; -1 when there is none.
int lan_open()
{
    char path[80];
    lan_path(path, sizeof path);
    if (!file_exists(path))
        return -1;
    lan_handle = dos_open(path, share_flags(DOS_RDWR));
    if (lan_handle < 0)
        lan_fatal();
    return 0;
}

// A new file: ten zero records, so every PID number has its place.
void lan_create()
{
    char path[80];
    lan_path(path, sizeof path);
    int h = file_create_retry(path);
    if (h < 0)
        lan_fatal();
    static const uint8_t zero[LAN_RECORD] = {};
    for (int i = 0; i < LAN_NEW_RECORDS; i++) {
        if (file_write_far(h, zero, LAN_RECORD) != LAN_RECORD) {
            dos_close(h);
            dos_delete(path);
            lan_fatal();
        }
    }
    if (file_close_report(h, path) != 0)
        lan_fatal();
}

// A neighbour reading the record holds its lock only for a moment.
bool lan_lock(long off)
{
    for (int i = 0; i < 30; i++) {
        if (dos_lock(lan_handle, off, LAN_RECORD) == 0)
            return true;
        delay_ms(100);
    }
    return false;
}

}  // namespace

void lan_status(int code, const char *text)
{
    if (!settings.LR[0])
        return;
    if (lan_handle < 0 && lan_open() != 0) {
        // Neither "TERMINAL MODE" nor "INACTIVE" creates the file.
        if (code == 0 || code == 3)
            return;
        lan_create();
        if (lan_open() != 0)
            lan_fatal();
    }

    long off = (long)settings.LN * LAN_RECORD;
    bool locked = lan_lock(off);
    uint8_t rec[LAN_RECORD] = {};
    if (file_seek(lan_handle, off, 0) != 0 || file_read_far(lan_handle, rec, LAN_RECORD) < 0) {
        if (locked)
            dos_unlock(lan_handle, off, LAN_RECORD);
        lan_fatal();
    }
    // A record beyond the end of the file reads short: the rest stays zero.
    rec[0] = (uint8_t)(code & 0xFF);
    rec[1] = (uint8_t)((code >> 8) & 0xFF);
    put_text(rec, 2, settings.LD);
    put_text(rec, 22, PRODUCT_NAME);
    put_text(rec, 36, text);
    put_text(rec, 68, door_dest_copy);
    put_text(rec, 100, door_text12);
    put_text(rec, 164, door_return_dir);
    if (file_seek(lan_handle, off, 0) == 0)
        file_write_far(lan_handle, rec, LAN_RECORD);
    if (locked)
        dos_unlock(lan_handle, off, LAN_RECORD);
}

void lan_status_close()
{
    if (lan_handle >= 0) {
        dos_close(lan_handle);
        lan_handle = -1;
    }
}
