#include "dosutil/dosutil.h"

void dos_shell() {}
void execute_dos_command() {}
void door_call(int, const char *) {}
void disk_directory() {}
void change_directory() {}
void view_file() {}
void copy_file() {}
void print_file() {}
void kill_file() {}
void screen_dump() {}
int spawn_command(const char *) { return -1; }
