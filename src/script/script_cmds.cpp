// The script commands: one table in the order they are tried, one switch
// that carries them out. Commands compare token 0 exactly except SEND and
// WRITE (any word that begins with them), the drive letters (by form), the
// variable commands (any word beginning with 'V') and the external
// protocols' names.
//
// The waits (WAIT, GETLN, AWAIT, AUTOBAUD, TWAIT) poll the port and the
// keyboard, whose idle tick sleeps until a received byte, a key or its
// bound; silent seconds are measured on the clock, not counted in polls.
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "config/macros.h"
#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "dosutil/dosutil.h"
#include "modem/calllog.h"
#include "modem/modem.h"
#include "phonedir/phonedir.h"
#include "platform/conio.h"
#include "platform/dosfs.h"
#include "screen/capture.h"
#include "screen/keyboard.h"
#include "screen/status.h"
#include "screen/terminal.h"
#include "screen/window.h"
#include "modem/dialer.h"
#include "script/script.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "transfer/external.h"
#include "transfer/transfer.h"

namespace {

// Carries out one expanded and split script line. execute_command takes token 0 through COMMANDS
// until a row matches, and run_command does the work, in place or in a cmd_ function. The result
// goes back to interpret_pass: CMD_CONTINUE reads the next line, CMD_END_PASS leaves the file.
// What a command wants beyond that it puts into shared state: script_cancel, script_restart,
// exit_flag, a chain name or the GOTO target. Names of files and programs go through refuse_remote
// before use, and script_fail keeps the outcome of waits, transfers and spawned programs for the
// script.
enum Cmd {
    C_SET, C_ONLINE, C_EXIT, C_ECHO, C_CAPTURE, C_CD, C_DRIVE, C_DUPLEX, C_QUIET, C_PRINT,
    C_HANGUP, C_BREAK, C_WAIT, C_SEND, C_DIAL, C_DDIAL, C_NAME, C_AUTOBAUD, C_FLUSH, C_TWAIT,
    C_AWAIT, C_WRITE, C_CLEAR, C_GOTOXY, C_SETCOLOR, C_MKWIN, C_RMWIN, C_BEEP, C_EMULATE, C_SPLIT,
    C_WHEN, C_SCREEN, C_CALL, C_CHAIN, C_END, C_CYCLE, C_READLN, C_GETLN, C_VAR, C_CASE,
    C_EXCH, C_FUNCTION, C_SHELL, C_SPAWN, C_ASCII, C_XMIT, C_RECV, C_WXMODEM, C_YMODEM, C_TELINK,
    C_1KTELINK, C_BATCH_YMODEM, C_SEALINK, C_MEGALINK, C_SWAP, C_QUIT, C_ALARM, C_LOG, C_EXTERNAL, C_GOTO,
};

enum Match { M_EXACT, M_PREFIX, M_DRIVE, M_VAR, M_EXTERNAL };

// The place of a row matters, since the first match wins. CD has two letters and would pass the
// drive test, so its row stands before the drive row; names from the external protocol settings
// are tried late, so they cannot take over a word listed above them.
struct CommandRow {
    const char *word;
    Match match;
    Cmd cmd;
};

// In the order they are tried; the transfer options are reset before the
// first transfer command is tried.
constexpr CommandRow COMMANDS[] = {
    {"SET", M_EXACT, C_SET},           {"ONLINE", M_EXACT, C_ONLINE},     {"EXIT", M_EXACT, C_EXIT},
    {"ECHO", M_EXACT, C_ECHO},         {"CAPTURE", M_EXACT, C_CAPTURE},   {"CD", M_EXACT, C_CD},
    {"", M_DRIVE, C_DRIVE},            {"DUPLEX", M_EXACT, C_DUPLEX},     {"QUIET", M_EXACT, C_QUIET},
    {"PRINT", M_EXACT, C_PRINT},       {"HANG-UP", M_EXACT, C_HANGUP},    {"BREAK", M_EXACT, C_BREAK},
    {"WAIT", M_EXACT, C_WAIT},         {"SEND", M_PREFIX, C_SEND},        {"DIAL", M_EXACT, C_DIAL},
    {"DDIAL", M_EXACT, C_DDIAL},       {"NAME", M_EXACT, C_NAME},         {"AUTOBAUD", M_EXACT, C_AUTOBAUD},
    {"FLUSH", M_EXACT, C_FLUSH},       {"TWAIT", M_EXACT, C_TWAIT},       {"AWAIT", M_EXACT, C_AWAIT},
    {"WRITE", M_PREFIX, C_WRITE},      {"CLEAR", M_EXACT, C_CLEAR},       {"GOTOXY", M_EXACT, C_GOTOXY},
    {"SETCOLOR", M_EXACT, C_SETCOLOR}, {"MKWIN", M_EXACT, C_MKWIN},       {"RMWIN", M_EXACT, C_RMWIN},
    {"BEEP", M_EXACT, C_BEEP},         {"EMULATE", M_EXACT, C_EMULATE},   {"SPLIT", M_EXACT, C_SPLIT},
    {"WHEN", M_EXACT, C_WHEN},         {"SCREEN", M_EXACT, C_SCREEN},     {"CALL", M_EXACT, C_CALL},
    {"CHAIN", M_EXACT, C_CHAIN},       {"END", M_EXACT, C_END},           {"CYCLE", M_EXACT, C_CYCLE},
    {"READLN", M_EXACT, C_READLN},     {"GETLN", M_EXACT, C_GETLN},       {"V", M_VAR, C_VAR},
    {"CASE", M_EXACT, C_CASE},         {"EXCH", M_EXACT, C_EXCH},         {"FUNCTION", M_EXACT, C_FUNCTION},
    {"SHELL", M_EXACT, C_SHELL},       {"SPAWN", M_EXACT, C_SPAWN},       {"ASCII", M_EXACT, C_ASCII},
    {"XMIT", M_EXACT, C_XMIT},         {"RECV", M_EXACT, C_RECV},         {"WXMODEM", M_EXACT, C_WXMODEM},
    {"YMODEM", M_EXACT, C_YMODEM},     {"TELINK", M_EXACT, C_TELINK},     {"1KTELINK", M_EXACT, C_1KTELINK},
    {"BATCH-YMDM", M_EXACT, C_BATCH_YMODEM}, {"SEALINK", M_EXACT, C_SEALINK}, {"MEGALINK", M_EXACT, C_MEGALINK},
    {"SWAP", M_EXACT, C_SWAP},         {"QUIT", M_EXACT, C_QUIT},         {"ALARM", M_EXACT, C_ALARM},
    {"LOG", M_EXACT, C_LOG},           {"", M_EXTERNAL, C_EXTERNAL},      {"GOTO", M_EXACT, C_GOTO},
};
// One row for each Cmd value. A new command needs the value, a row, a case in run_command and a
// new count here.
static_assert(sizeof COMMANDS / sizeof COMMANDS[0] == 60);

constexpr int WAIT_DEFAULT_SECONDS = 40;
// WAIT keeps the text's length plus 40 received characters and drops the oldest 10 when that is
// passed. For a text of 6, the window grows to 47 and shrinks to 37, which still covers the text
// and the longest WHEN pattern, 31 characters.
constexpr int WAIT_WINDOW_EXTRA = 40;
constexpr int WAIT_WINDOW_DROP = 10;
constexpr int GETLN_MAX = 78;
// Hundredths of a second: GETLN ends at the latest 20 seconds after it began, however much arrives
// meanwhile.
constexpr uint32_t GETLN_CENTIS = 2000;
constexpr int SEND_PACE_MS = 10;

int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

bool equal_nocase(const char *a, const char *b)
{
    for (;; a++, b++) {
        if (upper(static_cast<unsigned char>(*a)) != upper(static_cast<unsigned char>(*b)))
            return false;
        if (!*a)
            return true;
    }
}

void copy_cut(char *dst, const char *src, size_t max)
{
    size_t n = strlen(src);
    if (n > max)
        n = max;
    memcpy(dst, src, n);
    dst[n] = 0;
}

// The first external-protocol row of that name, or -1.
int external_row(const char *word)
{
    for (int i = 0; i < 10; i++)
        if (settings.ext[i].name[0] && equal_nocase(word, settings.ext[i].name))
            return i;
    return -1;
}

bool row_matches(const CommandRow &r, const char *t0)
{
    switch (r.match) {
    case M_EXACT: return strcmp(t0, r.word) == 0;
    case M_PREFIX: return strncmp(t0, r.word, strlen(r.word)) == 0;
    // One or two characters beginning with A to U, so both C and C: select a drive.
    case M_DRIVE: return t0[0] >= 'A' && t0[0] <= 'U' && strlen(t0) <= 2;
    case M_VAR: return t0[0] == 'V';
    case M_EXTERNAL: return external_row(t0) >= 0;
    }
    return false;
}

// " {%s} " for each of tokens 0-4 that is not empty, then a blank line.
void print_token_list(const ScriptTokens &tok)
{
    for (int i = 0; i < 5; i++)
        if (tok.t[i][0])
            con_cprintf(" {%s} ", tok.t[i]);
    con_cputs("\n\n");
}

void error_with_tokens(const char *text, const ScriptTokens &tok)
{
    con_cputs(text);
    print_token_list(tok);
}

// Remote text in tokens from..to: refused as a command, a program or a name.
bool refuse_remote(const ScriptTokens &tok, int from, int to)
{
    for (int i = from; i <= to && i < SCRIPT_TOKENS; i++) {
        if (tok.remote[i]) {
            error_with_tokens("\nERROR: Text from the remote cannot name a command or a file, ", tok);
            return true;
        }
    }
    return false;
}

// One character to the port as SEND sends it: into capture too, then the
// pause of typed replies.
void send_char(int c)
{
    com_put_byte(static_cast<uint8_t>(c));
    if (capture_state == CAPTURE_ON)
        capture_put(c);
    delay_ms(SEND_PACE_MS);
}

void script_send(const char *s)
{
    for (; *s; s++)
        send_char(static_cast<unsigned char>(*s));
}

// A received character on the terminal while a script waits.
void show_received(int c)
{
    if (!script_screen)
        return;
    if (term.split_screen)
        split_remote_put(c);
    else
        term_put(c);
}

// A key typed while a script waits: Esc cancels, a control key stops
// repetition, any other goes to the terminal as usual.
void wait_key(ScriptRun *run)
{
    char key[4];
    kbd_poll(key);
    if (!key[0])
        return;
    const int c = static_cast<unsigned char>(key[0]);
    if (!key[1] && c == 0x1B) {
        script_cancel = 1;
    } else if (!key[1] && c < 0x1B) {
        run->pass_count = SCRIPT_PASS_STOP;
    } else {
        if (term.split_screen)
            split_key(key);
        else
            cmd_key(key);
        // The key's own handling may raise the stop request; it is lowered so that typing during a
        // wait does not end the scripts.
        exit_flag = 0;
    }
}

// An empty tail fits any buffer, so a WAIT without text is satisfied by the first byte that
// arrives.
bool ends_with_nocase(const char *buf, int len, const char *tail, int tlen)
{
    if (tlen > len)
        return false;
    for (int i = 0; i < tlen; i++)
        if (upper(static_cast<unsigned char>(buf[len - tlen + i])) != upper(static_cast<unsigned char>(tail[i])))
            return false;
    return true;
}

// The number of seconds is optional and so is FOR. WAIT 30 FOR login: takes 30 and token 3; WAIT
// FOR login: reads FOR as 0, so it uses 40 seconds, starts at token 1 and finds the text in token
// 2; WAIT login: takes token 1 itself. Success clears script_fail, a timeout sets it and the
// script goes on, while Esc ends the pass.
CommandResult cmd_wait(ScriptPass *p)
{
    const ScriptTokens &tok = p->tok;
    int timeout = script_number(tok.t[1]);
    int start = 2;
    if (timeout == 0) {
        timeout = WAIT_DEFAULT_SECONDS;
        start = 1;
    }
    const char *text = tok.t[start];
    for (int i = start; i <= 4; i++) {
        if (equal_nocase(tok.t[i], "FOR")) {
            text = tok.t[i + 1];
            break;
        }
    }
    const int want = static_cast<int>(strlen(text));
    const int cap = want + WAIT_WINDOW_EXTRA;
    // Sized for the largest case: a text of 83 gives cap 123, and one more character is stored
    // before the window is shortened, 124 of the 125 bytes.
    char window[SCRIPT_TOKEN_MAX + WAIT_WINDOW_EXTRA + 2];
    int wlen = 0;
    uint32_t last;
    clock_centis(&last);
    bool found = false;
    // last moves forward with each byte, so the limit is on silence: a host that keeps sending
    // holds the wait open. A negative limit counts as 0 and times out at once.
    while (!found && elapsed_centis(last) < static_cast<uint32_t>(timeout < 0 ? 0 : timeout) * 100) {
        if (script_cancel)
            return CMD_END_PASS;
        if (const char *b = com_poll_byte()) {
            const int raw = static_cast<unsigned char>(b[0]);
            show_received(raw);
            // Matched in 7 bits, as a parity bit in the top position would spoil the comparison;
            // the screen gets the byte as it came.
            window[wlen++] = static_cast<char>(raw & 0x7F);
            if (wlen > cap) {
                memmove(window, window + WAIT_WINDOW_DROP, static_cast<size_t>(wlen - WAIT_WINDOW_DROP));
                wlen -= WAIT_WINDOW_DROP;
            }
            clock_centis(&last);
            // Set before the WHEN slots are looked at, because an answered pattern is cut from the
            // window and could take the awaited text with it.
            found = ends_with_nocase(window, wlen, text, want);
            for (const WhenSlot &w : when_slots) {
                if (w.reply[0] && ends_with_nocase(window, wlen, w.pattern, w.count)) {
                    script_send(w.reply);
                    // The answered characters leave the window, so they cannot form part of
                    // another match: with the pattern aa, the input aaaa gets two replies, not
                    // three.
                    wlen -= w.count;
                }
            }
        }
        wait_key(p->run);
    }
    if (script_cancel)
        return CMD_END_PASS;
    script_fail = 0;
    if (!found) {
        con_cprintf("\nERROR: Timeout waiting for {%s}\n\n", text);
        script_fail = 1;
    }
    return CMD_CONTINUE;
}

// Looks for a slot in three steps: one in use with the same pattern, else the first free one, else
// the next in turn. when_rotation runs from 1 to 6 and back to 1, so with six rules kept a seventh
// replaces slot 0 and an eighth slot 1.
void cmd_when(const ScriptTokens &tok)
{
    WhenSlot *slot = nullptr;
    for (WhenSlot &w : when_slots)
        if (!slot && w.reply[0] && equal_nocase(w.pattern, tok.t[1]))
            slot = &w;
    for (WhenSlot &w : when_slots)
        if (!slot && !w.reply[0])
            slot = &w;
    if (!slot) {
        when_rotation = when_rotation % WHEN_SLOTS + 1;
        slot = &when_slots[when_rotation - 1];
    }
    copy_cut(slot->pattern, tok.t[1], WHEN_TEXT_MAX);
    slot->count = static_cast<int>(strlen(slot->pattern));
    // THEN is optional: the reply is token 3 after it and token 2 without it.
    copy_cut(slot->reply, equal_nocase(tok.t[2], "THEN") ? tok.t[3] : tok.t[2], WHEN_TEXT_MAX);
    for (char *c = slot->reply; *c; c++)
        if (*c == '|')
            *c = '\r';
    // A free slot is known by its empty reply; WHEN with a pattern and no reply thus removes that
    // pattern's rule.
    if (!slot->reply[0])
        slot->pattern[0] = 0, slot->count = 0;
}

// Variable number of "n" or "Vn" (READLN, GETLN); 0-29, else 0.
int var_number(const char *text)
{
    if (*text == 'V' || *text == 'v')
        text++;
    // V7 and 7 give 7; 30 or no argument gives 0, so the result can index script_vars without a
    // further test.
    const int n = script_number(text[0] ? text : "0");
    return n >= 0 && n < SCRIPT_VARS ? n : 0;
}

// Collects one line of received text. Line ends, blanks and control characters ahead of the first
// printing one are skipped, so the CR LF left by an earlier line does not end the read at once.
// The line ends at CR or LF, at 78 characters, after 20 seconds, at Esc or at a control key, and
// what has come so far is stored.
CommandResult cmd_getln(ScriptPass *p)
{
    const int n = var_number(p->tok.t[1]);
    script_vars[n] = ScriptVar{};
    char buf[GETLN_MAX + 2];
    int len = 0;
    uint32_t t0;
    clock_centis(&t0);
    for (;;) {
        if (const char *b = com_poll_byte()) {
            const int c = static_cast<unsigned char>(b[0]) & 0x7F;
            show_received(c);
            if (c == '\r' || c == '\n') {
                if (len > 0)
                    break;
            } else if ((len > 0 || c >= '!') && c != 0) {
                buf[len++] = static_cast<char>(c);
            }
        }
        if (check_script_key(&p->run->pass_count))
            break;
        if (p->run->pass_count >= 32000 || len >= GETLN_MAX || elapsed_centis(t0) >= GETLN_CENTIS)
            break;
    }
    buf[len] = 0;
    script_var_set(n, buf, true);
    return CMD_CONTINUE;
}

CommandResult cmd_readln(ScriptPass *p)
{
    const int n = var_number(p->tok.t[1]);
    script_vars[n] = ScriptVar{};
    char buf[GETLN_MAX + 2] = "";
    input_tab_esc_ends = true;
    input_line(buf, GETLN_MAX, 0);
    // Esc may show as the key that ended the input or as the buffer's first character; both cancel
    // the script. The variable was cleared before and stays empty.
    if (input_end_key == 0x1B || buf[0] == 0x1B) {
        script_cancel = 1;
        return CMD_END_PASS;
    }
    script_var_set(n, buf, false);
    return CMD_CONTINUE;
}

// Seconds since midnight of "h:m:s" (',' and '.' also close a number).
long await_target(const char *text)
{
    long part[3] = {0, 0, 0};
    int k = 0;
    for (const char *s = text; *s && k < 3; s++) {
        if (*s >= '0' && *s <= '9')
            part[k] = part[k] * 10 % 100000 + (*s - '0');
        else if (*s == ':' || *s == ',' || *s == '.')
            k++;
    }
    return part[0] * 3600 + part[1] * 60 + part[2];
}

long seconds_now()
{
    uint32_t c;
    clock_centis(&c);
    return static_cast<long>(c / 100);
}

void cmd_await(ScriptPass *p)
{
    const long target = await_target(p->tok.t[1]);
    con_cprintf("\nWaiting for: %s\nCurrent time: ", p->tok.t[1]);
    const int col = con_wherex(), row = con_wherey();
    con_cprintf("%s\n", time_text());
    for (;;) {
        delay_ms(250);
        if (check_script_key(&p->run->pass_count)) {
            script_cancel = 1;
            return;
        }
        const int c0 = con_wherex(), r0 = con_wherey();
        con_gotoxy(col, row);
        con_cputs(time_text());
        con_gotoxy(c0, r0);
        // Seconds since the target, wrapped to one day. For a target of 23:59:58 (86398) read at
        // 00:00:01, -86397 becomes 3, so midnight does not hide the match. The margin of 5 seconds
        // allows for a late look; a time passed longer ago waits until the next day.
        const long diff = ((seconds_now() - target) % 86400 + 86400) % 86400;
        if (diff <= 5)
            return;
    }
}

// Sends a character up to 15 times, 250 ms apart, until the host answers: a blank when an argument
// is given, else a carriage return. The answer is counted, not read, and stays for the next WAIT.
// After about 3.75 seconds without one, the script moves on past its END line.
void cmd_autobaud(ScriptPass *p)
{
    delay_ms(1000);
    com_flush_input();
    const char *a = p->tok.t[1];
    const int c = a[0] && a[0] != ' ' ? ' ' : '\r';
    for (int i = 0; i < 15 && com_rx_count() == 0; i++) {
        com_put_byte(static_cast<uint8_t>(c));
        delay_ms(250);
    }
    if (com_rx_count() == 0) {
        con_cputs("\nNo response from host.\n\n");
        skip_to_end(p->run->file);
    }
}

// Takes an optional COMn, then speed, parity, data bits and stop bits, as in SET COM2 9600 N 8 1;
// i is where the speed stands. The arguments do not default alike: without a valid parity letter
// the configured PA is used, while data and stop bits outside 5-8 and 1-2 leave the present
// values.
void cmd_set(const ScriptTokens &tok)
{
    int i = 1;
    char head[4];
    copy_cut(head, tok.t[1], 3);
    if (equal_nocase(head, "COM")) {
        const int d = tok.t[1][3] - '0';
        if (d >= 1 && d <= 4)
            settings.CM = static_cast<int16_t>(d);
        i = 2;
    }
    if (tok.t[i][0]) {
        int32_t speed = settings_valid_speed(atol(tok.t[i]), port_speed);
        if (speed < settings.LB)
            speed = settings.LB;
        if (speed > settings.MB)
            speed = settings.MB;
        port_speed = speed;
    }
    const char pl = static_cast<char>(upper(static_cast<unsigned char>(tok.t[i + 1][0])));
    port.parity = (pl == 'N' || pl == 'E' || pl == 'O' || pl == 'M') ? parity_code(pl) : settings.PA;
    const int data = script_number(tok.t[i + 2]);
    if (data >= 5 && data <= 8)
        port.data_bits = data;
    const int stop = script_number(tok.t[i + 3]);
    if (stop == 1 || stop == 2)
        port.stop_bits = stop;
    port.baud = static_cast<uint32_t>(port_speed);
    // The port is reopened last, when speed, parity, data and stop bits have been stored.
    com_close();
    com_open();
}

void cmd_exch(ScriptPass *p)
{
    const ScriptTokens &tok = p->tok;
    const char *t1 = tok.t[1];
    const size_t n1 = strlen(t1);
    char name[64];
    char path[200];
    // Any beginning of MACROS will do, from M to the full word, and an empty argument too. A phone
    // directory with such a name therefore needs the form EXCH DIRECTORY name.
    bool macros = n1 <= 6;
    for (size_t i = 0; macros && i < n1; i++)
        macros = upper(static_cast<unsigned char>(t1[i])) == "MACROS"[i];
    if (macros) {
        copy_cut(name, tok.t[2], 15);
        str_upper(name);
        if (char *dot = strchr(name, '.'))
            *dot = 0;
        char file[80];
        snprintf(file, sizeof file, "%s.KEY", name);
        home_path(path, file);
        if (!name[0] || !file_exists(path)) {
            error_access(path);
            script_cancel = 1;
            return;
        }
        copy_cut(settings.KY, name, sizeof settings.KY - 1);
        load_macros();
    } else {
        copy_cut(name, strcmp(t1, "DIRECTORY") == 0 ? tok.t[2] : t1, 62);
        str_upper(name);
        if (char *dot = strchr(name, '.'))
            *dot = 0;
        if (!name[0])
            return;
        phone_dir_close();
        snprintf(path, sizeof path, "%s\\%s.DIR", settings.DP, name);
        if (!file_exists(path)) {
            error_access(path);
            script_cancel = 1;
            return;
        }
        copy_cut(settings.PD, name, sizeof settings.PD - 1);
    }
    save_settings();
    screen_page = 0;
    screen_entry = 1;
}

// The protocol commands: XMIT and RECV with plain Xmodem; the others with
// their preset, receiving when token 1 is RECV and sending otherwise. A
// send collects the matching files in the upload directory first; a
// receive lands in the download directory.
void cmd_transfer(const ScriptTokens &tok, Cmd cmd)
{
    const bool plain = cmd == C_XMIT || cmd == C_RECV;
    const bool receive = cmd == C_RECV || (!plain && equal_nocase(tok.t[1], "RECV"));
    const char *file = plain ? tok.t[1] : tok.t[2];
    // These add to the options that execute_command has just reset, which is why YMODEM need set a
    // single one.
    switch (cmd) {
    case C_WXMODEM: xfer_preset_wxmodem(); break;
    case C_YMODEM: xfer_opts.opt_1k = 1; break;
    case C_TELINK: xfer_opts.opt_batch = 1; break;
    case C_1KTELINK:
        xfer_opts.opt_batch = 1;
        xfer_opts.opt_1k = 1;
        break;
    case C_BATCH_YMODEM: xfer_preset_ymodem_batch(); break;
    case C_SEALINK: xfer_preset_sealink(); break;
    case C_MEGALINK: xfer_preset_megalink(); break;
    default: break;
    }
    char shown_name[SCRIPT_TOKEN_MAX + 1];
    copy_cut(shown_name, file, SCRIPT_TOKEN_MAX);
    str_upper(shown_name);
    script_fail = 0;
    if (receive) {
        win_open(14, 1, 67, 14, "Receive");
        con_cprintf(" Receiving: %s", shown_name);
        set_directory(settings.TP);
        receive_files(file);
        script_fail = transfer_result == 0 ? 0 : 1;
    } else {
        win_open(14, 4, 67, 17, "Transmit");
        con_cprintf(" Transmiting: %s", shown_name);
        set_directory(settings.UP);
        long total = 0;
        if (build_transmit_list(file, &total) > 0) {
            send_files();
            script_fail = transfer_result == 0 ? 0 : 1;
        }
        transmit_list_free();
    }
    win_close();
    // The start-up directory becomes current, not the one a CD in the script had chosen.
    set_directory(startup_dir);
}

// row_matches has found the name already, so row is not -1. A receive with a batch protocol passes
// *.* instead of a name. The overlay setting is N just for this run and then put back, so the
// stored choice is unchanged.
void cmd_external(const ScriptTokens &tok)
{
    const int row = external_row(tok.t[0]);
    const ExternalProtocolRow &r = settings.ext[row];
    const bool receive = equal_nocase(tok.t[1], "RECV");
    const char *pattern = receive && r.batch == 'Y' ? "*.*" : tok.t[2];
    remember_dir_chdir(receive ? settings.TP : settings.UP);
    const char overlay = settings.ext[row].overlay;
    settings.ext[row].overlay = 'N';
    run_external_protocol(receive ? "RX" : "TX", pattern, 'M' + row);
    settings.ext[row].overlay = overlay;
    set_directory(startup_dir);
}

// The dial state a new call starts from (what Manual Dial clears).
void dial_clear_state()
{
    // The destination is left alone here: NAME may have set it for the DIAL that follows.
    current_call.password[0] = 0;
    current_call.script_name[0] = 0;
    current_call.last_called[0] = 0;
    current_call.transfer_method = ' ';
    call_entry = call_page = 0;
    last_entry = 0;
    call_format.set = false;
}

// The first entry in use whose name holds the text (ignoring case): its
// page is loaded and its index (1..16) returned; 0 when there is none.
int find_entry(const char *text, int *page)
{
    const int pages = phone_page_count();
    for (int p = 0; p < pages; p++) {
        phone_page_load(p);
        for (int i = 1; i <= PHONE_PAGE_ENTRIES; i++) {
            const PhoneEntry &e = phone_page.entry[i - 1];
            if (phone_entry_in_use(e) && str_find_nocase(e.name, text) >= 0) {
                *page = p;
                return i;
            }
        }
    }
    return 0;
}

// A dial string as com_send_string sends it ('|' CR, '~' drain and TL
// ms, 30 ms a character) but without its closing flush of the input: a
// modem that connects at once (the virtual one on loopback) has already
// answered, and the answer is what the script waits for.
void send_dial_string(const char *s)
{
    com_send_paced(s);
}

// Send the dial string and read results until a connect or a failure;
// Esc cancels the script. True when connected.
bool dial_and_wait(ScriptPass *p, const char *number, bool *cancelled)
{
    end_call_suppress = false;
    end_call();
    // cmd_dial later tests token 2 for a capital R or W, so it must be raised here.
    str_upper(p->tok.t[2]);
    com_set_params(static_cast<uint32_t>(port_speed), static_cast<uint32_t>(port_speed), settings.ST, settings.DA,
                   settings.PA);
    if (!current_call.destination[0])
        copy_cut(current_call.destination, p->tok.t[1], 31);
    build_dial_string(number, "", "");
    con_cprintf("\nDestination ...... %s\nDialing String ... %s\n\n", current_call.destination,
                current_call.dial_string);
    // Old input goes before the string is sent, as stale text could be taken for the modem's
    // answer.
    com_flush_input();
    send_dial_string(current_call.dial_string);
    copy_cut(current_call.last_dialed_at, time_text(), sizeof current_call.last_dialed_at - 1);
    dial_in_progress = true;
    bool connected = false, failed = false;
    // CT counts seconds at 4 polls each: 30 gives 120 polls, with 250 ms after those that bring no
    // verdict.
    const int polls = settings.CT * 4;
    for (int i = 0; i < polls && !connected && !failed; i++) {
        if (dial_wait_hook)
            dial_wait_hook();
        const int r = read_modem_result(0, 0);
        // A failure is looked for first. Of the other codes, 1 to 18 are connects except 2 and 11;
        // with those two, 0 or a higher code the wait goes on.
        if (result_is_failure(r))
            failed = true;
        else if (r >= 1 && r <= 18 && r != 2 && r != 11)
            connected = true;
        else
            delay_ms(250);
        if (check_script_key(&p->run->pass_count)) {
            script_cancel = 1;
            *cancelled = true;
            break;
        }
    }
    dial_in_progress = false;
    return connected;
}

// DIAL takes the number from token 1; DDIAL finds a directory entry by part of its name and uses
// its number, speed and format. Without a connect the script skips to the line after END, so the
// lines up to END are the ones for a call that succeeded. Esc takes neither way, as the script is
// cancelled.
void cmd_dial(ScriptPass *p, bool by_name)
{
    ScriptTokens &tok = p->tok;
    char number[64];
    int page = 0, index = 0;
    if (!by_name) {
        dial_clear_state();
        copy_cut(number, tok.t[1], sizeof number - 1);
    } else {
        char path[90];
        phone_dir_path(path);
        if (!phone_dir_open_plain()) {
            error_access(path);
            skip_to_end(p->run->file);
            return;
        }
        current_call.destination[0] = 0;
        dial_clear_state();
        index = find_entry(tok.t[1], &page);
        if (!index) {
            phone_dir_close();
            con_cprintf("\nCannot find %s in the directory.\n\n", tok.t[1]);
            skip_to_end(p->run->file);
            return;
        }
        const PhoneEntry &e = phone_page.entry[index - 1];
        copy_cut(current_call.destination, e.name, 31);
        copy_cut(current_call.script_name, e.script, sizeof current_call.script_name - 1);
        copy_cut(current_call.password, e.password, sizeof current_call.password - 1);
        copy_cut(number, e.phone, sizeof number - 1);
        current_call.transfer_method = e.transfer;
        int32_t speed = settings_valid_speed(static_cast<int32_t>(e.baud), port_speed);
        if (speed < settings.LB)
            speed = settings.LB;
        if (speed > settings.MB)
            speed = settings.MB;
        port_speed = speed;
        call_format = CallFormat{true, e.stop_bits, e.data_bits, e.parity, -1};
    }
    bool cancelled = false;
    bool connected = dial_and_wait(p, number, &cancelled);
    bool credited = false;
    // An R or W as second argument hands a failed call to the redialer, which reports through
    // connected. After Esc the script must stop instead.
    if (!connected && !cancelled && (tok.t[2][0] == 'R' || tok.t[2][0] == 'W')) {
        // Redial credits the entry itself through last_entry.
        if (by_name) {
            last_entry = index;
            call_page = page;
            phone_dir_close();
        }
        redial_last(&connected);
        credited = true;
    }
    if (cancelled) {
        phone_dir_close();
        return;
    }
    if (!connected) {
        phone_dir_close();
        con_cprintf("\nCannot make connection with %s\n\n", current_call.destination);
        skip_to_end(p->run->file);
        return;
    }
    // A call connected at the first try is logged and credited here; skipping this after a redial
    // keeps it from being counted twice. The page is loaded again in case another has taken the
    // buffer since the search.
    if (!credited) {
        log_connect(current_call.destination);
        if (by_name) {
            phone_page_load(page);
            phone_entry_credit_call(phone_page.entry[index - 1]);
            call_entry = index;
            call_page = page;
            phone_page_store(page);
        }
    }
    phone_dir_close();
    con_clrscr();
    con_cprintf("CONNECT with %s", current_call.destination);
    alarm_until_key(3);
}

// FUNCTION [KEY] n | S n | C n | A n | I text: play the macro (or the text)
// with the terminal in the user's hands until it has ended.
void cmd_function(const ScriptTokens &tok)
{
    int i = equal_nocase(tok.t[1], "KEY") ? 2 : 1;
    const char *w = tok.t[i];
    const int c = upper(static_cast<unsigned char>(w[0]));
    int slot = -1;
    if (c >= '0' && c <= '9') {
        slot = script_number(w) - 1;
    } else if (c == 'S' || c == 'C' || c == 'A') {
        slot = (c == 'S' ? 9 : c == 'C' ? 19 : 29) + script_number(w[1] ? w + 1 : tok.t[i + 1]);
    } else if (c == 'I') {
        macro_start_text(w[1] ? w + 1 : tok.t[i + 1]);
    }
    if (c != 'I') {
        if (slot < 0 || slot >= MACRO_COUNT)
            return;
        macro_start(slot);
    }
    script_online = true;
    while (macro_playing() && !exit_flag)
        main_step(script_screen);
    // A stop request raised while the macro played ends the macro loop, not the script.
    exit_flag = 0;
    script_online = false;
}

void cmd_log(const ScriptTokens &tok)
{
    int last = 0;
    // The last filled token is found first, so an empty argument in the middle keeps its place as
    // a blank instead of ending the text.
    for (int i = 1; i < SCRIPT_TOKENS; i++)
        if (tok.t[i][0])
            last = i;
    // Holds the longest case: 3 characters, then 19 tokens of a blank and 83 characters, 1599 in
    // all, against 1688 bytes.
    char text[SCRIPT_TOKENS * (SCRIPT_TOKEN_MAX + 1) + 8] = "  ;";
    for (int i = 1; i <= last; i++) {
        strcat(text, " ");
        strcat(text, tok.t[i]);
    }
    log_write(text);
}

void cmd_goto(ScriptPass *p)
{
    // With no label read since the start or the last rewind, the label must lie ahead and the
    // search goes on from here. Otherwise it may lie behind, so the file is searched from the top.
    if (p->label_passed) {
        fseek(p->run->file, 0, SEEK_SET);
        p->label_passed = false;
    }
    p->searching = true;
    copy_cut(p->target, p->tok.t[1], GOTO_TARGET_MAX);
    // A jump leaves a CASE block; without this its filter could hide the lines at the label.
    p->cs = CaseState{};
}

void cmd_online()
{
    script_online = true;
    exit_flag = 0;
    while (!exit_flag)
        main_step(1);
    // Still set when the user left the terminal in the normal way, and the request is then taken
    // back. run_one clears it when a script started meanwhile lacks handles or memory; then
    // exit_flag must stay up for the outer run_script.
    if (script_online) {
        script_online = false;
        exit_flag = 0;
    }
    con_cputs("\nExit from ONLINE status.\n");
}

CommandResult run_command(ScriptPass *p, Cmd cmd)
{
    ScriptTokens &tok = p->tok;
    const char *t0 = tok.t[0], *t1 = tok.t[1];
    switch (cmd) {
    case C_SET: cmd_set(tok); break;
    case C_ONLINE: cmd_online(); break;
    case C_EXIT:
        // Stays up after the pass: C_CALL sees it and ends the calling script too, and run_script
        // starts nothing more.
        exit_flag = 1;
        return CMD_END_PASS;
    case C_ECHO: script_trace = on_off_argument(script_trace, t1); break;
    case C_CAPTURE:
        if (refuse_remote(tok, 1, 1))
            return CMD_END_PASS;
        capture_toggle(t1);
        break;
    case C_CD:
        if (refuse_remote(tok, 1, 1))
            return CMD_END_PASS;
        if (!set_directory(t1)) {
            error_with_tokens("\nERROR: Bad directory, ", tok);
            return CMD_END_PASS;
        }
        break;
    case C_DRIVE:
        // 'A' becomes drive 1. A drive that cannot be set gets a message and the script goes on,
        // whereas a failed CD ends the pass.
        if (dos_set_drive(t0[0] - 'A' + 1) != 0)
            error_with_tokens("\nERROR: Bad directory, ", tok);
        break;
    case C_DUPLEX:
        half_duplex = on_off_argument(half_duplex, t1);
        status_force_redraw();
        break;
    case C_QUIET:
        quiet_mode = on_off_argument(quiet_mode, t1);
        status_force_redraw();
        break;
    case C_PRINT:
        term.printer_echo = on_off_argument(term.printer_echo, t1);
        term.printed_lines = 0;
        status_force_redraw();
        break;
    case C_HANGUP:
        hang_up();
        end_call();
        break;
    case C_BREAK: com_send_break(); break;
    case C_WAIT: return cmd_wait(p);
    case C_SEND:
        // Tokens go out one after another without the blanks that separated them: SEND a b sends
        // ab.
        for (int i = 1; i < SCRIPT_TOKENS && tok.t[i][0]; i++)
            script_send(tok.t[i]);
        if (strncmp(t0 + 4, "LN", 2) == 0)
            send_char('\r');
        break;
    case C_DIAL:
    case C_DDIAL:
        if (refuse_remote(tok, 1, 2))
            return CMD_END_PASS;
        cmd_dial(p, cmd == C_DDIAL);
        if (script_cancel)
            return CMD_END_PASS;
        break;
    case C_NAME: copy_cut(current_call.destination, t1, 31); break;
    case C_AUTOBAUD: cmd_autobaud(p); break;
    case C_FLUSH: com_flush_input(); break;
    case C_TWAIT: {
        // A 16-bit number of milliseconds, so one TWAIT asks for 32767 ms at the longest.
        const int ms = script_number(t1);
        if (ms > 0)
            delay_ms(ms);
        int count = p->run->pass_count;
        check_script_key(&count);
        p->run->pass_count = count;
        break;
    }
    case C_AWAIT: cmd_await(p); break;
    case C_WRITE:
        for (int i = 1; i < SCRIPT_TOKENS && tok.t[i][0]; i++)
            con_cputs(tok.t[i]);
        if (strncmp(t0 + 5, "LN", 2) == 0)
            con_cputs("\n");
        break;
    case C_CLEAR: terminal_screen_setup(); break;
    case C_GOTOXY: con_gotoxy(script_number(t1), script_number(tok.t[2])); break;
    case C_SETCOLOR: set_colors(script_number(t1), script_number(tok.t[2])); break;
    case C_MKWIN:
        win_open(script_number(t1), script_number(tok.t[2]), script_number(tok.t[3]), script_number(tok.t[4]), tok.t[5]);
        break;
    case C_RMWIN: win_close(); break;
    case C_BEEP: beep_short(); break;
    case C_EMULATE: {
        const int on = on_off_argument(settings.vt_on, t1);
        strcpy(settings.VT, on ? "TRUE" : "FALSE");
        normalize_vt();
        // In split-screen mode vt_mode is left as it is; C_SPLIT takes over the new setting when
        // the split ends.
        if (!term.split_screen)
            term.vt_mode = settings.vt_on;
        apply_settings();
        terminal_screen_setup();
        break;
    }
    case C_SPLIT:
        term.split_screen = on_off_argument(term.split_screen, equal_nocase(t1, "SCREEN") ? tok.t[2] : t1);
        if (!term.split_screen)
            term.vt_mode = settings.vt_on;
        terminal_screen_setup();
        break;
    case C_WHEN: cmd_when(tok); break;
    case C_SCREEN: script_screen = !equal_nocase(t1, "OFF"); break;
    case C_CALL:
        if (refuse_remote(tok, 1, 1))
            return CMD_END_PASS;
        run_script(t1);
        if (exit_flag)
            return CMD_END_PASS;
        break;
    case C_CHAIN:
        if (refuse_remote(tok, 1, 1))
            return CMD_END_PASS;
        // Just noted here. run_script starts the new script after this one's file is closed, so a
        // chain takes up no further handle or depth.
        copy_cut(p->run->chain, t1, 78);
        return CMD_END_PASS;
    // On the normal path END stops nothing; it is the mark that skip_to_end looks for.
    case C_END: current_call.destination[0] = 0; break;
    case C_CYCLE: {
        // CYCLE 3 runs the lines before it three times: the count becomes 1 and then 2, both below
        // 3, and the file restarts; at 3 the script goes on below. A control key makes the count
        // 32002, so limits up to that number no longer restart it.
        int count = p->run->pass_count;
        check_script_key(&count);
        p->run->pass_count = count + 1;
        const int limit = t1[0] ? script_number(t1) : 10;
        if (limit > p->run->pass_count) {
            script_restart = true;
            if (script_trace)
                con_cprintf("\n{ Cycle Count: %d times. }", p->run->pass_count);
            return CMD_END_PASS;
        }
        break;
    }
    case C_READLN: return cmd_readln(p);
    case C_GETLN: return cmd_getln(p);
    case C_VAR: script_var_command(&tok); break;
    case C_CASE: case_open(&p->cs, &tok); break;
    case C_EXCH:
        if (refuse_remote(tok, 1, 2))
            return CMD_END_PASS;
        cmd_exch(p);
        if (script_cancel)
            return CMD_END_PASS;
        break;
    case C_FUNCTION:
        if (refuse_remote(tok, 1, 3))
            return CMD_END_PASS;
        cmd_function(tok);
        break;
    case C_SHELL:
        if (refuse_remote(tok, 1, 1))
            return CMD_END_PASS;
        if (spawn_command(t1) < 0) {
            char what[SCRIPT_TOKEN_MAX + 8];
            snprintf(what, sizeof what, "run %s", t1);
            error_cannot_do(what);
        }
        break;
    case C_SPAWN:
        if (refuse_remote(tok, 1, 10))
            return CMD_END_PASS;
    {
        const char *argv[11];
        int n = 0;
        for (int i = 1; i <= 10 && tok.t[i][0]; i++)
            argv[n++] = tok.t[i];
        argv[n] = nullptr;
        // argv[0] is the program's own name. A result of 0 or more counts as success, whatever its
        // value.
        script_fail = n > 0 && spawn_program(argv[0], argv, false) >= 0 ? 0 : 1;
        break;
    }
    case C_ASCII:
        if (refuse_remote(tok, 1, 2))
            return CMD_END_PASS;
        ascii_transmit(equal_nocase(t1, "XMIT") ? tok.t[2] : t1);
        break;
    case C_XMIT:
    case C_RECV:
    case C_WXMODEM:
    case C_YMODEM:
    case C_TELINK:
    case C_1KTELINK:
    case C_BATCH_YMODEM:
    case C_SEALINK:
    case C_MEGALINK:
        if (refuse_remote(tok, 1, 2))
            return CMD_END_PASS;
        cmd_transfer(tok, cmd);
        break;
    case C_SWAP: {
        const int on = on_off_argument(settings.bs_swapped, equal_nocase(t1, "KEYS") ? tok.t[2] : t1);
        strcpy(settings.BS, on ? "TRUE" : "FALSE");
        settings.bs_swapped = on;
        break;
    }
    // Ends this script alone; a caller goes on after its CALL, unlike with EXIT.
    case C_QUIT: return CMD_END_PASS;
    case C_ALARM:
        if (t1[0])
            alarm_until_key(script_number(t1));
        else
            alarm_repeat(0);
        break;
    case C_LOG: cmd_log(tok); break;
    case C_EXTERNAL:
        if (refuse_remote(tok, 1, 2))
            return CMD_END_PASS;
        cmd_external(tok);
        break;
    case C_GOTO: cmd_goto(p); break;
    }
    return CMD_CONTINUE;
}

} // namespace

CommandResult execute_command(ScriptPass *p)
{
    const char *t0 = p->tok.t[0];
    // Tested before the table is walked, so received text cannot reach a command by resembling
    // one.
    if (p->tok.remote[0]) {
        error_with_tokens("\nERROR: Text from the remote cannot name a command or a file, ", p->tok);
        return CMD_END_PASS;
    }
    for (const CommandRow &r : COMMANDS) {
        if (r.cmd == C_XMIT)
            xfer_reset_options();
        if (row_matches(r, t0))
            return run_command(p, r.cmd);
    }
    error_with_tokens("\nERROR: Unknown command, ", p->tok);
    return CMD_END_PASS;
}
