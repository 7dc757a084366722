// DOS file services over the host file system: a table of 20 DOS handles
// (0-4 are the standard devices), DOS error numbers, find first/next,
// record locks (fcntl, so two copies of the program really exclude each
// other), free space, drives and directories, file dates in DOS form.
//
// Paths: '\' and '/' both separate components; a drive letter "C:" selects
// the host directory mapped to that drive (C: is "/" unless an option maps
// it elsewhere; an unmapped drive does not exist); a component that does
// not exist as written is matched without regard to case, so "ZR.CNF"
// finds "zr.cnf". New files get the name as written. ".." never climbs
// above a drive's root, so a path cannot leave the directory of its drive.
// The current directory of the current drive is also the host's working
// directory, so child programs start there.
//
// Host errors become DOS errors (ENOENT 2, ENOTDIR 3, EMFILE 4, EACCES and
// lock conflicts 5, EBADF 6, ENOSPC 29). A device error (EIO) inside a read,
// write or commit goes to the critical-error handler (vec_get_crit): 'R'
// retries the operation, any other answer fails it with 29 or 30.
#pragma once
#include <cstdint>
#include <cstdio>

// DOS error numbers (also the values of dos_errno()).
enum {
    DOSERR_NONE = 0,
    DOSERR_INVALID_FUNCTION = 1,
    DOSERR_FILE_NOT_FOUND = 2,
    DOSERR_PATH_NOT_FOUND = 3,
    DOSERR_TOO_MANY_OPEN = 4,
    DOSERR_ACCESS_DENIED = 5,    // also a file locked by another program
    DOSERR_BAD_HANDLE = 6,
    DOSERR_NOT_ENOUGH_MEMORY = 8,
    DOSERR_INVALID_ACCESS = 12,
    DOSERR_INVALID_DRIVE = 15,
    DOSERR_CURRENT_DIRECTORY = 16,
    DOSERR_NOT_SAME_DEVICE = 17,
    DOSERR_NO_MORE_FILES = 18,
    DOSERR_WRITE_FAULT = 29,     // also a full disk
    DOSERR_READ_FAULT = 30,
    DOSERR_SHARING = 32,
    DOSERR_LOCK = 33,
    DOSERR_FILE_EXISTS = 80,
};

int dos_errno();                       // error of the last failed call
const char *dos_strerror(int err);     // run-time library text ("No such file or directory")
void dos_set_errno(int err);
int dos_errno_from_host(int host_errno);   // the DOS error for an errno value
// After a failed open: the access was denied by a conflict that another
// program can end (a lock, a busy file), so trying again may succeed; false
// for a lasting refusal (permissions, a directory, a read-only file system).
bool dos_denial_may_pass();

// Open modes (INT 21h 3Dh): access in the low bits, sharing bits added.
constexpr int DOS_READ = 0, DOS_WRITE = 1, DOS_RDWR = 2;
constexpr int DOS_DENY_NONE = 0x40;
// File attributes.
constexpr uint8_t DOS_A_RDONLY = 0x01, DOS_A_HIDDEN = 0x02, DOS_A_SYSTEM = 0x04,
                  DOS_A_VOLUME = 0x08, DOS_A_DIR = 0x10, DOS_A_ARCH = 0x20;

int dos_create(const char *path, uint8_t attr);   // create or truncate; handle or -1
int dos_open(const char *path, int mode);         // handle or -1
int dos_close(int handle);                        // 0 or -1
int dos_read(int handle, void *buf, unsigned n);  // count (0 at end) or -1
int dos_write(int handle, const void *buf, unsigned n);  // count or -1 (a full disk writes short)
long dos_seek(int handle, long offset, int origin);      // new position or -1; origin 0/1/2
int dos_delete(const char *path);
int dos_rename(const char *from, const char *to);
int dos_get_ftime(int handle, uint16_t *date, uint16_t *time);
int dos_set_ftime(int handle, uint16_t date, uint16_t time);
// Record locks: exclusive on a handle open for writing; on a read-only
// handle the host allows only a shared lock, which excludes writers' locks.
int dos_lock(int handle, long offset, long length);      // 0, or -1 with DOSERR_ACCESS_DENIED
int dos_unlock(int handle, long offset, long length);
int dos_commit(int handle);                              // flush to disk

// A stdio stream on a DOS handle (the handle then belongs to the stream and
// stays in use until fclose). Mode "r", "w", "a", with '+'; 't' is DOS text
// mode: CR LF reads as LF, Ctrl-Z ends the file, LF is written as CR LF.
// Without 't' the stream is binary. (In text mode ftell counts the bytes
// as read, not as stored; seek to positions taken from dos_seek.)
FILE *dos_fdopen(int handle, const char *mode);
// fclose every stream made by dos_fdopen; the number closed.
int dos_close_all_streams();

// The handle table of the program segment prefix: 20 entries, FFh = free.
void dos_handle_table(uint8_t table[20]);

struct DosFind {
    char name[13];         // 8.3 as the host name allows; longer names as they are, cut to 12
    char host_name[256];   // the real host name
    uint8_t attr;
    uint16_t time, date;   // DOS packed form
    uint32_t size;
    // private search state
    void *priv;
};
// DOS wildcards ('*', '?') without regard to case, matched against name and
// extension (split at the last dot) as DOS does: '*' takes the rest of its
// part, '?' one character or none at the end, "*.*" everything, and a
// pattern without a dot only names without an extension. Normal files are
// always found; directories, hidden files (names beginning with a dot) and
// system files (devices, pipes, sockets) only when attr asks for them.
// Entries come sorted by name. 0 found, -1 none (DOSERR_NO_MORE_FILES; a
// missing directory DOSERR_PATH_NOT_FOUND). A search ends by itself after
// the last entry; dos_findclose ends one early (abandoned searches are
// reused after a while, so forgetting it leaks nothing).
int dos_findfirst(const char *pattern, uint8_t attr, DosFind *f);
int dos_findnext(DosFind *f);
void dos_findclose(DosFind *f);

// Drives: 1 = A, 2 = B, 3 = C ...
int dos_get_drive();                    // current drive number
int dos_set_drive(int drive);           // 0, or -1 when the drive does not exist
int dos_getcwd(int drive, char *out, int size);   // "\DIR\SUB" without drive, 0 or -1
int dos_chdir(const char *path);        // may name a drive; changes that drive's directory
int dos_mkdir(const char *path);
int dos_rmdir(const char *path);
int dos_map_drive(char letter, const char *host_dir);   // options --drive-X; null unmaps
// Free bytes on a drive (0 = current), -1 when it does not exist.
long long dos_disk_free(int drive);
// Packed date and time of now, and their conversions.
uint16_t dos_pack_date(int year, int month, int day);
uint16_t dos_pack_time(int hour, int minute, int second);

// The host path for a DOS path (case-insensitive match of existing
// components), for code that must hand a path to the host. 0 or -1.
int dos_host_path(const char *dos_path, char *out, int size);

// Tests: close every handle above 4 and every stream, forget every drive,
// map C: to host_dir and make its root current (also for the host). 0 or -1.
int dos_reset(const char *host_dir);
// Tests: the next `count` reads, writes or commits fail with this host
// errno before reaching the file (EIO reaches the critical-error handler).
void dos_test_fail_next(int host_errno, int count);
// The same for the next count opens and creates.
void dos_test_fail_open(int host_errno, int count);
