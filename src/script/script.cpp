#include "script/script.h"

int script_depth = 0;
bool script_unending_alarm = false;

int script_start(const char *) { return 0; }
void execute_script_command() {}
