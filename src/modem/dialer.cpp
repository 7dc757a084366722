// The dialers: dial strings, entry settings, the "Call Progress" wait of
// single dials, Manual Dial, Redial with its countdown and the circular
// dialer over the marked directory entries.
#include "modem/dialer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "config/settings.h"
#include "core/core.h"
#include "modem/calllog.h"
#include "modem/modem.h"
#include "phonedir/phonedir.h"
#include "platform/conio.h"
#include "platform/heap.h"
#include "screen/keyboard.h"
#include "screen/terminal.h"
#include "screen/window.h"
#include "script/script.h"
#include "serial/serial.h"
#include "serial/timer.h"

// Turns a directory entry or a typed number into a modem command, sends it and waits for the
// answer. Before the command goes out, end_call closes the record of the previous call; after it,
// keys and read_modem_result are polled until a CONNECT, a failure, a key or a timeout ends the
// wait. Single dials report through dial_connected and dial_busy, Redial and the circular dialer
// through their connected argument. The data format of the call waits in call_format until
// CONNECT, while call_entry, call_page and last_entry carry the directory entry to credit.
CurrentCall current_call;
int last_entry = 0;
bool dialed_from_directory = false;
bool dial_connected = false;
bool dial_busy = false;
bool dial_in_progress = false;
CallFormat call_format;
void (*dial_wait_hook)() = nullptr;

