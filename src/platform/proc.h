// Environment and child programs. The command processor is COMSPEC when
// set, else $SHELL, else /bin/sh; a "batch file" NAME.BAT is a shell script.
// A child gets the host terminal in its normal mode while the display is
// suspended.
#pragma once

const char *env_get(const char *name);
int env_put(const char *name_equals_value);     // "NAME=value"; 0 or -1

// Run the command processor: command null = interactive shell. Returns the
// child's exit code, or -1 when it could not be started.
int proc_shell(const char *command);
// The descriptor that the children started from now on get as their
// standard input and output (a line given to them); -1: the host terminal.
void proc_child_stdio(int fd);
// Run a program with arguments (argv[0] is its name), wait for it.
int proc_exec_wait(const char *program, char *const argv[]);
// The same, asking stop() every few milliseconds while the child runs:
// when it answers true the child is ended by its PID (SIGTERM, SIGKILL
// after two seconds) and the result is what it ended with.
int proc_exec_wait_until(const char *program, char *const argv[], bool (*stop)());
// Replace this process (EXEC without return). Returns -1 only on failure.
int proc_exec_replace(const char *program, char *const argv[]);
// The running program's own executable.
const char *proc_self_exe();
