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
bool sig_take_resize();          // a SIGWINCH arrived since the last call