namespace {

constexpr int KEY_ESC = 27;
constexpr int DIAL_MAX = 59;
constexpr int QUEUE_SLOTS = 201;
// Slots 1 to 200 are used. Slot 0 stays empty because the queue number is raised before its first
// use, hence 201 slots.
constexpr int QUEUE_LAST = 200;
constexpr char SLOT_CANCELLED = 0x18;

#pragma pack(push, 1)
// Attempt record of one marked entry, kept for the whole circular run. first[0] doubles as the
// state: 0, SLOT_CANCELLED, or the first character of a time.
struct DialQueueSlot {
    char first[10];       // time of the first attempt; SLOT_CANCELLED; 0 = not yet dialled
    int16_t count;
};
#pragma pack(pop)
static_assert(sizeof(DialQueueSlot) == 12);

// Result numbers of the dialers.
constexpr int R_NO_CARRIER = 3, R_ERROR = 4, R_NO_DIAL_TONE = 6, R_BUSY = 7, R_NO_ANSWER = 8, R_VOICE = 12;

// The indicator characters and the settings they select.
struct Indicator {
    char c;
    char *(*text)();
};
char *ind_pf() { return settings.PF; }
char *ind_plus() { return settings.PPLUS; }
char *ind_star() { return settings.PSTAR; }
char *ind_bang() { return settings.PBANG; }
constexpr Indicator INDICATORS[] = {{'-', ind_pf}, {'+', ind_plus}, {'*', ind_star}, {'!', ind_bang}};

const char *indicator_text(char c)
{
    for (const Indicator &i : INDICATORS)
        if (i.c == c)
            return i.text();
    return nullptr;
}

bool is_indicator(char c) { return c && indicator_text(c) != nullptr; }

// Appends within the full buffer size: the space left is size minus the present length, so buf
// must already be terminated.
void append(char *buf, int size, const char *text)
{
    const int n = static_cast<int>(strlen(buf));
    copy_bounded(buf + n, text, size - n);
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Parity codes 0 to 3 give N, E, O and M; the mask keeps other values inside the string.
char parity_letter(int p) { return "NEOM"[p & 3]; }

// Esc and the other exits stop a modem that is still dialing.
void send_abort()
{
    for (const char *p = "A\r"; *p; p++) {
        com_put_byte(static_cast<uint8_t>(*p));
        delay_ms(10);
    }
}

// True only for a one-byte key; a nonzero second byte means a different key even when the first
// byte matches.
bool key_is(const char *key, int c) { return key[0] == c && key[1] == 0; }

// Gives 0 both for no key and for a two-byte key, so a caller that must tell these apart has to
// look at key[0] itself.
int upper_key(const char *key)
{
    if (key[1] || !key[0])
        return 0;
    const int c = static_cast<uint8_t>(key[0]);
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

// The dial string goes out paced as every command string does, but without
// the flush that follows them: a modem that connects at once (the virtual
// modem calling a board on this machine) answers within that time. The
// echo of the command is recognised and skipped by read_modem_result.
void dial_send(const char *s)
{
    com_send_paced(s);
}

void stamp_attempt()
{
    copy_bounded(current_call.last_dialed_at, time_text(), sizeof current_call.last_dialed_at);
    // Copied from the first stamp instead of reading the clock again, so the dialer and the call
    // accounting hold the same time.
    copy_bounded(call_start, current_call.last_dialed_at, sizeof call_start);
}

// Waits out one second from t0, reading keys and results; returns at once
// when on_poll says so (1).
template <typename F>
int poll_second(uint32_t t0, F on_poll)
{
    // The time is checked only between calls of on_poll. A callback that sleeps or reads a slow
    // result line can therefore stretch the second. With a silent line, read_modem_result waits
    // about 5 ms itself, which paces this loop.
    while (elapsed_centis(t0) < 100) {
        const int r = on_poll();
        if (r)
            return r;
    }
    return 0;
}

} // namespace

char dial_transfer_method()
{
    // A space (Manual Dial) or another code outside 'A' to 'Z' counts as no method.
    const char m = current_call.transfer_method;
    return (m >= 'A' && m <= 'Z') ? m : 0;
}

// Up to two indicators are taken from either end of the number and join the given prefix and
// suffix. For "-555-1234*" the prefix gains '-', the suffix gains '*' and 555-1234 stays; the
// result is PR, PF, 555-1234, P*, PO. Indicators inside the number, or beyond the second at an
// end, are sent as typed.
void build_dial_string(const char *number, const char *pre_in, const char *suf_in)
{
    char num[64], pre[16], suf[16];
    copy_bounded(num, number, sizeof num);
    copy_bounded(pre, pre_in, sizeof pre);
    copy_bounded(suf, suf_in, sizeof suf);
    for (int i = 0; i < 2 && is_indicator(num[0]); i++) {
        const char c[2] = {num[0], 0};
        append(pre, sizeof pre, c);
        // Moving strlen(num) bytes takes the terminator along: for "-5" the two bytes '5' and NUL
        // move down.
        memmove(num, num + 1, strlen(num));
    }
    for (int i = 0; i < 2; i++) {
        const size_t n = strlen(num);
        if (!n || !is_indicator(num[n - 1]))
            break;
        const char c[2] = {num[n - 1], 0};
        // Trailing indicators come off last one first: for 555*! the '!' is taken before the '*'.
        // That is why they are inserted rather than appended.
        str_insert(suf, sizeof suf, 1, c);
        num[n - 1] = 0;
    }
    char middle[256] = "";
    // Characters of pre and suf that are not indicators have no text and are dropped without a
    // message.
    for (const char *p = pre; *p; p++)
        if (const char *t = indicator_text(*p))
            append(middle, sizeof middle, t);
    append(middle, sizeof middle, num);
    for (const char *p = suf; *p; p++)
        if (const char *t = indicator_text(*p))
            append(middle, sizeof middle, t);
    char full[320];
    snprintf(full, sizeof full, "%s%s%s", settings.PR, middle, settings.PO);
    // The limit covers the finished string, so when the number and its indicator texts are long,
    // the end, PO included, is what gets cut.
    copy_bounded(current_call.dial_string, full, DIAL_MAX + 1);
}

// The port gets the speed of the entry but the data format of the settings, which is used while
// talking to the modem. The entry's own format is only stored in call_format; apply_connect_speed
// puts it on the port at CONNECT and clears the set flag.
void apply_entry_settings(const PhoneEntry &e)
{
    long speed = static_cast<long>(e.baud);
    // The speed is held between LB and MB, with MB checked last. With limits of 1200 and 9600, an
    // entry of 300 dials at 1200 and one of 19200 at 9600.
    if (speed < settings.LB)
        speed = settings.LB;
    if (speed > settings.MB)
        speed = settings.MB;
    port_speed = static_cast<int32_t>(speed);
    com_set_params(static_cast<uint32_t>(port_speed), static_cast<uint32_t>(port_speed), settings.ST, settings.DA,
                   settings.PA);
    call_format.set = true;
    // Stored values are normalised: only 2 gives two stop bits and only 7 gives seven data bits,
    // anything else gives 1 and 8.
    call_format.stop_bits = e.stop_bits == 2 ? 2 : 1;
    call_format.data_bits = e.data_bits == 7 ? 7 : 8;
    call_format.parity = e.parity & 3;
    // T and F force the choice; another character gives -1, which leaves the strip setting alone.
    call_format.strip = e.strip == 'T' ? 1 : (e.strip == 'F' ? 0 : -1);
    if (e.vt100 == 'T')
        term.vt_mode = true;
    else if (e.vt100 == 'F')
        term.vt_mode = false;
    else
        term.vt_mode = setting_true(settings.VT);
    half_duplex = e.half_duplex == 'T';
    // Has to follow com_set_params, which derives the strip setting anew and would undo the
    // entry's choice.
    call_format_apply_strip();
}

void call_format_apply_strip()
{
    // Off does not simply mean false: the flag then follows set_bit7. With -1 neither branch runs
    // and the derived value stands.
    if (call_format.strip == 1)
        strip_bit7 = true;
    else if (call_format.strip == 0)
        strip_bit7 = set_bit7;
}

void dial_fill_from_entry(const PhoneEntry &e)
{
    copy_bounded(current_call.destination, e.name, sizeof current_call.destination);
    copy_bounded(current_call.script_name, e.script, sizeof current_call.script_name);
    copy_bounded(current_call.password, e.password, sizeof current_call.password);
    current_call.transfer_method = e.transfer;
    char last[24];
    snprintf(last, sizeof last, "%.8s %.5s", e.date, e.time);
    // An empty date leaves a leading space, which is removed here. An entry with neither date nor
    // time ends up as an empty text.
    if (last[0] == ' ')
        memmove(last, last + 1, strlen(last));
    copy_bounded(current_call.last_called, last, sizeof current_call.last_called);
}

// Waits for one attempt and leaves the outcome in the two flags. After Esc, a timeout or a failure
// other than BUSY and NO CARRIER both are false, so a caller cannot tell these endings apart.
void call_progress(const char *dial_string)
{
    dial_connected = dial_busy = false;
    // Cleared first, because a suppress flag left from the last call would keep end_call from
    // logging and crediting it.
    end_call_suppress = false;
    end_call();
    win_open(14, 10, 67, 16, "Call Progress");
    cursor_hide();
    con_gotoxy(1, 2);
    con_cprintf(" Destination ...... %s\n Dialing Status ... Dialing.\n\n", current_call.destination);
    print_marked(" [Esc] Exit.");
    print_text_at(21, 3, "Waiting for CONNECT.");
    dial_in_progress = true;
    char ds[64];
    copy_bounded(ds, dial_string, sizeof ds);
    dial_send(ds);
    stamp_attempt();
    // 20 polls with a 60 ms pause make at least 1.2 seconds for one unit of CT. A CT of 50 gives
    // 1000 polls, or 60 seconds and more; a CT of 10 is raised to 40, giving 800 polls and at
    // least 48 seconds.
    int polls = clamp(settings.CT, 40, 1500) * 20;
    for (;;) {
        delay_ms(60);
        if (dial_wait_hook)
            dial_wait_hook();
        const int r = read_modem_result(21, 3);
        // By the time a CONNECT is returned, read_modem_result has already set the port to the
        // speed and format of the call.
        if (result_is_connect(r)) {
            dial_connected = true;
            break;
        }
        if (r == R_NO_CARRIER || r == R_BUSY || r == R_ERROR || r == R_NO_DIAL_TONE || r == R_NO_ANSWER ||
            r == R_VOICE) {
            dial_busy = r == R_NO_CARRIER || r == R_BUSY;
            clear_eol_at(1, 5);
            // Leaves the result readable before the window closes.
            sleep_seconds(2);
            break;
        }
        char key[4] = {0, 0, 0, 0};
        kbd_poll(key);
        if (key_is(key, KEY_ESC)) {
            send_abort();
            break;
        }
        if (--polls <= 0)
            break;
    }
    dial_in_progress = false;
    cursor_show();
    win_close();
}

// An index outside the page returns before anything is changed, so dial_connected then still holds
// the result of an earlier dial. A CONNECT is neither logged nor credited here; call_entry and
// call_page stay set to name the entry.
void dial_entry(int index, const char *pre, const char *suf)
{
    if (index < 1 || index > PHONE_PAGE_ENTRIES)
        return;
    call_entry = index;
    call_page = screen_page;
    dialed_from_directory = true;
    // A copy, because phone_page is a shared buffer that phone_page_load overwrites.
    const PhoneEntry e = phone_page.entry[index - 1];
    apply_entry_settings(e);
    build_dial_string(e.phone, pre, suf);
    dial_fill_from_entry(e);
    call_progress(current_call.dial_string);
    if (!dial_connected) {
        // The entry moves to last_entry so that a later Redial can credit it, and call_entry 0
        // says that no entry is connected. call_page keeps its value, since Redial needs it as
        // well.
        last_entry = call_entry;
        call_entry = 0;
    }
}

void manual_dial()
{
    end_call_suppress = false;
    // Must run before call_entry and call_page are cleared below, as end_call credits the minutes
    // of the old call through them.
    end_call();
    win_open(32, 1, 75, 11, "Manual Dial");
    con_cprintf("\n Prefixes & Suffixes:\n   -  .... %s\n   +  .... %s\n   *  .... %s\n   !  .... %s", settings.PF,
                settings.PPLUS, settings.PSTAR, settings.PBANG);
    con_cputs("\n\n Enter Phone Number: ");
    current_call.script_name[0] = 0;
    current_call.last_called[0] = 0;
    current_call.password[0] = 0;
    call_entry = call_page = 0;
    // A redial of a typed number must not credit an entry dialled before it.
    last_entry = 0;
    current_call.transfer_method = ' ';
    char number[44] = "";
    input_new(number, 40, 0);
    // Giving up here leaves the previous dial_string and destination in place, so Redial still has
    // a string to send.
    if (input_end_key == KEY_ESC || !number[0]) {
        win_close();
        return;
    }
    build_dial_string(number, "", "");
    com_parameters_dialog();
    com_set_params(static_cast<uint32_t>(port_speed), static_cast<uint32_t>(port_speed), settings.ST, settings.DA,
                   settings.PA);
    // Taken from the port, with the strip choice -1 because a typed number has no entry to supply
    // one.
    call_format = {true, port.stop_bits == 2 ? 2 : 1, port.data_bits == 7 ? 7 : 8, port.parity & 3, -1};
    copy_bounded(current_call.destination, "Manual Dial", sizeof current_call.destination);
    call_progress(current_call.dial_string);
    dialed_from_directory = false;
    win_close();
}

void connect_banner(int wait)
{
    con_clrscr();
    con_cprintf("CONNECT with %s", current_call.destination);
    if (wait)
        con_cputs("\nPress Any Key...");
    alarm_repeat(script_depth);
    con_cputs("\r\n");
}

// Updates the entry on disk. The page is loaded again first, since phone_page may hold another
// one; whatever the buffer held before is lost. If the directory cannot be opened, the credit is
// silently skipped.
void dial_credit_entry()
{
    if (call_entry < 1 || call_entry > PHONE_PAGE_ENTRIES)
        return;
    // A directory that was already open stays open; only one opened here is closed again.
    const bool was_open = phone_dir_is_open;
    if (!was_open && !phone_dir_open_plain())
        return;
    // An update never grows the file nor revives an empty slot.
    if (call_page >= 0 && call_page < phone_page_count()) {
        phone_page_load(call_page);
        PhoneEntry &e = phone_page.entry[call_entry - 1];
        if (phone_entry_in_use(e)) {
            phone_entry_credit_call(e);
            phone_page_store(call_page);
        }
    }
    if (!was_open)
        phone_dir_close();
}

// Sends the same dial_string over and over. One counter, remaining, covers both the wait for an
// answer and the pause before the next attempt.
void redial_last(bool *connected)
{
    *connected = false;
    end_call_suppress = false;
    end_call();
    // Empty until a number has been dialled; connected is then already false.
    if (!current_call.dial_string[0])
        return;
    cursor_hide();
    int attempts = 0;
    char title[40];
    snprintf(title, sizeof title, "Redial Every %d Seconds", settings.RT);
    win_open(7, 5, 75, 17, title);
    com_set_params(static_cast<uint32_t>(port_speed), static_cast<uint32_t>(port_speed), settings.ST, settings.DA,
                   settings.PA);
    // For display only. A format still waiting for its CONNECT is shown if there is one; after a
    // CONNECT has used it up, the port's present format is shown.
    const CallFormat f = call_format.set ? call_format : CallFormat{true, port.stop_bits, port.data_bits, port.parity, -1};
    con_cprintf("\n  Destination ....... %s\n  Last Called At .... %s\n  Dialing String .... %s\n"
                "  Parameters ........ %ld %c %d %d\n  First Dialed At ...\n  Last Dialed At ....\n"
                "  Dial Count ........ %d\n  Dialing Status ....\n",
                current_call.destination, current_call.last_called, current_call.dial_string,
                static_cast<long>(port_speed), parity_letter(f.parity), f.data_bits, f.stop_bits, 0);
    modem_speaker(0);
    print_text_at(23, 6, time_text());
    dial_in_progress = true;
    const int rt = settings.RT;
    // Starting at 0 makes the first pass of the loop dial at once.
    int remaining = 0;
    bool done = false;
    while (!done) {
        if (remaining <= 1) {
            clear_eol_at(1, 11);
            stamp_attempt();
            print_text_at(23, 7, current_call.last_dialed_at);
            print_text_at(23, 9, "Dialing.");
            clear_eol_at(23, 9);
            print_text_at(23, 9, "Dialing.");
            attempts++;
            print_at(23, 8, "%d", attempts);
            // With RT 30 and CT 45 this is 73. The wait runs from 72 down to 31, the countdown
            // shows 30 to 1, and the next dial follows after about 72 seconds.
            remaining = rt + settings.CT - 2;
            dial_send(current_call.dial_string);
            clear_eol_at(23, 9);
            print_text_at(23, 9, "Waiting for CONNECT.");
            print_marked_at(1, 11, "  [Esc] Exit");
        }
        remaining--;
        // The pause has begun: the countdown appears and N is offered.
        if (remaining <= rt) {
            clear_eol_at(22, 9);
            print_at(22, 9, " Countdown: %d seconds.", remaining);
            clear_eol_at(1, 11);
            print_marked_at(1, 11, "  [N]ext, [Esc] Exit");
        }
        if (dial_wait_hook)
            dial_wait_hook();
        uint32_t t0;
        clock_centis(&t0);
        // The returned value is not used; the callback steers the outer loop through remaining,
        // done and connected.
        poll_second(t0, [&]() -> int {
            char key[4] = {0, 0, 0, 0};
            kbd_poll(key);
            if (key_is(key, KEY_ESC)) {
                clear_eol_at(23, 9);
                print_text_at(23, 9, "Disconnecting.");
                com_send_string("A\r");
                sleep_seconds(1);
                // Drops the modem's reply to the abort, so that it is not read later as a result.
                com_flush_input();
                done = true;
                return 1;
            }
            // N counts only during the countdown; 0 makes the next pass dial immediately.
            if (upper_key(key) == 'N' && remaining <= rt) {
                remaining = 0;
                return 1;
            }
            const int r = read_modem_result(23, 9);
            if (result_is_connect(r)) {
                *connected = true;
                done = true;
                return 1;
            }
            if (result_is_failure(r)) {
                sleep_seconds(4);
                // Skips the rest of the answer time: with RT 30 the next pass lowers 31 to 30 and
                // the countdown starts in full.
                remaining = rt + 1;
                return 1;
            }
            return 0;
        });
    }
    dial_in_progress = false;
    if (*connected) {
        cursor_show();
        log_connect(current_call.destination);
        // Brings back the entry of the directory dial that failed earlier. After a Manual Dial
        // last_entry is 0 and nothing is credited.
        call_entry = last_entry;
        if (call_entry)
            dial_credit_entry();
        if (!current_call.script_name[0])
            connect_banner(1);
    }
    win_close();
    cursor_show();
}

namespace {

// State shared between circular_dial and the helpers. Clearing running ends the whole run, not
// just the current entry. The slots belong to circular_dial, which frees them.
struct CircularRun {
    DialQueueSlot *slots;
    bool running;
    bool connected;
};

// Five seconds for N, R or Esc after a BUSY; true when repeat got chosen.
bool ask_after_busy(CircularRun &run, bool repeat)
{
    print_marked_at(1, 11, "  [N]ext, [R]epeat, [Esc] Exit");
    uint32_t t0;
    clock_centis(&t0);
    // Other keys are ignored. When the five seconds pass without a choice, the caller's repeat
    // value comes back unchanged and the dialer moves on.
    while (elapsed_centis(t0) < 500) {
        char key[4] = {0, 0, 0, 0};
        kbd_poll(key);
        if (key_is(key, KEY_ESC)) {
            run.running = false;
            break;
        }
        const int k = upper_key(key);
        if (k == 'N')
            break;
        if (k == 'R') {
            repeat = true;
            clear_eol_at(1, 11);
            break;
        }
        if (!key[0])
            delay_ms(10);
    }
    return repeat;
}

// One marked entry: attempts until it connects, times out, fails or the
// user moves on. Slot q counts the attempts.
void dial_marked_entry(const PhoneEntry &e, int q, CircularRun &run)
{
    DialQueueSlot &slot = run.slots[q];
    cursor_hide();
    con_clrscr();
    dial_fill_from_entry(e);
    build_dial_string(e.phone, "", "");
    // Lives across the attempts of this entry: once R is chosen, later attempts repeat without
    // asking.
    bool repeat = false;
    for (bool again = true; again;) {
        again = false;
        stamp_attempt();
        if (slot.first[0] == 0)
            copy_bounded(slot.first, current_call.last_dialed_at, sizeof slot.first);
        slot.count++;
        // Must come before the screen is printed, which reads port_speed and call_format.
        apply_entry_settings(e);
        con_clrscr();
        con_cprintf("\n  Destination ....... %s\n  Last Called At .... %s\n  Dialing String .... %s\n"
                    "  Parameters ........ %ld %c %d %d\n  First Dialed At ... %.10s\n  Now Dialing At .... %s\n"
                    "  Dial Count ........ %d\n  Dial Status ....... Dialing\n\n",
                    current_call.destination, current_call.last_called, current_call.dial_string,
                    static_cast<long>(port_speed), parity_letter(call_format.parity), call_format.data_bits,
                    call_format.stop_bits, slot.first, current_call.last_dialed_at, slot.count);
        print_marked("  [N]ext, [C]ancel, [R]epeat, [Esc] Exit");
        // Clears the line before dialing, so a late result of the previous attempt is not taken
        // for the answer to this one.
        com_drain_and_flush();
        dial_send(current_call.dial_string);
        // One count is one second here, with at least 40 of them.
        int remaining = settings.CT < 40 ? 40 : settings.CT;
        clear_eol_at(23, 9);
        print_text_at(23, 9, "Waiting for CONNECT.");
        bool leave = false;
        while (!leave && !again) {
            // Time is up without a result. With repeat chosen the same entry is dialled again,
            // otherwise the next one gets its turn.
            if (remaining == 0) {
                if (repeat)
                    again = true;
                else
                    leave = true;
                break;
            }
            print_at(45, 9, "%d. ", remaining);
            remaining--;
            if (dial_wait_hook)
                dial_wait_hook();
            uint32_t t0;
            clock_centis(&t0);
            poll_second(t0, [&]() -> int {
                char key[4] = {0, 0, 0, 0};
                kbd_poll(key);
                const int k = upper_key(key);
                // R does not interrupt the attempt; it only decides what happens when it ends.
                if (k == 'R') {
                    repeat = true;
                    print_text_at(1, 11, "  Repeat, if BUSY, is selected.");
                } else if (key[0]) {
                    clear_eol_at(23, 9);
                    print_text_at(23, 9, "Disconnecting.");
                    com_send_string("A\r");
                    sleep_seconds(1);
                    com_flush_input();
                    // The other keys, N included, abort the attempt. Esc also ends the run and C
                    // drops the entry, while after N the entry keeps its mark and comes round
                    // again in the next pass.
                    if (key_is(key, KEY_ESC))
                        run.running = false;
                    else if (k == 'C')
                        slot.first[0] = SLOT_CANCELLED;
                    leave = true;
                    return 1;
                }
                const int r = read_modem_result(23, 9);
                if (result_is_connect(r)) {
                    run.connected = true;
                    leave = true;
                    return 1;
                }
                if (!result_is_failure(r))
                    return 0;
                const bool busy_like = r == R_NO_CARRIER || r == R_BUSY || r == R_NO_ANSWER;
                if (busy_like) {
                    if (!repeat)
                        repeat = ask_after_busy(run, repeat);
                    // Esc at the prompt clears running, and then the entry is left even though the
                    // line was only busy.
                    if (repeat && run.running) {
                        print_text_at(1, 11, "  Repeating on BUSY.");
                        sleep_seconds(1);
                        again = true;
                    } else {
                        leave = true;
                    }
                    return 1;
                }
                if (repeat && (r == R_ERROR || r == R_VOICE))
                    return 0;   // the timeout redials
                // Without repeat a missing dial tone stops the whole run, as the next number would
                // meet the same dead line. With repeat the wait goes on until the timeout redials.
                if (r == R_NO_DIAL_TONE) {
                    if (!repeat) {
                        run.running = false;
                        leave = true;
                        return 1;
                    }
                    return 0;
                }
                // Only ERROR and VOICE without repeat get here. The number is taken as unusable
                // and loses its mark, so it is not dialled in later passes.
                slot.first[0] = SLOT_CANCELLED;
                leave = true;
                return 1;
            });
        }
    }
    cursor_show();
}

} // namespace

void circular_dial(bool *connected)
{
    *connected = false;
    auto *slots = static_cast<DialQueueSlot *>(far_alloc(sizeof(DialQueueSlot) * QUEUE_SLOTS));
    if (!slots) {
        // Nothing dialled, nothing lost: the user hears why.
        win_open(17, 5, 63, 9, "");
        error_message("Not enough memory");
        wait_any_key();
        win_close();
        return;
    }
    // Zero means not yet dialled, with a count of 0, in all slots.
    memset(slots, 0, sizeof(DialQueueSlot) * QUEUE_SLOTS);
    end_call_suppress = false;
    // Closes the old call while call_entry and call_page still name it; the loops below reuse
    // both.
    end_call();
    modem_speaker(0);
    if (!phone_dir_open_plain()) {
        char path[84];
        phone_dir_path(path);
        win_open(10, 8, 71, 14, "");
        error_access(path);
        alarm_repeat(0);
        win_close();
        far_free(slots);
        return;
    }
    const int pages = phone_page_count();
    win_open(7, 5, 75, 17, "Circular Dialing");
    CircularRun run{slots, true, false};
    bool started = false;
    // Set only after the early returns, so none of them can leave it true.
    dial_in_progress = true;
    // Pages count from 0 and entries from 1. With 16 entries on a page, entry 3 of page 1 has
    // number 19.
    const int start_number = screen_page * PHONE_PAGE_ENTRIES + screen_entry;
    while (run.running && !run.connected) {
        int q = 0, dialled = 0;
        for (int page = 0; page < pages && run.running && q < QUEUE_LAST && !run.connected; page++) {
            phone_page_load(page);
            call_page = page;
            for (int index = 1; index <= PHONE_PAGE_ENTRIES && run.running && !run.connected; index++) {
                // Set before dialing, so that after a CONNECT it names the connected entry for
                // end_call.
                call_entry = index;
                // The first pass begins at the entry highlighted on the screen.
                if (!started && page * PHONE_PAGE_ENTRIES + index >= start_number)
                    started = true;
                PhoneEntry &e = phone_page.entry[index - 1];
                if (!phone_entry_in_use(e) || e.mark != MARK_ON)
                    continue;
                q++;
                // Keeps an entry on the same slot in every pass. If A, B and C hold slots 1, 2 and
                // 3 and B is cancelled, B has lost its mark; C then arrives with 2, skips it and
                // finds its own count in 3 again.
                while (q <= QUEUE_LAST && slots[q].first[0] == SLOT_CANCELLED)
                    q++;
                if (q > QUEUE_LAST)
                    break;
                // Entries before the starting point are counted and take a slot in the first pass
                // too, though they are not dialled yet.
                dialled++;
                if (started)
                    dial_marked_entry(e, q, run);
                if (slots[q].first[0] == SLOT_CANCELLED) {
                    // Stored in the directory file, so the entry stays out of later runs until it
                    // is marked again.
                    e.mark = MARK_OFF;
                    phone_page_store(page);
                }
                if (run.connected) {
                    log_connect(current_call.destination);
                    // The connected entry leaves the queue, so the next circular run goes on with
                    // the others. The page is loaded and the file open, so the credit is stored
                    // directly, without dial_credit_entry.
                    e.mark = MARK_OFF;
                    phone_entry_credit_call(e);
                    phone_page_store(page);
                    if (!current_call.script_name[0])
                        connect_banner(1);
                }
            }
            if (!run.connected) {
                last_entry = call_entry;
                call_entry = 0;
            }
        }
        // From the second pass on, dialing begins at the first marked entry. This also covers a
        // starting point behind the last marked one.
        started = true;
        if (run.connected || !run.running)
            break;
        // No marked entry is left; without this stop the loop would go round for ever.
        if (dialled == 0) {
            run.running = false;
            con_cputs("\n\n\n");
            con_clreol();
            wait_any_key();
        }
    }
    dial_in_progress = false;
    phone_dir_close();
    win_close();
    *connected = run.connected;
    far_free(slots);
}
