// TCP and telnet connections as lines.
#include <cstdio>

#include "platform/uart_line.h"

int net_open(Line &, int com, const char *hostport, bool)
{
    std::fprintf(stderr, "COM%d: %s: network lines are not supported yet\n", com, hostport);
    return -1;
}
void net_close(Line &) {}
int net_pollfds(Line &, pollfd *, int) { return 0; }
void net_polled(Line &, const pollfd *, int) {}
void net_tx(Line &, uint8_t) {}
bool net_tx_ready(Line &) { return true; }
bool net_pending(Line &) { return false; }
