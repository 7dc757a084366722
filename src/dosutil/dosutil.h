// DOS and file utilities: child programs and doors, small file commands.
//
// A child program (the shell, one command, an external protocol's batch
// file, a program a script names) runs while the terminal stays loaded:
// release_for_child gives back the port (its interrupt, not the call: DTR
// stays up and the line stays connected), the call log, the phone
// directory file, the windows and the far buffers; reclaim_after_child
// takes them back. The child has the host terminal in its normal mode
// while the display is suspended. An external protocol's child also gets
// the line on its standard input and output (platform/relay.h).
//
// A door hands the machine over: ZRDOOR.DAT is written (config/doordata.h)
// and the door program replaces the terminal; it runs the child and starts
// the terminal again in door mode (-E), which reads ZRDOOR.DAT back.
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
// A line as the file viewer shows it: BS takes back the character before
// it, TAB is eight blanks, at most `width` counted and then cut at `cut`.
char *expand_line_for_view(char *line, int width, int cut);
// The listing of Alt-L for a mask as typed, into the current window.
void disk_directory_list(const char *mask);
// Runs a command through the command processor (empty: an interactive
// shell), with the line and screen given back to it; the child's result,
// or -1 when it cannot be started. ".spawn" runs the program a script named
// with the script's argument fields (spawn_args).
int spawn_command(const char *command);
// Runs a program with its arguments (argv[0] its name, no command processor
// between, so no argument is split or expanded again), with the line and
// screen given back as spawn_command gives them; with_line: the child gets
// the port's line as its standard input and output. The result as for
// spawn_command; a start failure has shown its message.
int spawn_program(const char *program, const char *const argv[], bool with_line);
// With the line, Esc or Ctrl-X ends the child (its result is then what it
// ended with, 128 + SIGTERM as a rule); this says so after spawn_program.
extern bool child_stopped_by_key;

// The door program at door_host (the home directory's DOOR.EXE, a host
// path): when it is missing, the zrdoor built beside the terminal (in
// beside_dir) is copied there first, whole or not at all. 0 when a door
// program is there to run, -1 when there is none to install.
int door_program_ready(const char *door_host, const char *beside_dir);

void release_for_child();
void reclaim_after_child();

// The program and arguments of ".spawn", set by the script command that
// runs it: up to 10 fields of 84 characters, the first empty one ends them.
extern char spawn_args[10][85];

// Hooks of subsystems that hold files or lists across a child run (the
// phone directory file, the transmit list); null while there is none.
extern void (*child_release_hook)();
extern void (*child_reclaim_hook)();
