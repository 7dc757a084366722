// Dialer: dial strings, call progress, redial and the circular dialer.
// Until the dialer is built, Alt-G and Alt-6 connect nothing.
#pragma once

// Alt-G: redial the last number until it connects or the user gives up.
void redial_last(bool *connected);
// Alt-6: dial the marked directory entries pass after pass.
void circular_dial(bool *connected);
