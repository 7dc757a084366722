// Call log and call accounting. ZR.LOG (in the LO directory) gets one line
// per event, "%s %s %s\r\n" with the month-day, hours:minutes and a text,
// while LG is TRUE; each line is flushed to disk as it is written, so a
// crash loses nothing already logged. A file that cannot be opened costs
// one message ("ERROR: Cannot open log: %s") and is tried again at the
// next line; the call goes on.
//
// A call's record runs from log_connect to end_call: end_call logs the
// DISCONNECT with the time used and credits the minutes and the file bytes
// to the directory entry of the call (call_entry/call_page), unless the
// terminal has just answered the remote with an ACK (end_call_suppress).
#pragma once

extern bool call_in_progress;
extern char connection_name[38];   // shown on the status line
extern char connect_time[10];      // time of day of the CONNECT
extern char call_start[10];        // time of day of the latest dial attempt
extern bool end_call_suppress;
// log_printer (config/startup.h): the log lines also go to the printer.
extern long call_bytes_sent, call_bytes_received;
// The transfer engine points this at its transfer time text ("%2d:%02d.%02d");
// rate_transfer reads the transfer's duration from it. Null: one second.
extern const char *log_transfer_time;
// The same duration in hundredths when the transfer timed itself that
// finely (the built-in protocols); 0: the text's whole seconds. Whole
// seconds alone rate a 1.9-second transfer as if it took one.
extern long log_transfer_centis;

// A call connected: the CONNECT line (speed, name padded to 32, the dial
// string of the current call) and the start of its record.
void log_connect(const char *name);
void end_call();
void calllog_close();
void time_report();       // Alt-U
void manual_log_entry();  // Alt-0
// One ZR.LOG line (date, time and the text); nothing when logging is off.
void log_write(const char *text);
// After each transferred file: the file (still open) and its description
// ("%s TX: %s" for a file sent, anything else counts as received).
void transfer_report(int handle, const char *description);
// Efficiency of a transfer of that many bytes in percent; *cps the rate.
int rate_transfer(long bytes, long *cps);
// A call the user placed by hand in the terminal (ATDT typed to the
// modem): the received lines are watched for the modem's CONNECT; with
// the CONNECT seen and the carrier up (whichever comes last) and no call
// in progress, the call starts as a Manual Dial would.
void call_watch_received(unsigned char c);
void call_carrier_rose();
