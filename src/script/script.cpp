// The interpreter: finding a script, nesting, repetition and chaining, the
// pass over a file with its comments, labels and jumps, cancelling, and
// the Alt-3 command.
//
// A script that runs out of file handles or memory raises the scripts'
// stop request (the exit flag) so that every running script ends; the
// outermost script then takes the request back, so the program and its
// call go on. Only EXIT ends the program.
#include <cstring>

#include "common/common.h"
#include "config/settings.h"
#include "core/core.h"
#include "platform/conio.h"
#include "platform/dosfs.h"
#include "screen/keyboard.h"
#include "screen/status.h"
#include "screen/window.h"
#include "modem/dialer.h"
#include "script/script.h"

// Carries a script from its name to its end. run_script keeps one ScriptRun and hands it to
// run_one, which opens the file and repeats interpret_pass on it while CYCLE asks for that; a name
// left by CHAIN sends run_script round again. Each pass reads, expands, splits and filters a line
// before execute_command gets it. A CALL comes back into run_script, so script_depth tells the
// outermost run, which resets the shared switches and slots at its start and clears the variables
// and windows at its end.
int script_depth = 0;
int script_cancel = 0;
bool script_trace = false;
bool script_screen = true;
int script_fail = 0;
bool script_restart = false;
bool script_online = false;
bool script_unending_alarm = false;
WhenSlot when_slots[WHEN_SLOTS];
int when_rotation = 0;

