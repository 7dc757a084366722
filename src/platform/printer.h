// Printer: LPT1 (INT 17h), the DOS PRN device and print screen (INT 05h).
// Output goes to a file (default "PRINTER.OUT" in the home directory) or,
// with "|COMMAND", to a pipe into a command.
#pragma once
#include <string>

int prn_set_target(const char *spec);  // 0 ok, -1 bad spec; opened lazily
int prn_putc(int c);                   // 0 ok, -1 printer error
void prn_print_screen();               // the 25 rows of the video cells, as text
void prn_flush();
void prn_close();
// Tests: keep output in memory instead.
void prn_capture(bool on);
const std::string &prn_captured();
