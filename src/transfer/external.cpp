// External protocols: building the run from the slot's row, the work
// directory and TWOWAY.BBS, the move of received files into place, the
// outside program's log, CIS B, the Zmodem auto-start and the default
// batch files.
//
// Nothing a remote sends reaches a command line: the auto-start only
// starts the configured receive, file names come from the user's input or
// from the directory the outside program wrote into, and every argument is
// passed to the script as one argument (no command processor re-splits
// them). The text shown and logged as the command is upper-cased as it
// always was; the arguments keep their case, as Linux file names need.
#include "transfer/external.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/common.h"
#include "config/doordata.h"
#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "dosutil/dosutil.h"
#include "modem/calllog.h"
#include "modem/modem.h"
#include "platform/platform.h"
#include "screen/keyboard.h"
#include "screen/terminal.h"
#include "script/script.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "transfer/transfer.h"

char ext_run_label[40];
char ext_run_dir[62];
char ext_start_text[10];
char ext_run_name[81];

namespace {

constexpr char WORK_DIR[] = "ZR$WORK$";
constexpr char TWOWAY_FILE[] = "TWOWAY.BBS";
constexpr int EXT_FIRST_CODE = 'M';

// How the outside program of the run ended, for external_post_process:
// 0 when it succeeded (or is not known, after a door), else its result.
int run_result = 0;
bool run_stopped = false;

struct ListedFile {
    std::string name;   // the host name as it is on disk
    long size;
};

void current_dir(char *out, int size)
{
    const int drive = dos_get_drive();
    char cwd[80];
    if (dos_getcwd(drive, cwd, sizeof cwd) != 0)
        strcpy(cwd, "\\");
    snprintf(out, size, "%c:%s", 'A' + drive - 1, cwd);
}

// A directory setting, or the current directory when it is empty or
// begins with a blank.
void setting_dir(const char *value, char *out, int size)
{
    if (!value[0] || value[0] == ' ')
        current_dir(out, size);
    else
        copy_bounded(out, value, size);
}

// A message's '\n' is a new line, as on the console: CR LF, so what the
// board sends next starts at the left edge.
void show(const char *text)
{
    for (const char *p = text; *p; p++) {
        if (*p == '\n' && (p == text || p[-1] != '\r'))
            term_put('\r');
        term_put(static_cast<uint8_t>(*p));
    }
}

void logf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void logf(const char *fmt, ...)
{
    char line[200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    log_write(line);
}

// The plain files matching one DOS file pattern in the current
// directory (or the directory it names), in directory order.
void expand_pattern(const char *pattern, std::vector<ListedFile> &out, std::vector<std::string> *paths)
{
    DosFind f;
    if (dos_findfirst(pattern, DOS_A_RDONLY, &f) != 0)
        return;
    std::string dir(pattern);
    const size_t cut = dir.find_last_of("\\/:");
    dir = cut == std::string::npos ? "" : dir.substr(0, cut + 1);
    do {
        if (f.attr & DOS_A_DIR)
            continue;
        out.push_back({f.host_name, static_cast<long>(f.size)});
        if (paths) {
            char host[4096];
            const std::string dos = dir + f.host_name;
            paths->push_back(dos_host_path(dos.c_str(), host, sizeof host) == 0 ? host : dos);
        }
    } while (dos_findnext(&f) == 0);
    dos_findclose(&f);
}

// Every plain file of the work directory as it is on disk: names a DOS
// listing cannot show (a remote's "..\\x", a name with a colon) are
// moved too, under a safe name, rather than left behind.
void list_work_dir(std::vector<ListedFile> &out)
{
    DIR *d = opendir(".");
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        struct stat st;
        if (lstat(e->d_name, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        out.push_back({e->d_name, static_cast<long>(st.st_size)});
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const ListedFile &a, const ListedFile &b) { return a.name < b.name; });
}

// The blank- or ';'-separated specifications of a name field.
std::vector<std::string> split_names(const char *names)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = names; ; p++) {
        if (!*p || *p == ' ' || *p == ';' || *p == '\t') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
            if (!*p)
                break;
        } else {
            cur.push_back(*p);
        }
    }
    return out;
}

// A received name as a plain name of the destination directory: whatever
// the remote called it, nothing is written outside that directory.
std::string safe_name(const std::string &name)
{
    std::string s = name;
    for (char &c : s)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32)
            c = '_';
    if (s.empty() || s == "." || s == "..")
        s = "_" + s;
    return s;
}

