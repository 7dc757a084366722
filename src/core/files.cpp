// File helpers with their retries and reports: creating while another
// program holds the file, far reads and writes that ride out short
// errors, free space, sharing flags, and whole-file replacement that never
// leaves a half-written file behind.
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "core/core.h"
#include "platform/conio.h"
#include "platform/dosfs.h"
#include "platform/identity.h"
#include "serial/timer.h"

namespace {

constexpr int CREATE_RETRIES = 30;
constexpr int FAR_RETRIES = 20;
constexpr int FAR_RETRY_MS = 500;
constexpr unsigned FAR_CHUNK = 512;
constexpr long FREE_MAX = 0x7FFFFFFFL;

// Errors that another second will not cure: the run-time library reports
// a missing file and a missing directory alike as "No such file or
// directory", and a full handle table as "Too many open files". A denial
// is waited out only when it is a lock or a busy file another program can
// end: a directory without write permission, a read-only disk or a
// directory under that name would keep the user before a silent window
// for half a minute.
bool create_hopeless(int err)
{
    if (err == DOSERR_ACCESS_DENIED)
        return !dos_denial_may_pass();
    return err == DOSERR_FILE_NOT_FOUND || err == DOSERR_PATH_NOT_FOUND || err == DOSERR_TOO_MANY_OPEN;
}

// Same directory, the name's stem with another extension.
void sibling_name(char *out, size_t size, const char *path, const char *ext)
{
    snprintf(out, size, "%s", path);
    char *base = out;
    for (char *p = out; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':')
            base = p + 1;
    char *dot = strrchr(base, '.');
    if (dot)
        *dot = 0;
    const size_t n = strlen(out);
    snprintf(out + n, size - n, ".%s", ext);
}

} // namespace

void report_file_error(const char *prefix, const char *format, const char *path)
{
    const char *reason = dos_strerror(dos_errno());
    char line[200];
    snprintf(line, sizeof line, format, path);
    con_cprintf("\n\n%s: %s\n%s\n\n", prefix, reason, line);
    sleep_seconds(3);
}

int file_create_retry(const char *path)
{
    for (int retries = 0;; retries++) {
        const int h = dos_create(path, 0);
        if (h >= 0)
            return h;
        if (create_hopeless(dos_errno()) || retries >= CREATE_RETRIES)
            break;
        sleep_seconds(1);
    }
    report_file_error("DRAM", "Unable to create: %s", path);
    return -1;
}

int file_close_report(int handle, const char *path)
{
    const int r = dos_close(handle);
    if (r != 0)
        report_file_error("DRAM", "Unable to close: %s", path);
    return r;
}

int file_exists(const char *path)
{
    DosFind f{};
    if (dos_findfirst(path, DOS_A_RDONLY | DOS_A_HIDDEN | DOS_A_SYSTEM, &f) != 0)
        return 0;
    dos_findclose(&f);
    return 1;
}

namespace {

// Moves n bytes in chunks of at most 512, retrying a failed chunk every
// 500 ms up to 20 times; a transfer of 0 bytes (end of file, full disk) ends it.
int far_move(int handle, uint8_t *p, unsigned n, bool write)
{
    unsigned moved = 0;
    int errors = 0;
    while (moved < n) {
        const unsigned chunk = n - moved < FAR_CHUNK ? n - moved : FAR_CHUNK;
        const int r = write ? dos_write(handle, p + moved, chunk) : dos_read(handle, p + moved, chunk);
        if (r < 0) {
            if (++errors > FAR_RETRIES)
                return r;
            delay_ms(FAR_RETRY_MS);
            continue;
        }
        if (r == 0)
            break;
        errors = 0;
        moved += static_cast<unsigned>(r);
    }
    return static_cast<int>(moved);
}

} // namespace

int file_read_far(int handle, void *buf, unsigned n)
{
    return far_move(handle, static_cast<uint8_t *>(buf), n, false);
}

// dos_write only reads the buffer; far_move takes one pointer type for both ways.
int file_write_far(int handle, const void *buf, unsigned n)
{
    return far_move(handle, const_cast<uint8_t *>(static_cast<const uint8_t *>(buf)), n, true);
}

int file_seek(int handle, long offset, int origin) { return dos_seek(handle, offset, origin) >= 0 ? 0 : -1; }

void remember_dir_chdir(const char *dir)
{
    const int drive = dos_get_drive();
    char cwd[80];
    if (dos_getcwd(drive, cwd, sizeof cwd) != 0)
        strcpy(cwd, "\\");
    char here[84];
    snprintf(here, sizeof here, "%c:%s", 'A' + drive - 1, cwd);
    copy_bounded(working_dir, here, sizeof working_dir);
    if (dir && dir[0])
        set_directory(dir);
}

// Free bytes on a drive ('A'..., 0 for the current one), -1 when it does
// not exist. The figure stays a 32-bit one: more than 2 GiB free reads as
// 7FFFFFFFh, never as a wrapped (negative or small) number.
long disk_free_bytes(int drive_letter)
{
    const int drive = drive_letter ? toupper(drive_letter) - 0x40 : 0;
    const long long free = dos_disk_free(drive);
    if (free < 0)
        return -1;
    return free > FREE_MAX ? FREE_MAX : static_cast<long>(free);
}

int share_flags(int mode) { return dos_major_version() > 2 ? mode | DOS_DENY_NONE : mode; }

int spare_sibling_name(char *out, size_t size, const char *path, char kind)
{
    static const char ALT[] = "$0123456789";
    for (const char *a = ALT; *a; a++) {
        const char ext[4] = {'$', '$', *a == '$' ? kind : *a, 0};
        sibling_name(out, size, path, ext);
        char host[4096];
        struct stat st;
        if (strcasecmp(out, path) != 0 && (dos_host_path(out, host, sizeof host) != 0 || stat(host, &st) != 0))
            return 0;
    }
    dos_set_errno(DOSERR_ACCESS_DENIED);
    return -1;
}

int file_replace(const char *path, const void *data, unsigned n)
{
    char tmp[160], old[160];
    if (spare_sibling_name(tmp, sizeof tmp, path, '$') != 0)
        return -1;
    const int h = dos_create(tmp, 0);
    if (h < 0)
        return -1;
    const int written = n ? file_write_far(h, data, n) : 0;
    const bool ok = written == static_cast<int>(n) && dos_commit(h) == 0;
    int err = dos_errno();
    if (dos_close(h) != 0 || !ok) {
        if (ok)
            err = dos_errno();
        dos_delete(tmp);
        dos_set_errno(err ? err : DOSERR_WRITE_FAULT);
        return -1;
    }

    // Renaming never replaces a file, so the old one steps aside first and
    // comes back if the new one cannot take its name.
    const bool had_old = file_exists(path);
    if (had_old && (spare_sibling_name(old, sizeof old, path, 'B') != 0 || dos_rename(path, old) != 0)) {
        err = dos_errno();
        dos_delete(tmp);
        dos_set_errno(err);
        return -1;
    }
    if (dos_rename(tmp, path) != 0) {
        err = dos_errno();
        if (had_old)
            dos_rename(old, path);
        dos_delete(tmp);
        dos_set_errno(err);
        return -1;
    }
    if (had_old)
        dos_delete(old);
    return 0;
}
