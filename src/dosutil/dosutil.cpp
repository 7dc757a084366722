#include "dosutil/dosutil.h"

void dos_shell() {}
void execute_dos_command() {}
void door_call(int, const char *) {}
int spawn_command(const char *) { return -1; }