bool host_dir(const char *dos_dir, std::string &out)
{
    char host[4096];
    if (dos_host_path(dos_dir, host, sizeof host) != 0)
        return false;
    out = host;
    return true;
}

bool move_noreplace(const std::string &from, const std::string &to)
{
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// Moves a received file from the work directory into dir; a name taken
// there sends it to dir\DUPS (under the next free ".n" name when DUPS has
// one of that name too). "  DUP" when it went to DUPS, "" when it was
// moved, null when it could not be moved at all (it stays in the work
// directory).
const char *place_received(const std::string &name, const std::string &dir)
{
    const std::string work = std::string(".") + "/" + name;
    const std::string target_name = safe_name(name);
    if (move_noreplace(work, dir + "/" + target_name))
        return "";
    if (errno != EEXIST)
        return nullptr;
    const std::string dups = dir + "/DUPS";
    mkdir(dups.c_str(), 0777);
    bool moved = move_noreplace(work, dups + "/" + target_name);
    for (int n = 1; !moved && errno == EEXIST && n < 1000; n++)
        moved = move_noreplace(work, dups + "/" + target_name + "." + std::to_string(n));
    if (!moved)
        return nullptr;
    char msg[300];
    snprintf(msg, sizeof msg, "\a\r\nDUPLICATE: %s\r\n", target_name.c_str());
    show(msg);
    return "  DUP";
}

// The program a run starts: a batch file in the home directory, else one
// in the current directory. The host path, or empty.
std::string find_batch(const char *base, bool *in_home)
{
    char dos[128];
    snprintf(dos, sizeof dos, "%s.BAT", base);
    char path[200];
    home_path(path, dos);
    char host[4096];
    *in_home = false;
    if (dos_host_path(path, host, sizeof host) == 0 && access(host, R_OK) == 0) {
        *in_home = true;
        return host;
    }
    if (dos_host_path(dos, host, sizeof host) == 0 && access(host, R_OK) == 0)
        return host;
    return "";
}

struct RunSpec {
    std::string command;              // as shown and logged
    std::string program;              // host path of the batch file
    std::vector<std::string> args;    // after the program's name
    std::string name;                 // the file name field
    bool receive = false, two_way = false, overlay = false;
    bool use_work_dir = true;
};

// An outside program that failed or was stopped says so, instead of a rate
// as though it had finished; the call log keeps the same line.
void report_failure()
{
    char why[60];
    if (run_stopped)
        snprintf(why, sizeof why, "aborted from the keyboard");
    else if (run_result > 128 && run_result < 128 + 65)
        snprintf(why, sizeof why, "failed (ended by signal %d)", run_result - 128);
    else
        snprintf(why, sizeof why, "failed (exit code %d)", run_result);
    char msg[120];
    snprintf(msg, sizeof msg, "\n\n%s%s.\n", ext_run_label, why);
    show(msg);
    str_upper(why);
    logf("  %s%s", ext_run_label, why);
}

int run_program(const RunSpec &run)
{
    if (run.program.empty()) {
        // As the command processor would: the name is nowhere to be found.
        char shown[200];
        copy_bounded(shown, run.command.c_str(), sizeof shown);
        dos_set_errno(DOSERR_FILE_NOT_FOUND);
        const char *none[] = {shown, nullptr};
        return spawn_program("", none, true);
    }
    // An executable script runs by its own #! line; any other through sh.
    std::vector<const char *> argv;
    const bool direct = access(run.program.c_str(), X_OK) == 0;
    if (!direct)
        argv.push_back("/bin/sh");
    argv.push_back(run.program.c_str());
    for (const std::string &a : run.args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return spawn_program(argv[0], argv.data(), true);
}

void run_external_command(const RunSpec &run)
{
    copy_bounded(ext_start_text, time_text(), sizeof ext_start_text);
    copy_bounded(ext_run_name, run.name.c_str(), sizeof ext_run_name);
    char remembered[62];
    current_dir(remembered, sizeof remembered);
    copy_bounded(ext_run_dir, remembered, sizeof ext_run_dir);

    int mode = 0;
    char twoway[400] = "";
    if (run.two_way) {
        char up[62], down[62];
        setting_dir(settings.UP, up, sizeof up);
        setting_dir(settings.TP, down, sizeof down);
        snprintf(twoway, sizeof twoway, "TERM\r\n%s\r\n%s\r\n%s\\%s\r\n", up, down, down, WORK_DIR);
        set_directory(down);
        current_dir(ext_run_dir, sizeof ext_run_dir);
        mode = 2;
    } else if (run.receive) {
        mode = 1;
    }
    if (mode != 0 && run.use_work_dir) {
        dos_mkdir(WORK_DIR);   // one left from an earlier run is used again
        if (dos_chdir(WORK_DIR) != 0) {
            error_cannot_do("create " "ZR$WORK$");
            sleep_seconds(3);
            set_directory(remembered);
            return;
        }
        if (mode == 2 && file_replace(TWOWAY_FILE, twoway, static_cast<unsigned>(strlen(twoway))) != 0) {
            set_directory(remembered);
            return;
        }
    }

    if (run.overlay && !door_v_overlay && script_depth == 0) {
        door_call(4, run.command.c_str());
        // Back here only when the door program could not be started: the
        // run goes on as an ordinary child.
    }
    run_result = run_program(run);
    run_stopped = child_stopped_by_key;
    if (run_result == -1) {
        if (mode != 0 && run.use_work_dir) {
            dos_chdir("..");
            dos_rmdir(WORK_DIR);
        }
        set_directory(remembered);
        return;
    }
    if (run.use_work_dir)
        external_post_process(mode);
    else if (run_result != 0)
        report_failure();
    run_result = 0;
    run_stopped = false;
    set_directory(remembered);
}

std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// The protocol code of the key, as the protocol menu maps it: the first
// slot whose key it is.
int code_for_key(char key)
{
    for (int i = 0; i < PROTO_MENU_SIZE; i++)
        if (proto_menu[i].key == key)
            return 'A' + i;
    return 0;
}

// A door hand-over of an external run comes back here in the restarted
// terminal: the files are where the outside program left them.
void door_returned(const DoorData &d, int kind)
{
    if (kind != 4)
        return;
    copy_bounded(ext_run_label, d.run_label, sizeof ext_run_label);
    copy_bounded(ext_run_dir, d.ext_dir, sizeof ext_run_dir);
    copy_bounded(ext_start_text, d.xfer_start, sizeof ext_start_text);
    const int mode = strstr(d.run_label, "RX:") ? 1 : strstr(d.run_label, "BI:") ? 2 : 0;
    if (mode != 0) {
        set_directory(d.ext_dir);
        if (dos_chdir(WORK_DIR) != 0)
            return;
    }
    external_post_process(mode);
    set_directory(d.return_dir);
}

const bool door_hooked = (door_return_hook = door_returned, true);

}  // namespace

void run_external_protocol(const char *direction, const char *names, int protocol_code)
{
    const int slot = protocol_code - EXT_FIRST_CODE;
    if (slot < 0 || slot > 9 || !direction)
        return;
    const ExternalProtocolRow &row = settings.ext[slot];
    if (!names)
        names = "";
    const bool two_way = row.two_way == 'Y';
    if (!two_way && !names[0])
        return;
    const bool receive = direction[0] == 'R';

    char base[8];
    snprintf(base, sizeof base, "%c%c%.2s", row.code[0], row.code[1], direction);
    bool in_home = false;
    RunSpec run;
    run.program = find_batch(base, &in_home);
    run.receive = receive;
    run.two_way = two_way;
    run.overlay = row.overlay == 'Y';
    run.name = names;

    char head[200];
    snprintf(head, sizeof head, "%s%s%s %d %ld ", in_home ? zrpath_dir : "", in_home ? "\\" : "", base,
             settings.CM, static_cast<long>(port_speed));
    run.command = head;
    run.args.push_back(std::to_string(settings.CM));
    run.args.push_back(std::to_string(static_cast<long>(port_speed)));
    if (!(receive && names[0] == '*')) {
        run.command += names;
        for (const std::string &pattern : split_names(names)) {
            std::vector<ListedFile> found;
            std::vector<std::string> paths;
            if (!receive && (pattern.find_first_of("*?") != std::string::npos))
                expand_pattern(pattern.c_str(), found, &paths);
            if (paths.empty()) {
                // One name as it was given; for a send, the file as it is on
                // disk, whatever case it was typed in.
                char host[4096];
                const bool known = !receive && dos_host_path(pattern.c_str(), host, sizeof host) == 0 &&
                                   access(host, F_OK) == 0;
                run.args.push_back(known ? host : pattern);
            } else {
                run.args.insert(run.args.end(), paths.begin(), paths.end());
            }
        }
    }
    run.command = upper(run.command);

    char name_upper[16];
    copy_bounded(name_upper, row.name, sizeof name_upper);
    str_upper(name_upper);
    snprintf(ext_run_label, sizeof ext_run_label, "%s %s%s: ", name_upper, direction, two_way ? "BI" : "");
    run_external_command(run);
}

void run_cis_b(const char *direction, const char *name)
{
    if (!name || !name[0] || !direction)
        return;
    char dos[128];
    home_path(dos, "CISB.COM");
    char host[4096];
    RunSpec run;
    bool in_home = dos_host_path(dos, host, sizeof host) == 0 && access(host, R_OK) == 0;
    if (!in_home && dos_host_path("CISB.COM", host, sizeof host) == 0 && access(host, R_OK) == 0)
        run.program = host;
    if (in_home)
        run.program = host;
    char head[200];
    snprintf(head, sizeof head, "%s%sCISB PORT %d SPEED %ld ", in_home ? zrpath_dir : "", in_home ? "\\" : "",
             settings.CM, static_cast<long>(port_speed));
    run.command = upper(head);
    run.args = {"PORT", std::to_string(settings.CM), "SPEED", std::to_string(static_cast<long>(port_speed))};
    run.use_work_dir = false;
    snprintf(ext_run_label, sizeof ext_run_label, "CIS\"B\" %s: ", direction);
    run_external_command(run);
}

void external_post_process(int mode)
{
    // rate_transfer reads the run's duration through log_transfer_time.
    static char time_taken[10];
    copy_bounded(time_taken, elapsed_text(ext_start_text), sizeof time_taken);
    log_transfer_time = time_taken;
    log_transfer_centis = 0;
    if (mode == 2) {
        FILE *f = text_open_retry(TWOWAY_FILE);
        if (f) {
            char first[82] = "";
            if (!fgets(first, sizeof first, f))
                first[0] = 0;
            fclose(f);
            first[strcspn(first, "\r\n")] = 0;
            dos_delete(TWOWAY_FILE);
            if (strlen(first) > 2)
                read_external_log(first + 2);
        }
    }
    std::vector<ListedFile> files;
    if (mode != 0)
        list_work_dir(files);
    else
        for (const std::string &one : split_names(ext_run_name))
            expand_pattern(one.c_str(), files, nullptr);
    long total = 0;
    for (const ListedFile &f : files)
        total += f.size;

    if (mode != 2) {
        long cps = 0;
        const int rating = rate_transfer(total, &cps);
        // A rating of 200 or more: the figures are not of a real transfer
        // (it failed at once); nothing is logged. Files that did arrive in
        // the work directory are still moved, so none is left behind.
        const bool log_it = rating < 200;
        if (!log_it && mode == 0)
            files.clear();
        if (run_result != 0)
            report_failure();
        if (log_it) {
            char msg[120];
            snprintf(msg, sizeof msg, "\n\n%s%ld cps.\n", ext_run_label, cps);
            if (run_result == 0)
                show(msg);
            if (!files.empty()) {
                char t[10];
                copy_bounded(t, time_taken, sizeof t);
                trim_leading_blanks(t);
                logf("  %s%d FILES  %ld BYTES  %s TIME  %ld CPS", ext_run_label, static_cast<int>(files.size()),
                     total, t, cps);
            }
        }
        for (const ListedFile &f : files) {
            const char *mark = "";
            if (mode == 1)
                call_bytes_received += f.size;
            else
                call_bytes_sent += f.size;
            if (mode == 1) {
                std::string dir;
                if (!host_dir(ext_run_dir, dir) || !(mark = place_received(f.name, dir)))
                    mark = "";
            }
            if (log_it)
                logf("    %-12s%9ld%s", f.name.c_str(), f.size, mark);
        }
    } else {
        if (run_result != 0)
            report_failure();
        std::string dir;
        if (host_dir(ext_run_dir, dir))
            for (const ListedFile &f : files) {
                call_bytes_received += f.size;
                place_received(f.name, dir);
            }
    }
    if (mode != 0) {
        dos_chdir("..");
        dos_rmdir(WORK_DIR);   // kept while a file could not be moved
    }
    // Nothing on screen asks for a key: the one that stops the alarm is
    // typed on as well.
    alarm_until_key_kept(0);
}

void read_external_log(const char *name)
{
    FILE *f = text_open_retry(name);
    if (!f)
        return;
    char label[40];
    copy_bounded(label, ext_run_label, sizeof label);
    const size_t len = strlen(label);
    if (len > 5)
        label[len - 5] = 0;
    logf("  %s LOG", label);
    int count = 0;
    long total = 0;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = 0;
        if (line[0] != ' ' || strlen(line) <= 45)
            continue;
        const long size = strtol(line + 12, nullptr, 10);
        if (size <= 0)
            continue;
        const char dir = line[11];
        const char *base = line;
        for (const char *p = line; *p; p++)
            if (*p == '\\' || *p == ':')
                base = p + 1;
        total += size;
        count++;
        if (dir == 'S')
            call_bytes_sent += size;
        logf("    %s %-12s%9ld", dir == 'R' ? "RX:" : dir == 'S' ? "TX:" : "??:", base, size);
    }
    fclose(f);
    long cps = 0;
    rate_transfer(total, &cps);
    char msg[120];
    snprintf(msg, sizeof msg, "\n\n%s: %d files, %ld cps.\n", label, count, cps);
    show(msg);
    char t[10];
    copy_bounded(t, elapsed_text(ext_start_text), sizeof t);
    trim_leading_blanks(t);
    logf("  %s: %d FILES  %ld BYTES  %s TIME  %ld CPS", label, count, total, t, cps);
}

