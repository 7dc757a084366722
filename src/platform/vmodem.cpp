// The virtual modem.
#include "platform/vmodem.h"

#include <cstdio>

#include "platform/uart_line.h"

int vmodem_open(Line &, int com)
{
    std::fprintf(stderr, "COM%d: the virtual modem is not available yet\n", com);
    return -1;
}
void vmodem_close(Line &) {}
int vmodem_rx_take(Line &, uint64_t) { return -1; }
bool vmodem_tx_ready(Line &, uint64_t) { return true; }
void vmodem_tx(Line &, uint8_t, uint64_t) {}
void vmodem_set_control(Line &, const LineControl &, uint64_t) {}
uint64_t vmodem_next_event(Line &) { return UART_NEVER; }
void vmodem_service(Line &, uint64_t) {}
int vmodem_pollfds(Line &, pollfd *, int) { return 0; }
void vmodem_polled(Line &, const pollfd *, int, uint64_t) {}
bool vmodem_pending(Line &) { return false; }
void vmodem_rebase(Line &, uint64_t) {}
