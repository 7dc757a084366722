// DOS paths over host directories: drive letters, a current directory per
// drive, case-insensitive lookup of existing names, directories, find
// first/next and the packed DOS date and time.
//
// The drives start lazily: C: is "/" unless mapped, and the drive whose
// directory holds the host's working directory (the most specific one)
// becomes current with the matching current directory, so the DOS view
// starts where the program was started.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dosfs.h"

namespace {

using Components = std::vector<std::string>;

// C: is the host's root until an option maps it elsewhere.
std::array<std::string, 26> drive_root{std::string(), std::string(), std::string(1, '/')};
// One list of host names per drive, index 0 for A:. An empty list means the drive's root
// directory.
std::array<Components, 26> drive_cwd;
// Counted from 1 for A:, so 3 is C: and the arrays are indexed with cur_drive - 1.
int cur_drive = 3;
// Set by the first start(), or by dos_reset, which picks the drive itself and so skips the lazy
// choice.
bool started = false;

bool is_sep(char c)
{
    return c == '\\' || c == '/';
}

// Append the first `count` components to `root`. A slash goes in only where none is there yet, so
// root "/" gives "/home" and not "//home".
std::string join_host(const std::string &root, const Components &comps, size_t count)
{
    std::string out = root;
    for (size_t i = 0; i < count; i++) {
        if (out.empty() || out.back() != '/')
            out += '/';
        out += comps[i];
    }
    return out;
}

// Components of `path` below `root` when it lies inside it.
bool split_under(const std::string &root, const std::string &path, Components *out)
{
    std::string r = root;
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    // The host's root lies above every absolute path. Emptying r makes the scan below begin at
    // index 0 without a prefix test.
    if (r == "/") {
        // The prefix must end at a component border: root "/home/al" is no parent of
        // "/home/alice", where path[8] is 'i' and not a slash.
        r.clear();
    } else if (path.compare(0, r.size(), r) != 0 || (path.size() > r.size() && path[r.size()] != '/')) {
        return false;
    }
    out->clear();
    std::string comp;
    // Runs one step past the last character so that the final component is stored too. Doubled
    // slashes yield empty components, which are dropped.
    for (size_t i = r.size(); i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') {
            if (!comp.empty())
                out->push_back(comp);
            comp.clear();
        } else {
            comp += path[i];
        }
    }
    return true;
}

// Empty when the host cannot name the directory; start() then keeps the default drive and
// directories.
std::string host_cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

void start()
{
    if (started)
        return;
    started = true;
    const std::string cwd = host_cwd();
    size_t best = 0;
    for (int d = 0; d < 26; d++) {
        Components c;
        if (drive_root[d].empty() || cwd.empty() || !split_under(drive_root[d], cwd, &c))
            continue;
        // Every mapped drive that contains the working directory gets a matching current
        // directory, not just the one that becomes current.
        drive_cwd[d] = c;
        const size_t depth = drive_root[d].size();
        if (best == 0 || depth > best) {
            best = depth;
            cur_drive = d + 1;
        }
    }
}

// The host's working directory follows the current drive's directory, so
// child programs start there. A fuzzing build runs no child programs, and
// libFuzzer's relative paths (the corpus, the reproducers it writes) must
// keep their meaning: there the host's directory is left alone.
int host_chdir(const char *dir)
{
#ifdef ZR_FUZZING
    (void)dir;
    return 0;
#else
    return chdir(dir);
#endif
}

// Follow the current drive's directory with the host's working directory.
void sync_host_cwd()
{
    const int d = cur_drive - 1;
    if (drive_root[d].empty())
        return;
    const std::string dir = join_host(drive_root[d], drive_cwd[d], drive_cwd[d].size());
    if (host_chdir(dir.c_str()) != 0) {
        // The directory went away under us: fall back to the drive's root.
        drive_cwd[d].clear();
        const int r = host_chdir(drive_root[d].c_str());
        (void)r;   // a vanished root leaves the host where it is
    }
}