int zmodem_autostart_check(const uint8_t history[16], int index)
{
    char buf[17];
    const int length = index < 0 ? 0 : index > 15 ? 15 : index;
    memcpy(buf, history, 16);
    buf[length] = 0;
    const char *from = length > 5 ? buf + 1 : buf;
    if (strcmp(from, "rz\r**") != 0)
        return 0;
    const int code = code_for_key('Z');
    if (code < 'A' || code > 'Z')
        return 0;
    char remembered[62];
    current_dir(remembered, sizeof remembered);
    if (settings.TP[0] && settings.TP[0] != ' ')
        set_directory(settings.TP);
    run_external_protocol("RX", "*.*", code);
    set_directory(remembered);
    return 1;
}

// ---- the default batch files ----

namespace {

struct BatchFile {
    const char *name;
    const char *body;
};

#define BATCH_HEAD                                                              \
    "#!/bin/sh\n"                                                               \
    "# Run by ZR Volta with the line on standard input and output; arguments:\n" \
    "# the COM port number, the port speed, then the file names (a send).\n"    \
    "# Received files go into the current directory. Edit freely: ZR Volta\n"   \
    "# writes this file only when it is missing.\n"

#define BATCH_NONE(what)                                                           \
    BATCH_HEAD "echo \"" what " has no program on this system: edit $0 to run one.\" >&2\n" \
               "exit 1\n"

constexpr BatchFile BATCH_FILES[] = {
    {"ZMRX.BAT", BATCH_HEAD "shift 2\nexec rz --binary --restricted\n"},
    {"ZMTX.BAT", BATCH_HEAD "shift 2\nexec sz --binary \"$@\"\n"},
    {"KRRX.BAT", BATCH_HEAD "shift 2\nexec kermit -Y -q -i -F 0 -r\n"},
    {"KRTX.BAT", BATCH_HEAD "shift 2\nexec kermit -Y -q -i -F 0 -s \"$@\"\n"},
    {"YGRX.BAT", BATCH_HEAD "# lrzsz has no Ymodem-G receiver: this receives Ymodem batch, which a\n"
                            "# sender offering Ymodem-G falls back to.\n"
                            "shift 2\nexec rz --ymodem --binary --restricted\n"},
    {"YGTX.BAT", BATCH_HEAD "# lrzsz's Ymodem sender; it streams when the receiver asks for 'G'.\n"
                            "shift 2\nexec sz --ymodem --binary \"$@\"\n"},
    {"JMRX.BAT", BATCH_NONE("Jmodem")},
    {"JMTX.BAT", BATCH_NONE("Jmodem")},
    {"BIRX.BAT", BATCH_NONE("BiModem")},
    {"BITX.BAT", BATCH_NONE("BiModem")},
};

}  // namespace

void external_install_batch_files()
{
    for (const BatchFile &b : BATCH_FILES) {
        char dos[128];
        home_path(dos, b.name);
        char host[4096];
        if (dos_host_path(dos, host, sizeof host) != 0 || access(host, F_OK) == 0)
            continue;
        if (file_replace(dos, b.body, static_cast<unsigned>(strlen(b.body))) == 0 &&
            dos_host_path(dos, host, sizeof host) == 0)
            chmod(host, 0755);
    }
}
