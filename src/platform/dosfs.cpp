// DOS handles over host descriptors: the 20-entry table, the error numbers
// and their texts, reads and writes with the critical-error hook, record
// locks, file times and stdio streams on handles.
//
// Locks are open-file-description locks (F_OFD_SETLK) where the kernel has
// them: like DOS locks they belong to the handle, so two handles conflict
// even in one process, and closing some other descriptor of the same file
// does not drop them. Between processes they behave as F_SETLK locks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "platform/dosfs.h"
#include "platform/intvec.h"

namespace {

struct Handle {
    bool used;
    bool standard;   // host 0-2: marked free on close, never closed
    int fd;
    int drive;       // 0 = A, for critical-error reports; -1 = a character device
    FILE *stream;    // made by dos_fdopen, or null
};

Handle handles[20];
bool table_ready = false;
int last_error = 0;
// The last failure was a conflict another program can end (a lock, a busy
// file), not a lasting refusal (permissions, a directory, a read-only disk).
bool last_passing = false;
int fail_errno = 0, fail_count = 0;
int fail_open_errno = 0, fail_open_count = 0;

struct ErrMap {
    int host;
    int dos;
};
constexpr ErrMap ERRNO_TABLE[] = {
    {ENOENT, DOSERR_FILE_NOT_FOUND},  {ENOTDIR, DOSERR_PATH_NOT_FOUND}, {ENAMETOOLONG, DOSERR_PATH_NOT_FOUND},
    {ELOOP, DOSERR_PATH_NOT_FOUND},   {EMFILE, DOSERR_TOO_MANY_OPEN},   {ENFILE, DOSERR_TOO_MANY_OPEN},
    {EACCES, DOSERR_ACCESS_DENIED},   {EPERM, DOSERR_ACCESS_DENIED},    {EROFS, DOSERR_ACCESS_DENIED},
    {EISDIR, DOSERR_ACCESS_DENIED},   {EAGAIN, DOSERR_ACCESS_DENIED},   {ETXTBSY, DOSERR_ACCESS_DENIED},
    {EBUSY, DOSERR_ACCESS_DENIED},    {ENOTEMPTY, DOSERR_ACCESS_DENIED}, {EEXIST, DOSERR_FILE_EXISTS},
    {EBADF, DOSERR_BAD_HANDLE},       {ENOSPC, DOSERR_WRITE_FAULT},     {EDQUOT, DOSERR_WRITE_FAULT},
    {EFBIG, DOSERR_WRITE_FAULT},      {ENOMEM, DOSERR_NOT_ENOUGH_MEMORY}, {EXDEV, DOSERR_NOT_SAME_DEVICE},
    {EINVAL, DOSERR_INVALID_FUNCTION}, {ESPIPE, DOSERR_INVALID_FUNCTION}, {EIO, DOSERR_READ_FAULT},
    {ENXIO, DOSERR_READ_FAULT},
};

struct ErrText {
    int err;
    const char *text;
};
// The messages of the DOS C run-time library for the numbers we produce.
constexpr ErrText ERROR_TEXTS[] = {
    {DOSERR_NONE, "Error 0"},
    {DOSERR_INVALID_FUNCTION, "Invalid function number"},
    {DOSERR_FILE_NOT_FOUND, "No such file or directory"},
    {DOSERR_PATH_NOT_FOUND, "Path not found"},
    {DOSERR_TOO_MANY_OPEN, "Too many open files"},
    {DOSERR_ACCESS_DENIED, "Permission denied"},
    {DOSERR_BAD_HANDLE, "Bad file number"},
    {DOSERR_NOT_ENOUGH_MEMORY, "Not enough memory"},
    {DOSERR_INVALID_ACCESS, "Invalid access code"},
    {DOSERR_INVALID_DRIVE, "Invalid drive specified"},
    {DOSERR_CURRENT_DIRECTORY, "Attempted to remove current directory"},
    {DOSERR_NOT_SAME_DEVICE, "Not same device"},
    {DOSERR_NO_MORE_FILES, "No more files"},
    {DOSERR_WRITE_FAULT, "Disk full or write fault"},
    {DOSERR_READ_FAULT, "Read fault"},
    {DOSERR_SHARING, "Sharing violation"},
    {DOSERR_LOCK, "Lock violation"},
    {DOSERR_FILE_EXISTS, "File already exists"},
};

void table_start()
{
    if (table_ready)
        return;
    table_ready = true;
    for (int h = 0; h < 20; h++)
        handles[h] = Handle{false, false, -1, -1, nullptr};
    for (int h = 0; h < 3; h++)
        handles[h] = Handle{true, true, h, -1, nullptr};
    // AUX and PRN: nothing is attached to them on the host.
    for (int h = 3; h < 5; h++)
        handles[h] = Handle{true, false, open("/dev/null", O_RDWR | O_CLOEXEC), -1, nullptr};
}

Handle *get(int h)
{
    table_start();
    if (h < 0 || h >= 20 || !handles[h].used) {
        last_error = DOSERR_BAD_HANDLE;
        return nullptr;
    }
    return &handles[h];
}

int free_slot()
{
    table_start();
    for (int h = 0; h < 20; h++)
        if (!handles[h].used)
            return h;
    last_error = DOSERR_TOO_MANY_OPEN;
    return -1;
}

int fail(int host_errno)
{
    last_error = dos_errno_from_host(host_errno);
    last_passing = host_errno == EAGAIN || host_errno == ETXTBSY || host_errno == EBUSY;
    return -1;
}

bool device_error(int e)
{
    return e == EIO || e == ENXIO || e == ENOMEDIUM;
}

bool take_injected(int *e)
{
    if (fail_count <= 0)
        return false;
    fail_count--;
    *e = fail_errno;
    return true;
}

// A host call, or the failure a test injected instead; *e gets its errno.
template <typename Call>
auto host_call(int *e, Call call) -> decltype(call())
{
    if (take_injected(e))
        return -1;
    auto r = call();
    *e = errno;
    return r;
}

// Ask the critical-error handler about a device error; true: retry. When
// the operation fails instead, its DOS error is the read or write fault.
bool ask_retry(const Handle &h, int handle, bool writing, int e)
{
    last_error = writing ? DOSERR_WRITE_FAULT : DOSERR_READ_FAULT;
    CritFn fn = vec_get_crit();
    if (!fn)
        return false;
    static const DevHeader disk_dev = {0x0000, {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}};
    static const DevHeader char_devs[3] = {
        {0x8000, {'C', 'O', 'N', ' ', ' ', ' ', ' ', ' '}},
        {0x8000, {'A', 'U', 'X', ' ', ' ', ' ', ' ', ' '}},
        {0x8000, {'P', 'R', 'N', ' ', ' ', ' ', ' ', ' '}},
    };
    int errval, code;
    const DevHeader *dev;
    if (h.drive < 0) {
        errval = 0x8000 | (writing ? 0x0100 : 0);
        dev = &char_devs[handle == 3 ? 1 : handle == 4 ? 2 : 0];
    } else {
        errval = (writing ? 0x0100 : 0) | 3 << 9 | (h.drive & 0xFF);   // the data area of the disk
        dev = &disk_dev;
    }
    code = e == ENOMEDIUM ? 0x02 : writing ? 0x0A : 0x0B;
    return fn(errval, code, dev) == 'R';
}

int open_host(const char *path, int flags, mode_t mode, int *drive)
{
    char host[PATH_MAX];
    if (dos_host_path(path, host, sizeof host) != 0)
        return -1;
    *drive = (path && path[0] && path[1] == ':') ? ((path[0] & ~0x20) - 'A') : dos_get_drive() - 1;
    if (fail_open_count > 0) {
        fail_open_count--;
        return fail(fail_open_errno);
    }
    int fd;
    do {
        fd = open(host, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(errno);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        last_error = DOSERR_ACCESS_DENIED;   // DOS does not open directories
        last_passing = false;
        return -1;
    }
    return fd;
}

int install(int slot, int fd, int drive)
{
    handles[slot] = Handle{true, false, fd, drive, nullptr};
    return slot;
}

// ---- streams on handles ----

struct Cookie {
    int handle;
    bool text;
    bool pending_cr;   // a CR read last: it may begin a CR LF
    bool ctrl_z;       // the end of a text file was seen
    int held;          // a byte read that did not fit the caller's buffer, or -1
};
Cookie cookies[20];

ssize_t cookie_read(void *c, char *buf, size_t size)
{
    auto *k = static_cast<Cookie *>(c);
    if (!k->text) {
        const int n = dos_read(k->handle, buf, size > 0x7FFF0000 ? 0x7FFF0000u : static_cast<unsigned>(size));
        return n < 0 ? -1 : n;
    }
    // Each raw byte gives at most two (a held CR and the byte), so read half.
    char raw[4096];
    size_t out = 0;
    if (size == 0)
        return 0;
    while (out == 0) {
        if (k->ctrl_z)
            return 0;
        int n;
        if (k->held >= 0) {
            raw[0] = static_cast<char>(k->held);
            k->held = -1;
            n = 1;
        } else {
            size_t want = size / 2;
            if (want == 0)
                want = 1;
            if (want > sizeof raw)
                want = sizeof raw;
            n = dos_read(k->handle, raw, static_cast<unsigned>(want));
        }
        if (n < 0)
            return -1;
        if (n == 0) {
            if (k->pending_cr) {
                k->pending_cr = false;
                buf[out++] = '\r';
            }
            return static_cast<ssize_t>(out);
        }
        for (int i = 0; i < n; i++) {
            const char b = raw[i];
            if (k->pending_cr) {
                k->pending_cr = false;
                if (b == '\n') {
                    buf[out++] = '\n';
                    continue;
                }
                buf[out++] = '\r';
                if (out >= size) {   // only for a one-byte buffer: keep b for next time
                    k->held = static_cast<unsigned char>(b);
                    break;
                }
            }
            if (b == 0x1A) {
                k->ctrl_z = true;
                break;
            }
            if (b == '\r') {
                k->pending_cr = true;
                continue;
            }
            buf[out++] = b;
        }
    }
    return static_cast<ssize_t>(out);
}

ssize_t cookie_write(void *c, const char *buf, size_t size)
{
    auto *k = static_cast<Cookie *>(c);
    size_t done = 0;
    while (done < size) {
        char tmp[4096];
        size_t used = 0, taken = 0;
        while (done + taken < size && used + 2 <= sizeof tmp) {
            const char b = buf[done + taken++];
            if (k->text && b == '\n')
                tmp[used++] = '\r';
            tmp[used++] = b;
        }
        const int n = dos_write(k->handle, tmp, static_cast<unsigned>(used));
        if (n != static_cast<int>(used))
            return done > 0 ? static_cast<ssize_t>(done) : -1;   // a full disk: stdio sees the error
        done += taken;
    }
    return static_cast<ssize_t>(done);
}

int cookie_seek(void *c, off64_t *pos, int whence)
{
    auto *k = static_cast<Cookie *>(c);
    k->pending_cr = false;
    k->ctrl_z = false;
    k->held = -1;
    const long r = dos_seek(k->handle, static_cast<long>(*pos), whence);
    if (r < 0)
        return -1;
    *pos = r;
    return 0;
}

int cookie_close(void *c)
{
    auto *k = static_cast<Cookie *>(c);
    if (k->handle >= 0 && k->handle < 20)
        handles[k->handle].stream = nullptr;
    const int r = dos_close(k->handle);
    k->handle = -1;
    return r;
}

} // namespace

int dos_errno()
{
    return last_error;
}

void dos_set_errno(int err)
{
    last_error = err;
}

bool dos_denial_may_pass()
{
    return last_error == DOSERR_ACCESS_DENIED && last_passing;
}

int dos_errno_from_host(int host_errno)
{
    for (const ErrMap &m : ERRNO_TABLE)
        if (m.host == host_errno)
            return m.dos;
    return DOSERR_ACCESS_DENIED;
}

const char *dos_strerror(int err)
{
    for (const ErrText &t : ERROR_TEXTS)
        if (t.err == err)
            return t.text;
    return "Unknown error";
}

void dos_test_fail_next(int host_errno, int count)
{
    fail_errno = host_errno;
    fail_count = count;
}

void dos_test_fail_open(int host_errno, int count)
{
    fail_open_errno = host_errno;
    fail_open_count = count;
}

int dos_create(const char *path, uint8_t attr)
{
    const int slot = free_slot();
    if (slot < 0)
        return -1;
    int drive;
    const int fd = open_host(path, O_RDWR | O_CREAT | O_TRUNC, (attr & DOS_A_RDONLY) ? 0444 : 0666, &drive);
    if (fd < 0)
        return -1;
    return install(slot, fd, drive);
}

int dos_open(const char *path, int mode)
{
    static constexpr int ACCESS[] = {O_RDONLY, O_WRONLY, O_RDWR};
    const int access = mode & 7;
    if (access > 2) {
        last_error = DOSERR_INVALID_ACCESS;
        return -1;
    }
    // The sharing bits need no work: every open here is deny-none, and two
    // programs exclude each other through record locks.
    const int slot = free_slot();
    if (slot < 0)
        return -1;
    int drive;
    const int fd = open_host(path, ACCESS[access], 0, &drive);
    if (fd < 0)
        return -1;
    return install(slot, fd, drive);
}

int dos_close(int handle)
{
    Handle *h = get(handle);
    if (!h)
        return -1;
    const int fd = h->fd;
    const bool standard = h->standard;
    *h = Handle{false, false, -1, -1, nullptr};
    if (!standard && fd >= 0)
        close(fd);   // the descriptor is gone whatever close says (even on EINTR)
    return 0;
}

int dos_read(int handle, void *buf, unsigned n)
{
    Handle *h = get(handle);
    if (!h)
        return -1;
    for (;;) {
        int e;
        const ssize_t r = host_call(&e, [&] { return read(h->fd, buf, n); });
        if (r >= 0)
            return static_cast<int>(r);
        if (e == EINTR)
            continue;
        if (device_error(e)) {
            if (ask_retry(*h, handle, false, e))
                continue;
            return -1;
        }
        return fail(e);
    }
}

int dos_write(int handle, const void *buf, unsigned n)
{
    Handle *h = get(handle);
    if (!h)
        return -1;
    if (n == 0) {
        // DOS: a write of nothing sets the file's length to the position.
        struct stat st;
        if (fstat(h->fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const off_t pos = lseek(h->fd, 0, SEEK_CUR);
            if (pos < 0 || ftruncate(h->fd, pos) != 0)
                return fail(errno);
        }
        return 0;
    }
    const char *p = static_cast<const char *>(buf);
    unsigned done = 0;
    while (done < n) {
        int e;
        const ssize_t r = host_call(&e, [&] { return write(h->fd, p + done, n - done); });
        if (r > 0) {
            done += static_cast<unsigned>(r);
            continue;
        }
        if (r == 0)
            break;
        if (e == EINTR)
            continue;
        // A full disk writes what fits; the next write gets the error.
        if (done > 0)
            break;
        if (device_error(e)) {
            if (ask_retry(*h, handle, true, e))
                continue;
            return -1;
        }
        return fail(e);
    }
    return static_cast<int>(done);
}

long dos_seek(int handle, long offset, int origin)
{
    static constexpr int WHENCE[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    Handle *h = get(handle);
    if (!h)
        return -1;
    if (origin < 0 || origin > 2) {
        last_error = DOSERR_INVALID_FUNCTION;
        return -1;
    }
    const off_t r = lseek(h->fd, offset, WHENCE[origin]);
    if (r < 0)
        return fail(errno);
    return static_cast<long>(r);
}

int dos_delete(const char *path)
{
    char host[PATH_MAX];
    if (dos_host_path(path, host, sizeof host) != 0)
        return -1;
    struct stat st;
    if (lstat(host, &st) != 0)
        return fail(errno);
    if (S_ISDIR(st.st_mode)) {
        last_error = DOSERR_ACCESS_DENIED;
        return -1;
    }
    if (unlink(host) != 0)
        return fail(errno);
    return 0;
}

int dos_rename(const char *from, const char *to)
{
    char a[PATH_MAX], b[PATH_MAX];
    if (dos_host_path(from, a, sizeof a) != 0 || dos_host_path(to, b, sizeof b) != 0)
        return -1;
    struct stat st;
    if (lstat(a, &st) != 0)
        return fail(errno);
    // DOS never replaces an existing file by renaming onto it.
    if (renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EEXIST) {
        last_error = DOSERR_ACCESS_DENIED;
        return -1;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return fail(errno);
    if (lstat(b, &st) == 0) {   // a file system without RENAME_NOREPLACE
        last_error = DOSERR_ACCESS_DENIED;
        return -1;
    }
    if (rename(a, b) != 0)
        return fail(errno);
    return 0;
}

int dos_get_ftime(int handle, uint16_t *date, uint16_t *time_)
{
    Handle *h = get(handle);
    if (!h)
        return -1;
    struct stat st;
    if (fstat(h->fd, &st) != 0)
        return fail(errno);
    struct tm tm;
    localtime_r(&st.st_mtime, &tm);
    *date = dos_pack_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    *time_ = dos_pack_time(tm.tm_hour, tm.tm_min, tm.tm_sec);
    return 0;
}

int dos_set_ftime(int handle, uint16_t date, uint16_t time_)
{
    Handle *h = get(handle);
    if (!h)
        return -1;
    struct tm tm = {};
    tm.tm_year = (date >> 9) + 80;
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = time_ >> 11;
    tm.tm_min = (time_ >> 5) & 63;
    tm.tm_sec = (time_ & 31) * 2;
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1)) {
        last_error = DOSERR_INVALID_FUNCTION;
        return -1;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = t;
    times[1].tv_nsec = 0;
    if (futimens(h->fd, times) != 0)
        return fail(errno);
    return 0;
}

namespace {

int set_lock(int handle, long offset, long length, bool lock)
{
    Handle *h = get(handle);
    if (!h)
        return -1;
    if (offset < 0 || length < 0) {
        last_error = DOSERR_INVALID_FUNCTION;
        return -1;
    }
    if (length == 0)
        return 0;   // for fcntl a length of 0 would mean "to the end of the file"
    struct flock fl = {};
    const int acc = fcntl(h->fd, F_GETFL) & O_ACCMODE;
    // fcntl needs a handle open for writing for an exclusive lock.
    fl.l_type = static_cast<short>(!lock ? F_UNLCK : acc == O_RDONLY ? F_RDLCK : F_WRLCK);
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    fl.l_pid = 0;
    int r = fcntl(h->fd, F_OFD_SETLK, &fl);
    if (r != 0 && errno == EINVAL) {
        fl.l_pid = 0;
        r = fcntl(h->fd, F_SETLK, &fl);
    }
    if (r == 0)
        return 0;
    if (errno == EACCES || errno == EAGAIN) {
        last_error = DOSERR_ACCESS_DENIED;
        return -1;
    }
    return fail(errno);
}

} // namespace

int dos_lock(int handle, long offset, long length)
{
    return set_lock(handle, offset, length, true);
}

int dos_unlock(int handle, long offset, long length)
{
    return set_lock(handle, offset, length, false);
}

int dos_commit(int handle)
{
    Handle *h = get(handle);
    if (!h)
        return -1;
    for (;;) {
        int e;
        const int r = host_call(&e, [&] { return fsync(h->fd); });
        if (r == 0 || e == EINVAL || e == EROFS)
            return 0;   // a device or pipe has nothing to commit
        if (e == EINTR)
            continue;
        if (device_error(e)) {
            if (ask_retry(*h, handle, true, e))
                continue;
            return -1;
        }
        return fail(e);
    }
}

FILE *dos_fdopen(int handle, const char *mode)
{
    Handle *h = get(handle);
    if (!h)
        return nullptr;
    if (!mode || !std::strchr("rwa", mode[0]) || h->stream) {
        last_error = h && h->stream ? DOSERR_ACCESS_DENIED : DOSERR_INVALID_ACCESS;
        return nullptr;
    }
    char clean[4] = {mode[0], 0, 0, 0};
    bool text = false;
    for (const char *p = mode + 1; *p; p++) {
        if (*p == '+')
            clean[1] = '+';
        else if (*p == 't')
            text = true;
    }
    Cookie &k = cookies[handle];
    k = Cookie{handle, text, false, false, -1};
    cookie_io_functions_t io = {cookie_read, cookie_write, cookie_seek, cookie_close};
    FILE *fp = fopencookie(&k, clean, io);
    if (!fp) {
        last_error = DOSERR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    if (mode[0] == 'a')
        dos_seek(handle, 0, 2);
    h->stream = fp;
    return fp;
}

int dos_close_all_streams()
{
    table_start();
    int n = 0;
    for (Handle &h : handles) {
        if (h.used && h.stream) {
            FILE *fp = h.stream;
            std::fclose(fp);   // its close hook frees the handle
            n++;
        }
    }
    return n;
}

void dos_handle_table(uint8_t table[20])
{
    table_start();
    for (int h = 0; h < 20; h++)
        table[h] = handles[h].used ? static_cast<uint8_t>(h < 3 ? 1 : h == 3 ? 0 : h == 4 ? 2 : h) : 0xFF;
}
