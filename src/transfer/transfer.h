// File transfer. Until the transfer engine is built: the option record's
// checksum-receive switch and the protocol menu that the settings fill in.
// External protocols and the Zmodem auto-start are in external.h.
#pragma once
#include <cstdint>

constexpr int PROTO_MENU_SIZE = 22;     // codes A to V
struct ProtocolMenuEntry {
    char key;
    char label[16];
    char upper[16];
    bool available;
};
extern ProtocolMenuEntry proto_menu[PROTO_MENU_SIZE];

extern bool xfer_checksum_rx;           // Alt-5
extern int xfer_retry_a, xfer_retry_b;  // cleared by "Continue?"

// The user commands: PgDn/Alt-R, PgUp/Alt-T, Alt-A (empty name: ask).
void receive_command();
void transmit_command();
void ascii_transmit(const char *name);
