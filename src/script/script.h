// Script language: a script is a text file (".SCR" unless named otherwise)
// run line by line, one command per line with blank-, tab- or
// comma-separated arguments. Scripts start from Alt-3, from the command
// line, after a directory entry's CONNECT, and from CALL and CHAIN inside
// a script. The interpreter is modal: while a script runs the main loop
// does not, except inside ONLINE and FUNCTION, which hand the terminal
// back to the user.
//
// Each line is read (at most SCRIPT_LINE_MAX characters; the rest of a
// longer line is dropped, never read as a further line), skipped when it
// is a comment (';' in the first column) or a label (':' in the first
// column), expanded (%0-%29, %BAUD, %TIME, ... and %%), split into at most
// 20 tokens, filtered by an open CASE block and executed. State is global
// and shared by nested scripts: the 30 variables, the six WHEN slots, the
// trace and screen switches.
//
// Text from the remote is data only. GETLN marks its variable as remote
// text; such text, when expanded into a line, is never scanned for further
// references, its quotes, blanks and commas never split tokens, and a
// token that holds any of it cannot be a command, a program to run or a
// file or directory name (the command refuses with a message). A variable
// computed from remote text is remote text too.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int SCRIPT_VARS = 30;
constexpr int SCRIPT_VAR_MAX = 83;       // characters a variable holds
constexpr int SCRIPT_TOKENS = 20;
constexpr int SCRIPT_TOKEN_MAX = 83;     // characters a token holds
constexpr int SCRIPT_LINE_MAX = 379;     // characters a line holds
constexpr int SCRIPT_NAME_MAX = 81;
constexpr int SCRIPT_EXPAND_LIMIT = 256; // a reference is left when the line would reach this
constexpr int WHEN_SLOTS = 6;
constexpr int WHEN_TEXT_MAX = 31;
constexpr int CASE_SUBJECT_MAX = 127;
constexpr int GOTO_TARGET_MAX = 30;
constexpr int SCRIPT_PASS_STOP = 32001;  // pass count set by a control key: stops CYCLE and GETLN

struct ScriptVar {
    char text[SCRIPT_VAR_MAX + 1];
    bool remote;                         // holds text that came from the remote
};

// The current line's tokens; token 0 is the command.
struct ScriptTokens {
    char t[SCRIPT_TOKENS][SCRIPT_TOKEN_MAX + 1];
    bool remote[SCRIPT_TOKENS];
};

// A line being expanded: its text and, per character, whether it came from
// the remote.
struct ScriptLine {
    char text[SCRIPT_LINE_MAX + 1];
    bool remote[SCRIPT_LINE_MAX + 1];
};

struct WhenSlot {
    char pattern[WHEN_TEXT_MAX + 1];
    int count;                           // characters of the pattern
    char reply[WHEN_TEXT_MAX + 1];       // empty: a free slot
};

struct CaseState {
    bool open, active, taken;
    char subject[CASE_SUBJECT_MAX + 1];
    bool subject_remote;
};

// One running script (kept by run_script).
struct ScriptRun {
    char name[SCRIPT_NAME_MAX + 1];
    FILE *file;
    int pass_count;                      // CYCLE's count; 32001 after a control key
    char chain[SCRIPT_NAME_MAX + 1];     // set by CHAIN
};

// One pass over a script file (kept by interpret_pass).
struct ScriptPass {
    ScriptRun *run;
    ScriptLine line;
    ScriptTokens tok;
    int line_counter;
    CaseState cs;
    char target[GOTO_TARGET_MAX + 1];
    bool searching;                      // a GOTO looks for its label
    bool label_passed;                   // a label line was read since the last rewind
};

// Interpreter state.
extern int script_depth;                 // scripts running; 0 when none runs
extern int script_cancel;                // Esc: every running pass stops at its next line
extern bool script_trace;                // ECHO ON: lines are shown, the end is reported
extern bool script_screen;               // received characters are shown while a script waits
extern int script_fail;                  // FAIL: 0 success, 1 failure of the last command that tells
extern bool script_restart;              // CYCLE: run the current script again
extern bool script_online;               // ONLINE or FUNCTION gave the terminal to the user
extern bool script_unending_alarm;
extern ScriptVar script_vars[SCRIPT_VARS];
extern WhenSlot when_slots[WHEN_SLOTS];
extern int when_rotation;

// Entry points.
// Start-up and the command line: run a script by name.
int script_start(const char *name);
// Alt-3: the dialled entry's script when one is due, else ask for a name.
void execute_script_command();
// Find, run and end one script with its repetitions and chained scripts.
void run_script(const char *name);
// Interpret the open file from its position to the end, a command that
// ends the pass, a cancel or an error.
void interpret_pass(ScriptRun *run);

// Lines, tokens and values (script_line.cpp; no device is touched except
// through the built-in values).
// Read one line (without its end) into out; the rest of a line longer than
// max is dropped and a NUL byte ends the line's text. 0 at end of file.
int script_read_line(FILE *f, char *out, int max);
// Expand % references in place.
void substitute_line(ScriptLine *line);
void tokenize_line(const ScriptLine *line, ScriptTokens *tok);
// The value of a built-in name ("BAUD", "TIME", ...) of len characters at
// name; false when the text is no built-in name.
bool script_builtin(const char *name, int *len, char *out, int size);
// A number in an argument: leading blanks, a sign, digits; 16-bit.
int16_t script_number(const char *text);
int on_off_argument(int current, const char *text);
// Store a result in variable n: quoted unless empty or already quoted, cut
// to SCRIPT_VAR_MAX characters.
void script_var_set(int n, const char *text, bool remote);
// The variable command of token 0 "Vn" with the operation in tokens 1-4.
void script_var_command(const ScriptTokens *tok);

enum CaseResult { CASE_EXECUTE, CASE_CONSUMED, CASE_SKIP };
// The CASE filter for one line (token 0 already upper-cased).
CaseResult case_filter(CaseState *cs, const ScriptTokens *tok);
void case_open(CaseState *cs, const ScriptTokens *tok);
// A file of that name exists (normal, read-only, hidden or system).
extern int (*case_file_exists)(const char *name);

// Commands (script_cmds.cpp).
enum CommandResult { CMD_CONTINUE, CMD_END_PASS };
CommandResult execute_command(ScriptPass *pass);
// Read up to an END line (or the end of the file); clears the destination.
void skip_to_end(FILE *f);
// One look at the keyboard: 1 for Esc; a control key below Esc sets the
// pass count to SCRIPT_PASS_STOP; other keys are consumed and ignored.
int check_script_key(int *pass_count);
void trace_line(const char *line);
// The command table's words, for the fuzz target and the tests.
int script_command_known(const char *token0);
