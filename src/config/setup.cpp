#include "config/setup.h"

int reconfigure_menu() { return 0; }
