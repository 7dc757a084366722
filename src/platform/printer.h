// Printer: LPT1 (INT 17h), the DOS PRN device and print screen (INT 05h).
// Output goes to a file (default "PRINTER.OUT" in the home directory:
// $ZRPATH when set, else the current directory), appended to, or, with
// "|COMMAND", to a pipe into a command run by /bin/sh. A command that ends
// or fails is a printer error (-1), never the end of the program.
#pragma once
#include <string>

int prn_set_target(const char *desc);  // 0 ok, -1 bad desc; opened lazily; null or "" = default
int prn_putc(int c);                   // 0 ok, -1 printer error
void prn_print_screen();               // the 25 rows of the video cells, as text
void prn_flush();
void prn_close();
// Tests: keep output in memory instead (turning it on clears what was kept).
void prn_capture(bool on);
const std::string &prn_captured();
