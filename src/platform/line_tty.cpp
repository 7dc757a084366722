// Host serial devices and ptys as lines.
#include <cstdio>

#include "platform/uart_line.h"

int tty_open(Line &, int com, const char *path, bool)
{
    std::fprintf(stderr, "COM%d: %s: serial devices are not supported yet\n", com, path ? path : "pty");
    return -1;
}
void tty_close(Line &) {}
int tty_pollfds(Line &, pollfd *, int) { return 0; }
void tty_polled(Line &, const pollfd *, int) {}
void tty_set_control(Line &, const LineControl &) {}
void tty_tx(Line &, uint8_t) {}
bool tty_tx_ready(Line &) { return true; }