// An existing entry of `dir` named `name` regardless of case: the exact name
// when it exists, else the first match in name order. Empty when none.
std::string find_nocase(const std::string &dir, const std::string &name)
{
    // lstat does not follow links, so a dangling link still counts as an existing name.
    struct stat st;
    const std::string exact = dir + (dir.back() == '/' ? "" : "/") + name;
    if (lstat(exact.c_str(), &st) == 0)
        return name;
    // A directory that cannot be read looks the same to the caller as one without a match.
    DIR *d = opendir(dir.c_str());
    if (!d)
        return {};
    std::string best;
    while (struct dirent *e = readdir(d)) {
        // Keeping the smallest name makes the answer independent of the order readdir delivers.
        // With "Readme" and "README" on disk, "readme" finds "README".
        if (strcasecmp(e->d_name, name.c_str()) == 0 && (best.empty() || best > e->d_name))
            best = e->d_name;
    }
    closedir(d);
    return best;
}

// Filled by resolve() and complete only when that returned 0.
struct Resolved {
    int drive;            // 1 = A
    Components comps;     // below the drive's root, real host names where they exist
    std::string host;     // full host path
    bool exists;          // the last component exists
};

// Resolve a DOS path; only the last component may be missing (a new name).
int resolve(const char *path, Resolved *r)
{
    // The current drive and its directory must be settled before a relative path can be read.
    start();
    if (!path) {
        dos_set_errno(DOSERR_PATH_NOT_FOUND);
        return -1;
    }
    std::string_view p(path);
    int drive = cur_drive;
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
        // Clearing bit 0x20 folds lower case to upper: 'd' (64h) becomes 'D' (44h), which gives
        // drive 4.
        drive = (p[0] & ~0x20) - 'A' + 1;
        p.remove_prefix(2);
    }
    if (drive_root[drive - 1].empty()) {
        dos_set_errno(DOSERR_INVALID_DRIVE);
        return -1;
    }
    Components wanted;
    // Without a leading separator the path continues from that drive's own current directory, so
    // "D:x" starts where D: stands and a bare "D:" is that directory itself.
    if (p.empty() || !is_sep(p[0]))
        wanted = drive_cwd[drive - 1];
    size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && is_sep(p[i]))
            i++;
        size_t j = i;
        while (j < p.size() && !is_sep(p[j]))
            j++;
        std::string comp(p.substr(i, j - i));
        i = j;
        if (comp.empty() || comp == ".")
            continue;
        // Handled on the text alone, before the host is asked: "nosuch\..\a.txt" becomes "a.txt"
        // even if "nosuch" does not exist. At the root, ".." stays at the root.
        if (comp == "..") {
            if (!wanted.empty())
                wanted.pop_back();
            continue;
        }
        wanted.push_back(comp);
    }
    r->drive = drive;
    r->comps.clear();
    // Stays true when no component is left, since the path is then the drive's root.
    r->exists = true;
    std::string host = drive_root[drive - 1];
    for (size_t k = 0; k < wanted.size(); k++) {
        // Each lookup searches the directory built so far, so the real spelling of one level has
        // to be known before the next is tried.
        std::string real = find_nocase(host, wanted[k]);
        const bool last = k + 1 == wanted.size();
        if (real.empty()) {
            if (!last) {
                dos_set_errno(DOSERR_PATH_NOT_FOUND);
                return -1;
            }
            // A new name keeps the spelling the caller gave it.
            real = wanted[k];
            r->exists = false;
        }
        r->comps.push_back(real);
        if (host.back() != '/')
            host += '/';
        host += real;
        // stat follows links, so a link to a directory can be passed through. The last component
        // is not tested here; callers that need a directory check it themselves.
        struct stat st;
        if (!last && (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            dos_set_errno(DOSERR_PATH_NOT_FOUND);
            return -1;
        }
    }
    r->host = host;
    return 0;
}

// ---- find first / next ----

struct FindEntry {
    std::string host_name;
    uint8_t attr;
    uint16_t time, date;
    uint32_t size;
};

// One search in progress: a snapshot of all its matches and the index of the next one to hand out.
struct FindSlot {
    std::vector<FindEntry> entries;
    size_t next = 0;
    uint32_t id = 0;   // 0 = free
    uint64_t used_at = 0;
};

// A token keeps slot + 1 in its low five bits, so this number must stay below 32.
constexpr int FIND_SLOTS = 16;
std::array<FindSlot, FIND_SLOTS> find_slots;
uint32_t find_serial = 0;
// Counts uses rather than time; it orders the slots by how recently a search touched them.
uint64_t find_clock = 0;

