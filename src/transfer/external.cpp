#include "transfer/external.h"

void run_external_protocol(const char *, const char *, int) {}
void run_cis_b(const char *, const char *) {}
void zmodem_autostart_check(const uint8_t *, int) {}
