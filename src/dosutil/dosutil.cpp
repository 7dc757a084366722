// Child programs: the shell, one command, programs with their arguments,
// and the door hand-over.
#include "dosutil/dosutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/common.h"
#include "config/doordata.h"
#include "config/macros.h"
#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "modem/calllog.h"
#include "modem/dialer.h"
#include "modem/modem.h"
#include "platform/platform.h"
#include "phonedir/phonedir.h"
#include "platform/relay.h"
#include "screen/capture.h"
#include "screen/keyboard.h"
#include "screen/status.h"
#include "screen/terminal.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "transfer/external.h"
#include "transfer/transfer.h"

char spawn_args[10][85];
bool child_stopped_by_key = false;
void (*child_release_hook)() = nullptr;
void (*child_reclaim_hook)() = nullptr;

namespace {

constexpr int COM_VECTOR_A = 0x0C;   // COM1/COM3
constexpr int COM_VECTOR_B = 0x0B;   // COM2/COM4
constexpr int COMMAND_MAX = 123;     // what fits the command processor's tail

// What release_for_child keeps for reclaim_after_child.
struct ChildSave {
    int32_t connect_speed = 0;
    bool strip_8th = false;
    bool call_in_progress = false;
    bool phone_dir_open = false;
    IsrFn vec_a = nullptr, vec_b = nullptr;
} saved;

void current_dir(char *out, int size)
{
    const int drive = dos_get_drive();
    char cwd[80];
    if (dos_getcwd(drive, cwd, sizeof cwd) != 0)
        strcpy(cwd, "\\");
    snprintf(out, size, "%c:%s", 'A' + drive - 1, cwd);
}

// The message of a child that could not be started, by the DOS error.
void start_failure_message(int err)
{
    if (err == DOSERR_FILE_NOT_FOUND || err == DOSERR_PATH_NOT_FOUND)
        error_cannot_do("locate requested file");
    else if (err == DOSERR_NOT_ENOUGH_MEMORY)
        error_message("Not enough memory");
    else
        error_message("Unknown SHELL error");
    sleep_seconds(3);
}

// The frame every child runs in: the line and the screen given back, a
// full-screen window for the child's time, everything taken back after.
template <typename Run>
int run_child(Run run)
{
    char dir[80];
    current_dir(dir, sizeof dir);
    release_for_child();
    win_open(1, 1, 80, 24, "");
    set_colors(settings.TF, settings.TB);
    con_clrscr();

    const int result = run();
    const int err = dos_errno();

    reclaim_after_child();
    set_directory(dir);
    con_clrscr();
    status_line_draw();
    set_colors(settings.FG, settings.BG);
    con_gotoxy(1, 1);
    if (result == -1)
        start_failure_message(err);
    win_close();
    status_force_redraw();
    return result;
}

// Keys that end a child holding the line: Esc and Ctrl-X, as they stop a
// transfer of our own. Other keys meant nothing to it and are dropped.
constexpr uint8_t CHILD_STOP_KEYS[] = {0x1B, 0x18};

bool line_child_stop()
{
    while (kbd_bios_peek()) {
        const uint8_t ascii = uint8_t(kbd_bios_read() & 0xFF);
        for (uint8_t k : CHILD_STOP_KEYS)
            if (ascii == k) {
                child_stopped_by_key = true;
                return true;
            }
    }
    return false;
}

// Runs argv with the port's line on the child's standard input and output.
int exec_with_line(const char *program, char *const argv[])
{
    const int fd = relay_begin(settings.CM);
    if (fd < 0) {
        dos_set_errno(DOSERR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    proc_child_stdio(fd);
    const int r = proc_exec_wait_until(program, argv, line_child_stop);
    const int err = dos_errno();
    proc_child_stdio(-1);
    relay_end(settings.CM);
    dos_set_errno(err);
    return r;
}

int run_spawn_args()
{
    std::vector<char *> argv;
    for (auto &field : spawn_args) {
        if (!field[0])
            break;
        argv.push_back(field);
    }
    if (argv.empty()) {
        dos_set_errno(DOSERR_FILE_NOT_FOUND);
        return -1;
    }
    argv.push_back(nullptr);
    return proc_exec_wait(argv[0], argv.data());
}

}  // namespace

void release_for_child()
{
    saved.connect_speed = connect_speed;
    saved.strip_8th = settings.strip_8th;
    saved.call_in_progress = call_in_progress;
    com_close();
    saved.vec_a = vec_get_isr(COM_VECTOR_A);
    saved.vec_b = vec_get_isr(COM_VECTOR_B);
    calllog_close();
    saved.phone_dir_open = phone_dir_is_open;
    if (phone_dir_is_open)
        phone_dir_close();
    if (child_release_hook)
        child_release_hook();
    win_close_all();
    // The child gets the far heap the list held; the caller builds it again
    // when it needs it (external_post_process does).
    transmit_list_free();
    free_buffers();
}

void reclaim_after_child()
{
    vec_set_isr(COM_VECTOR_A, saved.vec_a);
    vec_set_isr(COM_VECTOR_B, saved.vec_b);
    allocate_buffers();   // 50 KB or "Out of memory!"
    load_macros();
    if (child_reclaim_hook)
        child_reclaim_hook();
    if (saved.phone_dir_open && phone_dir_open_plain())
        dos_seek(phone_dir_handle, phone_page_offset(screen_page), 0);
    com_close();
    com_open();
    blanker_activity = 1;
    settings.strip_8th = saved.strip_8th;
    connect_speed = saved.connect_speed;
}

int spawn_command(const char *command)
{
    if (!command)
        command = "";
    return run_child([command]() {
        if (strcmp(command, ".spawn") == 0)
            return run_spawn_args();
        if (strlen(command) > COMMAND_MAX) {
            dos_set_errno(DOSERR_NOT_ENOUGH_MEMORY);
            return -1;
        }
        return proc_shell(command[0] ? command : nullptr);
    });
}

int spawn_program(const char *program, const char *const argv[], bool with_line)
{
    child_stopped_by_key = false;
    char *const *args = const_cast<char *const *>(argv);
    return run_child([program, args, with_line]() {
        return with_line ? exec_with_line(program, args) : proc_exec_wait(program, args);
    });
}

void dos_shell() { spawn_command(""); }

void execute_dos_command()
{
    if (!win_open(1, 8, 80, 12, "Execute DOS Command"))
        return;
    char dir[80];
    current_dir(dir, sizeof dir);
    con_cprintf("%s>", dir);
    char text[78];
    const int esc = input_new(text, 77, 0);
    win_close();
    if (!esc && text[0])
        spawn_command(text);
}

// ---- the door hand-over ----

namespace {

// Line 13: the directory that was current before the transfer command
// moved to its directory, for the external hand-over; else the current one.
void door_return_directory(int kind, char *out, int size)
{
    if (kind == 4 && working_dir[0])
        copy_bounded(out, working_dir, size);
    else
        current_dir(out, size);
}

// What this terminal knows of the values ZRDOOR.DAT carries; the fields
// only carried through keep what the last door handed back.
void door_data_collect(int kind, const char *child)
{
    DoorData &d = door_data;
    copy_bounded(d.command, child, sizeof d.command);
    str_upper(d.command);
    copy_bounded(d.upsince, door_upsince_text, sizeof d.upsince);
    copy_bounded(d.dest_copy, door_dest_copy, sizeof d.dest_copy);
    copy_bounded(d.connect_time, connect_time[0] ? connect_time : "00:00.00", sizeof d.connect_time);
    d.n1 = door_upsince_n1;
    d.n2 = door_upsince_n2;
    d.capture_count = capture_kb();
    copy_bounded(d.text12, door_text12, sizeof d.text12);
    door_return_directory(kind, d.return_dir, sizeof d.return_dir);
    copy_bounded(d.startup_dir, startup_dir, sizeof d.startup_dir);
    copy_bounded(d.dial, current_call.dial_string, sizeof d.dial);
    copy_bounded(d.dest, current_call.destination, sizeof d.dest);
    copy_bounded(d.last_call, current_call.last_called, sizeof d.last_call);
    copy_bounded(d.script, current_call.script_name, sizeof d.script);
    copy_bounded(d.password, current_call.password, sizeof d.password);
    d.method = current_call.transfer_method >= 32 ? char(current_call.transfer_method - 32) : 0;
    copy_bounded(d.ext_dir, ext_run_dir, sizeof d.ext_dir);
    copy_bounded(d.xfer_name, ext_run_name, sizeof d.xfer_name);
    copy_bounded(d.run_label, ext_run_label, sizeof d.run_label);
    copy_bounded(d.xfer_start, ext_start_text, sizeof d.xfer_start);
    d.entry = call_entry;
    d.page = call_page;
    d.sent = call_bytes_sent;
    d.received = call_bytes_received;
    d.call_in_progress = call_in_progress ? 1 : 0;
    d.beeps_off = quiet_mode ? 1 : 0;
    d.strip_8th = settings.strip_8th ? 1 : 0;
    d.v_overlay_disabled = door_v_overlay;
    d.v_d = door_v_d;
    d.v_l = door_v_l;
    d.v_s = door_v_s;
    d.v_minus = door_v_minus;
    d.option_s = door_option_s;
    d.option_m = door_option_m;
    d.option_m2 = door_option_m2;
    d.alarm_hz = alarm_base_hz;
    d.option_t = door_option_t;
}

// The platform's choices travel in the environment, so that the terminal
// the door program starts again drives the same lines and drives.
void export_platform_options()
{
    for (int i = 0; i < 4; i++) {
        if (!plat_options.com[i].empty()) {
            const std::string v = "ZR_COM" + std::to_string(i + 1) + "=" + plat_options.com[i];
            env_put(v.c_str());
        }
    }
    for (int i = 0; i < 26; i++) {
        if (!plat_options.drive[i].empty()) {
            const std::string v = std::string("ZR_DRIVE_") + char('A' + i) + "=" + plat_options.drive[i];
            env_put(v.c_str());
        }
    }
    if (plat_options.display >= 0)
        env_put(plat_options.display == DISPLAY_TTY ? "ZR_DISPLAY=tty" : "ZR_DISPLAY=none");
    if (!plat_options.printer.empty())
        env_put(("ZR_PRINTER=" + plat_options.printer).c_str());
    if (plat_options.heap_kb > 0)
        env_put(("ZR_HEAP_KB=" + std::to_string(plat_options.heap_kb)).c_str());
}

constexpr char DOOR_BUILT_NAME[] = "zrdoor";

// Copies from to to through a sibling temporary, so that a copy cut short
// never sits under the door program's name. 0 or -1.
int copy_executable(const char *from, const char *to)
{
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    const std::string tmp = std::string(to) + ".$$$";
    const int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (out < 0) {
        close(in);
        return -1;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = write(out, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                ok = false;
            else
                done += w;
        }
        if (!ok)
            break;
    }
    close(in);
    ok = ok && fsync(out) == 0;
    ok = close(out) == 0 && ok;
    ok = ok && rename(tmp.c_str(), to) == 0;
    if (!ok)
        unlink(tmp.c_str());
    return ok ? 0 : -1;
}

void show_on_terminal(const char *text)
{
    for (const char *p = text; *p; p++)
        term_put(static_cast<uint8_t>(*p));
}

}  // namespace

int door_program_ready(const char *door_host, const char *beside_dir)
{
    if (access(door_host, X_OK) == 0)
        return 0;
    if (access(door_host, F_OK) == 0)
        return -1;   // the user's own, not runnable: not replaced behind their back
    const std::string built = std::string(beside_dir) + "/" + DOOR_BUILT_NAME;
    if (access(built.c_str(), X_OK) != 0)
        return -1;
    return copy_executable(built.c_str(), door_host);
}

void door_call(int kind, const char *command)
{
    release_for_child();
    char door[128];
    home_path(door, "DOOR.EXE");
    char child[81] = "";
    bool tried = false;
    bool asked = true;

    if (kind == 0) {
        win_open(1, 8, 80, 12, "Exec Port");
        con_cputs(" Enter name of child: ");
        asked = !input_new(child, 50, 0);
        win_close();
    } else {
        copy_bounded(child, command ? command : "", sizeof child);
    }

    if (asked) {
        door_data_collect(kind, child);
        char path[128];
        home_path(path, "ZRDOOR.DAT");
        if (door_data_write(path) == 0) {
            char self[4096];
            copy_bounded(self, proc_self_exe(), sizeof self);
            char com[8], speed[24], parity[8], data[8], stop[8], state[8], line[24];
            snprintf(com, sizeof com, "%d", settings.CM);
            snprintf(speed, sizeof speed, "%lu", static_cast<unsigned long>(port.baud));
            snprintf(parity, sizeof parity, "%d", port.parity);
            snprintf(data, sizeof data, "%d", port.data_bits);
            snprintf(stop, sizeof stop, "%d", port.stop_bits);
            snprintf(state, sizeof state, "o%c%c%c%c%c", 'A' + (cable_mode ? 1 : 0), 'A' + (log_printer ? 1 : 0),
                     'A' + kind, 'A' + capture_state, 'A');
            snprintf(line, sizeof line, "%ld", static_cast<long>(connect_speed));
            char d[] = "d", exl[] = "-exl";
            char *argv[] = {door, d, exl, self, com, speed, parity, data, stop, state, line, nullptr};
            // The child as typed: the file keeps the upper-cased copy, but
            // Linux names are case-sensitive.
            setenv("ZR_DOOR_CHILD", child, 1);
            const std::string &line_desc = plat_options.com[settings.CM >= 1 && settings.CM <= 4 ? settings.CM - 1 : 0];
            if (!line_desc.empty() && line_desc[0] == '/')
                setenv("ZR_DOOR_LINE", line_desc.c_str(), 1);
            export_platform_options();
            char host[4096], beside[4096];
            copy_bounded(beside, self, sizeof beside);
            if (char *slash = strrchr(beside, '/'))
                *slash = 0;
            const bool found = dos_host_path(door, host, sizeof host) == 0 && door_program_ready(host, beside) == 0;
            // What capture holds in memory would go with this process.
            if (found && capture_state != CAPTURE_OFF)
                capture_spill(CAPTURE_SPILL_ALL);
            // The call goes with the door and comes back: the connection is
            // kept open across the exec for the door and the terminal after it.
            const bool held = found && line_hold_for_exec(settings.CM) == 0;
            if (found)
                proc_exec_replace(host, argv);   // returns only when it failed
            if (held)
                line_hold_cancel(settings.CM);
            unsetenv("ZR_DOOR_CHILD");
            unsetenv("ZR_DOOR_LINE");
            tried = true;
        }
    }

    status_line_draw();
    reclaim_after_child();
    status_force_redraw();
    if (tried) {
        char msg[300];
        snprintf(msg, sizeof msg, "\r\nCannot find: %s\r\n", door);
        show_on_terminal(msg);
        snprintf(msg, sizeof msg, "(the door program: put one there, or the %s built with this terminal beside it)\r\n",
                 DOOR_BUILT_NAME);
        show_on_terminal(msg);
    }
}