// The id sits above the five slot bits: slot 2 with id 7 gives 7 * 32 + 3 = 227. The + 1 keeps
// every token different from null.
void *slot_token(int slot)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(find_slots[slot].id) << 5 | static_cast<uintptr_t>(slot + 1));
}

// Undo slot_token: 227 & 31 is 3, so slot 2, and 227 >> 5 is id 7. A null token gives slot -1.
// When the slot has since been freed or reused its id differs, so an old token yields null instead
// of another search's entries.
FindSlot *slot_of(void *token)
{
    const uintptr_t v = reinterpret_cast<uintptr_t>(token);
    const int slot = static_cast<int>(v & 31) - 1;
    if (slot < 0 || slot >= FIND_SLOTS)
        return nullptr;
    FindSlot &s = find_slots[slot];
    if (s.id == 0 || s.id != static_cast<uint32_t>(v >> 5))
        return nullptr;
    return &s;
}

void slot_free(FindSlot *s)
{
    s->entries.clear();
    s->entries.shrink_to_fit();
    s->next = 0;
    s->id = 0;
}

// One part (name or extension) against its pattern, 8.3 style.
bool match_part(std::string_view pat, std::string_view txt)
{
    size_t j = 0;
    for (size_t i = 0; i < pat.size(); i++) {
        const char pc = pat[i];
        // A star accepts the rest of the part; pattern characters after it are not looked at.
        if (pc == '*')
            return true;
        if (j >= txt.size()) {
            if (pc != '?')
                return false;
            continue;   // '?' also matches the blank padding after the name
        }
        if (pc != '?' && std::tolower(static_cast<unsigned char>(pc)) != std::tolower(static_cast<unsigned char>(txt[j])))
            return false;
        j++;
    }
    return j == txt.size();
}

bool match_name(std::string_view pat, std::string_view name)
{
    // The dots in these two are no extension separators, so they are compared whole.
    if (name == "." || name == "..")
        return pat == "*.*" || pat == "*" || pat == name;
    // Split at the last dot, so "a.tar.gz" has the extension "gz". A pattern without a dot asks
    // for an empty extension: "*" finds "README" but not "a.txt", while "*.*" finds both.
    const size_t pd = pat.rfind('.');
    const size_t nd = name.rfind('.');
    std::string_view pn = pd == std::string_view::npos ? pat : pat.substr(0, pd);
    std::string_view pe = pd == std::string_view::npos ? std::string_view() : pat.substr(pd + 1);
    std::string_view nn = nd == std::string_view::npos ? name : name.substr(0, nd);
    std::string_view ne = nd == std::string_view::npos ? std::string_view() : name.substr(nd + 1);
    return match_part(pn, nn) && match_part(pe, ne);
}

