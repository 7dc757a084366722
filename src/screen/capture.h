// Capture buffer and capture file. Until capture is built the session is
// not captured: capture stays off and capture_put keeps nothing.
#pragma once

enum { CAPTURE_OFF = 0, CAPTURE_ON = 1, CAPTURE_SUSPENDED = 2 };
extern int capture_state;

void capture_put(int c);
int capture_kb();                    // kilobytes held
void capture_toggle(const char *name);
void capture_suspend_toggle();
void capture_view();
void capture_leave();
