// Signals: SIGINT is ignored (Ctrl-C is a key like any other); SIGTERM and
// SIGHUP ask for the orderly shutdown; SIGWINCH asks for a redraw; crash
// signals restore the host terminal and end the process.
#pragma once

void sig_install();
// Set by SIGTERM or SIGHUP; the main loop polls it.
bool sig_shutdown_requested();
// Ask for the shutdown as that signal would (a hung-up terminal asks as
// SIGHUP); the first request is kept. Safe from any thread.
void sig_request_shutdown(int sig);
int sig_shutdown_signal();       // which signal, 0 when none
// The user asked to leave where the program could not ask (the display's
// "too small" notice): the same orderly shutdown, ending with code 0.
constexpr int SIG_USER_LEAVE = -1;
// The exit code for the shutdown asked for: 128 + the signal, 0 for
// SIG_USER_LEAVE.
int sig_exit_code();
// Tests: forget a shutdown request.
void sig_test_forget_shutdown();
bool sig_take_resize();          // a SIGWINCH arrived since the last call
