// Script language. Until scripts are built none runs.
#pragma once

extern int script_depth;          // nesting depth of running scripts
extern bool script_unending_alarm;

int script_start(const char *name);
// Alt-3: ask for a script name and run it.
void execute_script_command();