namespace {

constexpr int STATUS_LINES = 200;     // lines between forced status-line redraws
constexpr int HANDLES_NEEDED = 3;
constexpr int MEMORY_NEEDED_KB = 15;
constexpr int MEMORY_REQUIRED_KB = 20;
constexpr int PROMPT_NAME_MAX = 40;

// Tells a stop for lack of resources from the EXIT command: run_script lowers exit_flag again when
// this is set.
bool stopped_for_resources = false;

int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

void copy_cut(char *dst, const char *src, size_t max)
{
    size_t n = strlen(src);
    if (n > max)
        n = max;
    memcpy(dst, src, n);
    dst[n] = 0;
}

bool has_separator(const char *name) { return strchr(name, '\\') || strchr(name, '/'); }

// A name in the script directory; without one (SP empty), the current
// directory, not the drive's root.
void in_script_dir(char *out, size_t size, const char *name, const char *ext)
{
    if (settings.SP[0])
        snprintf(out, size, "%s\\%s%s", settings.SP, name, ext);
    else
        snprintf(out, size, "%s%s", name, ext);
}

// The path run_script opens for a name.
void script_path(char *out, size_t size, const char *name)
{
    // A dot anywhere in the name keeps .SCR from being added. With SP as C:\SCR, LOGIN becomes
    // C:\SCR\LOGIN.SCR, while B:LOGIN becomes B:LOGIN.SCR and stays out of the script directory.
    const char *ext = strchr(name, '.') ? "" : ".SCR";
    if (has_separator(name) || (name[0] && strchr(name + 1, ':')))
        snprintf(out, size, "%s%s", name, ext);
    else
        in_script_dir(out, size, name, ext);
}

// The dialled entry's script, when the dialer asked for one.
const char *due_script_name() { return current_call.script_name; }

void clear_when_slots()
{
    for (WhenSlot &w : when_slots)
        w = WhenSlot{};
    when_rotation = 0;
}

// Steps of run_script for one name: the resource check, the outermost
// settings, locating the file, the passes. false when the scripts must stop.
bool run_one(ScriptRun *run)
{
    if (free_handle_count() < HANDLES_NEEDED || mem_free_kb() < MEMORY_NEEDED_KB) {
        con_cputs(free_handle_count() < HANDLES_NEEDED ? "\nNot enough File Handles" : "\nNot enough memory");
        con_cputs(" left to execute another script.\n\n");
        alarm_repeat(0);
        // Raising exit_flag alone would look like the user leaving ONLINE; with script_online
        // false, cmd_online leaves the request standing.
        script_online = false;
        exit_flag = 1;
        stopped_for_resources = true;
        return false;
    }
    // Tested before the count goes up, so a CALLed script keeps its caller's trace, screen and
    // WHEN settings. A script CHAINed from the outermost one passes here at depth 0 again and
    // starts with them reset, though the variables live on.
    if (script_depth == 0) {
        script_trace = false;
        script_screen = true;
        clear_when_slots();
        status_force_redraw();   // "SCR" on the status line
    }
    script_depth++;
    str_upper(run->name);

    for (;;) {
        char path[200];
        script_path(path, sizeof path, run->name);
        FILE *f = text_open_retry(path);
        if (f) {
            // Set once per opened script and not per pass, because CYCLE compares this count with
            // its limit.
            run->pass_count = 0;
            do {
                script_restart = false;
                // Taken before the pass and put back before the next, so an ECHO met on the way
                // does not carry over to the repeated start.
                const bool trace = script_trace;
                run->file = f;
                interpret_pass(run);
                if (script_cancel) {
                    script_restart = false;
                    con_cprintf("\n\n%s script canceled.\n\n", run->name);
                } else if (script_restart) {
                    fclose(f);
                    f = text_open_retry(path);
                    script_trace = trace;
                    if (!f) {
                        error_access(path);
                        script_restart = false;
                    }
                }
            } while (script_restart);
            if (f)
                fclose(f);
            run->file = nullptr;
            if (script_trace)
                con_cprintf("\n%s finished.\n\n", run->name);
            break;
        }
        con_cprintf("\n\nCannot locate %s.  Continue? ", run->name);
        if (wait_yes_no() != 'Y') {
            con_cputs("\nScript processing terminated.\n");
            break;
        }
        con_cputs("\nEnter the script name: ");
        // The missing name may have up to 81 characters; it is cut to the prompt's 40 because the
        // same buffer goes to the input call.
        run->name[PROMPT_NAME_MAX] = 0;
        input_after_prompt(run->name, PROMPT_NAME_MAX, 0);
        str_upper(run->name);
    }
    script_depth--;
    return true;
}

// Compares without regard to case, after dropping blanks and tabs at the label's end: the line
// ":Login  " answers GOTO LOGIN. The lengths must agree, as both terminators have to meet.
bool label_matches(const char *label, const char *target)
{
    char t[SCRIPT_LINE_MAX + 1];
    copy_cut(t, label, SCRIPT_LINE_MAX);
    size_t n = strlen(t);
    while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\t'))
        t[--n] = 0;
    for (size_t i = 0;; i++) {
        if (upper(static_cast<unsigned char>(t[i])) != upper(static_cast<unsigned char>(target[i])))
            return false;
        if (!t[i])
            return true;
    }
}

} // namespace

int script_start(const char *name)
{
    run_script(name);
    return 0;
}

void run_script(const char *name)
{
    mem_require_kb(MEMORY_REQUIRED_KB);
    ScriptRun run{};
    // The run needs its own copy: name may point into current_call, whose script_name a DIAL
    // within the script clears.
    copy_cut(run.name, name, SCRIPT_NAME_MAX);
    for (;;) {
        if (!exit_flag)
            run_one(&run);
        if (!run.chain[0])
            break;
        memcpy(run.name, run.chain, sizeof run.name);
        run.chain[0] = 0;
    }
    if (script_depth == 0) {
        status_force_redraw();
        win_close_all();
        // Left until the outermost run ends, since called and chained scripts pass values to each
        // other through these variables.
        for (ScriptVar &v : script_vars)
            v = ScriptVar{};
        if (stopped_for_resources) {
            stopped_for_resources = false;
            exit_flag = 0;
        }
    }
}

