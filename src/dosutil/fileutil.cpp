#include "dosutil/dosutil.h"

void disk_directory() {}
void change_directory() {}
void view_file() {}
void copy_file() {}
void print_file() {}
void kill_file() {}
void screen_dump() {}