// DOS stamps carry no time zone, so the host time is converted to local time before packing.
void pack_mtime(time_t t, uint16_t *date, uint16_t *time_)
{
    struct tm tm;
    localtime_r(&t, &tm);
    *date = dos_pack_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    *time_ = dos_pack_time(tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Attributes are derived from the host's file type, name and mode. stat follows links, so a link
// is described by its target.
bool entry_for(const std::string &dir, const char *name, FindEntry *e)
{
    struct stat st;
    const std::string full = dir + (dir.back() == '/' ? "" : "/") + name;
    if (stat(full.c_str(), &st) != 0)
        return false;   // a dangling link is nothing to find
    uint8_t attr = 0;
    if (S_ISDIR(st.st_mode))
        attr |= DOS_A_DIR;
    else if (S_ISREG(st.st_mode))
        attr |= DOS_A_ARCH;
    else
        attr |= DOS_A_SYSTEM;
    if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
        attr |= DOS_A_HIDDEN;
    // Looks at the mode bits alone: read-only means that no one has write permission, whoever runs
    // the program.
    if ((st.st_mode & 0222) == 0)
        attr |= DOS_A_RDONLY;
    e->host_name = name;
    e->attr = attr;
    pack_mtime(st.st_mtime, &e->date, &e->time);
    // The DOS size field has 32 bits; larger files report the largest value it holds.
    e->size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    return true;
}

// The DOS name takes at most 12 characters, the length of 8.3 with its dot. "longfilename.txt" is
// cut to "longfilename", so the full name is passed alongside in host_name.
void fill_find(const FindEntry &e, DosFind *f)
{
    std::snprintf(f->name, sizeof f->name, "%.12s", e.host_name.c_str());
    std::snprintf(f->host_name, sizeof f->host_name, "%s", e.host_name.c_str());
    f->attr = e.attr;
    f->time = e.time;
    f->date = e.date;
    f->size = e.size;
}

} // namespace

// A missing last component is still a success, so that a file about to be created can be named.
int dos_host_path(const char *dos_path, char *out, int size)
{
    Resolved r;
    if (resolve(dos_path, &r) != 0)
        return -1;
    // The closing NUL needs room too: a path of 10 characters takes a size of at least 11. Nothing
    // is written when it does not fit.
    if (size <= 0 || r.host.size() >= static_cast<size_t>(size)) {
        dos_set_errno(DOSERR_PATH_NOT_FOUND);
        return -1;
    }
    std::memcpy(out, r.host.c_str(), r.host.size() + 1);
    return 0;
}

// Does not call start(), so drives mapped before first use take part in the choice of the current
// drive.
int dos_map_drive(char letter, const char *host_dir)
{
    const int d = (letter & ~0x20) - 'A';
    if (d < 0 || d >= 26) {
        dos_set_errno(DOSERR_INVALID_DRIVE);
        return -1;
    }
    // No directory means unmapping: an empty root makes the letter an invalid drive for the other
    // calls.
    if (!host_dir || !*host_dir) {
        drive_root[d].clear();
        drive_cwd[d].clear();
        return 0;
    }
    char real[PATH_MAX];
    struct stat st;
    // The resolved path is absolute and free of links, as getcwd's is, so split_under can compare
    // the two as text.
    if (!realpath(host_dir, real) || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
        dos_set_errno(DOSERR_PATH_NOT_FOUND);
        return -1;
    }
    drive_root[d] = real;
    drive_cwd[d].clear();
    // start() will not run again, so the current directory of a drive mapped later is worked out
    // here.
    if (started) {
        Components c;
        if (split_under(drive_root[d], host_cwd(), &c))
            drive_cwd[d] = c;
        if (d + 1 == cur_drive)
            sync_host_cwd();
    }
    return 0;
}

int dos_get_drive()
{
    start();
    return cur_drive;
}

int dos_set_drive(int drive)
{
    start();
    if (drive < 1 || drive > 26 || drive_root[drive - 1].empty()) {
        dos_set_errno(DOSERR_INVALID_DRIVE);
        return -1;
    }
    // Must come first, as sync_host_cwd works on whichever drive is current.
    cur_drive = drive;
    sync_host_cwd();
    return 0;
}

// Drive 0 asks for the current one. The result starts with a backslash and has no drive letter:
// components "src" and "lib" give "\src\lib", which needs a size of 9.
int dos_getcwd(int drive, char *out, int size)
{
    start();
    if (drive == 0)
        drive = cur_drive;
    if (drive < 1 || drive > 26 || drive_root[drive - 1].empty()) {
        dos_set_errno(DOSERR_INVALID_DRIVE);
        return -1;
    }
    std::string s;
    for (const std::string &c : drive_cwd[drive - 1])
        s.append(1, '\\').append(c);
    if (s.empty())
        s.assign(1, '\\');
    if (size <= 0 || s.size() >= static_cast<size_t>(size)) {
        dos_set_errno(DOSERR_PATH_NOT_FOUND);
        return -1;
    }
    std::memcpy(out, s.c_str(), s.size() + 1);
    return 0;
}

int dos_chdir(const char *path)
{
    // resolve() would read an empty path as the current directory, so it is refused beforehand.
    if (!path || !*path) {
        dos_set_errno(DOSERR_PATH_NOT_FOUND);
        return -1;
    }
    Resolved r;
    if (resolve(path, &r) != 0)
        return -1;
    struct stat st;
    if (!r.exists || stat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        dos_set_errno(DOSERR_PATH_NOT_FOUND);
        return -1;
    }
    // Another drive's directory is only remembered; the host moves there once dos_set_drive
    // selects that drive.
    drive_cwd[r.drive - 1] = r.comps;
    if (r.drive == cur_drive && host_chdir(r.host.c_str()) != 0) {
        dos_set_errno(dos_errno_from_host(errno));
        return -1;
    }
    return 0;
}

// Makes one level only, because resolve() fails when a parent is missing.
int dos_mkdir(const char *path)
{
    Resolved r;
    if (resolve(path, &r) != 0)
        return -1;
    if (r.exists || mkdir(r.host.c_str(), 0777) != 0) {
        // An existing name is "access denied" for DOS, not "file exists".
        dos_set_errno(r.exists || errno == EEXIST ? DOSERR_ACCESS_DENIED : dos_errno_from_host(errno));
        return -1;
    }
    return 0;
}

int dos_rmdir(const char *path)
{
    Resolved r;
    if (resolve(path, &r) != 0)
        return -1;
    if (!r.exists) {
        dos_set_errno(DOSERR_PATH_NOT_FOUND);
        return -1;
    }
    const Components &cwd = drive_cwd[r.drive - 1];
    // Refuses the root, the drive's current directory and its parents. Standing in \a\b, both "\a"
    // and "\a\b" are refused but "\a\c" is not. Both lists hold real host names, so an exact
    // comparison is enough.
    if (r.comps.empty() ||
        (cwd.size() >= r.comps.size() && std::equal(r.comps.begin(), r.comps.end(), cwd.begin()))) {
        dos_set_errno(DOSERR_CURRENT_DIRECTORY);
        return -1;
    }
    if (rmdir(r.host.c_str()) != 0) {
        dos_set_errno(errno == ENOTDIR ? DOSERR_PATH_NOT_FOUND : dos_errno_from_host(errno));
        return -1;
    }
    return 0;
}

long long dos_disk_free(int drive)
{
    start();
    if (drive == 0)
        drive = cur_drive;
    if (drive < 1 || drive > 26 || drive_root[drive - 1].empty()) {
        dos_set_errno(DOSERR_INVALID_DRIVE);
        return -1;
    }
    struct statvfs sv;
    if (statvfs(drive_root[drive - 1].c_str(), &sv) != 0) {
        dos_set_errno(dos_errno_from_host(errno));
        return -1;
    }
    // Counts the blocks open to ordinary users. Widening both factors first keeps the product in
    // 64 bits.
    return static_cast<long long>(sv.f_bavail) * static_cast<long long>(sv.f_frsize);
}

uint16_t dos_pack_date(int year, int month, int day)
{
    if (year < 1980)
        return static_cast<uint16_t>(1 << 5 | 1);   // the first day DOS can store
    if (year > 2107)
        return static_cast<uint16_t>(127 << 9 | 12 << 5 | 31);
    // Seven bits of years since 1980, four of month, five of day: 4 July 1995 is 15 << 9 | 7 << 5
    // | 4 = 1EE4h.
    return static_cast<uint16_t>((year - 1980) << 9 | (month & 15) << 5 | (day & 31));
}

uint16_t dos_pack_time(int hour, int minute, int second)
{
    // Seconds are stored halved to fit five bits, so odd ones round down: 13:45:30 is 13 << 11 |
    // 45 << 5 | 15 = 6DAFh.
    return static_cast<uint16_t>((hour & 31) << 11 | (minute & 63) << 5 | ((second / 2) & 31));
}

int dos_findfirst(const char *pattern, uint8_t attr, DosFind *f)
{
    // Cleared first, so that after a failed search dos_findnext and dos_findclose find no slot to
    // touch.
    f->priv = nullptr;
    if (!pattern) {
        dos_set_errno(DOSERR_PATH_NOT_FOUND);
        return -1;
    }
    // Split into the directory and the last component (the wildcard part).
    std::string pat(pattern);
    size_t cut = pat.find_last_of("\\/");
    std::string dir_part, name_part;
    if (cut != std::string::npos) {
        // The separator stays with the directory: "\*.txt" must search "\", the root, since an
        // empty part would mean the current directory.
        dir_part = pat.substr(0, cut + 1);
        name_part = pat.substr(cut + 1);
    } else if (pat.size() >= 2 && pat[1] == ':') {
        dir_part = pat.substr(0, 2);
        name_part = pat.substr(2);
    } else {
        name_part = pat;
    }
    Resolved r;
    if (resolve(dir_part.c_str(), &r) != 0)
        return -1;
    struct stat st;
    if (!r.exists || stat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        dos_set_errno(DOSERR_PATH_NOT_FOUND);
        return -1;
    }
    const uint8_t hidden_kinds = DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_DIR;
    std::vector<FindEntry> found;
    if (DIR *d = opendir(r.host.c_str())) {
        // All matches are gathered now, so files created or deleted during the search do not
        // disturb its order.
        while (struct dirent *e = readdir(d)) {
            const bool dot = !std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..");
            if (dot && r.comps.empty())
                continue;   // the root has neither
            if (!match_name(name_part, e->d_name))
                continue;
            FindEntry fe;
            if (!entry_for(r.host, e->d_name, &fe))
                continue;
            // An entry is skipped if it has one of these attributes that the caller did not ask
            // for; a hidden directory needs both bits. Read-only and archive never exclude
            // anything.
            if (fe.attr & hidden_kinds & ~attr)
                continue;
            found.push_back(std::move(fe));
        }
        closedir(d);
    }
    if (found.empty()) {
        dos_set_errno(DOSERR_NO_MORE_FILES);
        return -1;
    }
    // Names that differ only in case are ordered by their bytes, so the sequence does not depend
    // on the host's directory order.
    std::sort(found.begin(), found.end(), [](const FindEntry &a, const FindEntry &b) {
        const int c = strcasecmp(a.host_name.c_str(), b.host_name.c_str());
        return c != 0 ? c < 0 : a.host_name < b.host_name;
    });
    // Take a free slot, else the one used longest ago.
    int pick = 0;
    for (int s = 0; s < FIND_SLOTS; s++) {
        if (find_slots[s].id == 0) {
            pick = s;
            break;
        }
        // With every slot busy the oldest search is dropped; its token no longer fits the new id,
        // and its next call reports no more files.
        if (find_slots[s].used_at < find_slots[pick].used_at)
            pick = s;
    }
    FindSlot &slot = find_slots[pick];
    slot.entries = std::move(found);
    // Entry 0 is handed out by this call.
    slot.next = 1;
    // 27 bits, so that the id shifted by five still fits a 32-bit pointer. Zero is passed over
    // because it marks a free slot.
    find_serial = (find_serial + 1) & 0x7FFFFFF;
    if (find_serial == 0)
        find_serial = 1;
    slot.id = find_serial;
    slot.used_at = ++find_clock;
    fill_find(slot.entries[0], f);
    f->priv = slot_token(pick);
    return 0;
}

int dos_findnext(DosFind *f)
{
    FindSlot *s = slot_of(f->priv);
    // Reaching the end releases the slot, so a search that ran to its end needs no dos_findclose.
    if (!s || s->next >= s->entries.size()) {
        if (s)
            slot_free(s);
        f->priv = nullptr;
        dos_set_errno(DOSERR_NO_MORE_FILES);
        return -1;
    }
    s->used_at = ++find_clock;
    fill_find(s->entries[s->next++], f);
    return 0;
}

// Clearing the token makes a second close do nothing.
void dos_findclose(DosFind *f)
{
    if (FindSlot *s = slot_of(f->priv))
        slot_free(s);
    f->priv = nullptr;
}

int dos_reset(const char *host_dir)
{
    dos_close_all_streams();
    // This loop leaves handles 0 to 4, the standard ones in DOS, alone.
    for (int h = 5; h < 20; h++)
        dos_close(h);
    for (FindSlot &s : find_slots)
        slot_free(&s);
    for (int d = 0; d < 26; d++) {
        drive_root[d].clear();
        drive_cwd[d].clear();
    }
    // Set before mapping, so that C: is placed by dos_map_drive and no later start() replaces the
    // current drive.
    started = true;
    cur_drive = 3;
    dos_set_errno(DOSERR_NONE);
    // On failure no drive is mapped at all, since the roots were cleared above.
    if (dos_map_drive('C', host_dir) != 0)
        return -1;
    sync_host_cwd();
    return 0;
}
