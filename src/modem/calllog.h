// Call log and call accounting. Until the call log is built a connection
// is only remembered for the status line.
#pragma once

extern bool call_in_progress;
extern char connection_name[38];
extern char connect_time[10];
extern bool end_call_suppress;

void log_connect(const char *name);
void end_call();
void calllog_close();
void time_report();       // Alt-U
void manual_log_entry();  // Alt-0
// One ZR.LOG line (date, time and the text); nothing when logging is off.
void log_write(const char *text);
// After each transferred file: the file (still open) and its description.
void transfer_report(int handle, const char *description);
// Efficiency of a transfer of that many bytes in percent; *cps the rate.
int rate_transfer(long bytes, long *cps);
