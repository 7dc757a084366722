#include "modem/dialer.h"

void redial_last(bool *connected) { *connected = false; }
void circular_dial(bool *connected) { *connected = false; }
