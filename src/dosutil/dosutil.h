// DOS and file utilities: child programs and doors, small file commands.
// Until they are built these commands do nothing.
#pragma once

void dos_shell();                               // Alt-1
void execute_dos_command();                     // Alt-=
void door_call(int kind, const char *command);  // Shift-F11 (kind 0)
void disk_directory();                          // Alt-L
void change_directory();                        // Alt-N
void view_file();                               // Alt-V
void copy_file();                               // Alt-Y
void print_file();                              // Alt-P
void kill_file();                               // Alt-K
void screen_dump();                             // Alt-2
// Runs a command through the command processor (empty: an interactive
// shell), with the line and screen given back to it; the child's result,
// or -1 when it cannot be started.
int spawn_command(const char *command);