void interpret_pass(ScriptRun *run)
{
    ScriptPass pass{};
    pass.run = run;
    // A cancel from an earlier run must not stop this one. A cancel inside a CALLed script is
    // still up when its caller reads on, so the caller stops too.
    script_cancel = 0;
    for (;;) {
        // A script at work is no idle program: the key check must not sleep.
        idle_note_busy();
        if (check_script_key(&run->pass_count))
            script_cancel = 1;
        if (script_cancel)
            return;
        ScriptLine &line = pass.line;
        if (!script_read_line(run->file, line.text, SCRIPT_LINE_MAX))
            return;
        if (++pass.line_counter >= STATUS_LINES) {
            pass.line_counter = 0;
            status_force_redraw();
            idle_tick(1);
        }
        if (line.text[0] == ';')
            continue;
        if (line.text[0] == ':') {
            // Noted for every label, sought or not: cmd_goto rewinds the file when one was passed
            // and otherwise searches ahead.
            pass.label_passed = true;
            if (pass.searching && label_matches(line.text + 1, pass.target))
                pass.searching = false;
            continue;
        }
        // While a label is sought, lines are dropped unexpanded. If it is missing, the read runs
        // to the end of the file and the pass ends there without a message.
        if (pass.searching)
            continue;
        // The reader fills in the text alone; marks left from the line before would make the
        // script's own words count as remote.
        memset(line.remote, 0, sizeof line.remote);
        substitute_line(&line);
        tokenize_line(&line, &pass.tok);
        char *t0 = pass.tok.t[0];
        if (!t0[0] || t0[0] == ' ')
            continue;
        str_upper(t0);
        const CaseResult c = case_filter(&pass.cs, &pass.tok);
        if (c == CASE_SKIP)
            continue;
        trace_line(line.text);
        if (c == CASE_CONSUMED)
            continue;
        if (execute_command(&pass) == CMD_END_PASS)
            return;
    }
}

int check_script_key(int *pass_count)
{
    char key[4];
    kbd_poll(key);
    if (key[0] && !key[1]) {
        const int c = static_cast<unsigned char>(key[0]);
        if (c == 0x1B)
            return 1;
        if (c < 0x1B)
            *pass_count = SCRIPT_PASS_STOP;
    }
    return 0;
}

void trace_line(const char *line)
{
    if (script_trace)
        con_cprintf("\n{ %s }\n", line);
}

// Lets a failed DIAL, DDIAL or AUTOBAUD jump over its block: reading resumes on the line after
// END. END must stand alone on its line; case does not matter.
void skip_to_end(FILE *f)
{
    char line[SCRIPT_LINE_MAX + 1];
    while (script_read_line(f, line, SCRIPT_LINE_MAX)) {
        trim_blanks(line);
        size_t n = strlen(line);
        while (n > 0 && line[n - 1] == '\t')
            line[--n] = 0;
        if (n == 3 && upper(line[0]) == 'E' && upper(line[1]) == 'N' && upper(line[2]) == 'D')
            break;
    }
    current_call.destination[0] = 0;
}

void execute_script_command()
{
    if (after_dial_script) {
        after_dial_script = false;
        win_close_all();
        const char *due = due_script_name();
        if (due[0])
            run_script(due);
        return;
    }
    if (!win_open(33, 4, 77, 10, "Execute Script"))
        return;
    char name[PROMPT_NAME_MAX + 6];
    for (;;) {
        con_gotoxy(1, 3);
        con_clreol();
        con_cputs(" Enter Filename: ");
        name[0] = 0;
        if (input_new(name, PROMPT_NAME_MAX, 0) || !name[0]) {
            win_close();
            return;
        }
        // The 6 extra bytes of name leave room for this: 40 characters, 4 for .SCR and the
        // terminator make 45.
        if (!strchr(name, '.'))
            strcat(name, ".SCR");
        char path[160];
        if (has_separator(name) || strchr(name, ':'))
            copy_cut(path, name, sizeof path - 1);
        else
            in_script_dir(path, sizeof path, name, "");
        // Opened just to learn whether the file exists, so a typing error brings the prompt back;
        // run_script opens it again itself.
        const int h = dos_open(path, share_flags(DOS_READ));
        if (h >= 0) {
            dos_close(h);
            break;
        }
        con_clrscr();
        error_access(path);
    }
    win_close();
    win_close_all();
    run_script(name);
}
