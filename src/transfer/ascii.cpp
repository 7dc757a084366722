#include "transfer/transfer.h"

void ascii_transmit(const char *) {}
