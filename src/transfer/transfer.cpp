/*
 * Defines the protocol menu table, receive checksum flag and shared error counters.
 */
#include "transfer/transfer.h"

ProtocolMenuEntry proto_menu[PROTO_MENU_SIZE];
bool xfer_checksum_rx = false;
int xfer_retry_a = 0, xfer_retry_b = 0;

void receive_command() {}
void transmit_command() {}
