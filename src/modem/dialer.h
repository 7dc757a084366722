// Dialer: places calls. Five ways start one: the highlighted directory
// entry, Auto Dial (an entry by number), Manual Dial (a typed number),
// Redial last number (Alt-G, again and again with a countdown) and the
// circular dialer (Alt-6, the marked entries pass after pass). All build
// the dial string from PR, the number with its indicator characters
// ('-', '+', '*', '!' select PF, P+, P*, P!) and PO, apply the entry's
// port settings, read results with read_modem_result and, on CONNECT, log
// the call and credit the entry.
//
// State: `current_call` describes the call being dialled or connected
// (the transfer front end takes its transfer method, the script language
// its password and script); `call_entry`/`call_page` (phonedir.h) name
// its directory entry; `last_entry` keeps the entry of a directory dial
// that did not connect, so that Redial can still credit it.
#pragma once
#include <cstdint>

struct PhoneEntry;

struct CurrentCall {
    char destination[32];
    char dial_string[60];     // at most 59 characters
    char last_called[22];
    char script_name[16];
    char password[32];
    char transfer_method;     // protocol code, ' ' none (Manual Dial), PROTOCOL_NONE
    char last_dialed_at[10];  // time of day of the latest attempt
};
extern CurrentCall current_call;

extern int last_entry;
extern bool dialed_from_directory;
extern bool dial_connected;      // results of the last call_progress
extern bool dial_busy;           // ended by BUSY or NO CARRIER
extern bool dial_in_progress;    // a dialer waits for a result: the carrier is its business

// The data format of the call, applied on CONNECT by apply_connect_speed.
struct CallFormat {
    bool set;
    int stop_bits, data_bits, parity;
    int strip;            // 8th-bit strip: 1 on, 0 off, -1 as SR
};
extern CallFormat call_format;
// The entry's 8th-bit choice over what com_set_params derived.
void call_format_apply_strip();

// Called at every poll of the Call Progress wait and once a second while
// Redial or the circular dialer waits (tests play the modem and watch the
// countdown through it); null when nobody watches.
extern void (*dial_wait_hook)();

// The transfer method of the connected call: a protocol letter 'A'..'V',
// or 0 when none was chosen.
char dial_transfer_method();

// Dial string of number with indicator texts pre and suf (they may
// already hold indicators) into current_call.dial_string.
void build_dial_string(const char *number, const char *pre, const char *suf);
void apply_entry_settings(const PhoneEntry &e);
// Fill current_call from an entry (destination, script, password,
// transfer method, last called).
void dial_fill_from_entry(const PhoneEntry &e);
// Dial entry index (1..16) of the loaded screen page.
void dial_entry(int index, const char *pre, const char *suf);
// Sends the dial string and waits in the "Call Progress" window; the
// result in dial_connected / dial_busy.
void call_progress(const char *dial_string);
void manual_dial();
// Alt-G: redial the last number until it connects or the user gives up.
void redial_last(bool *connected);
// Alt-6: dial the marked directory entries pass after pass.
void circular_dial(bool *connected);
void connect_banner(int wait);
// Credit the connect to the directory entry call_entry of call_page
// (open the file when needed, update, store, close again).
void dial_credit_entry();
