// File transfer. Until the transfer engine is built: the option record's
// checksum-receive switch and the protocol menu that the settings fill in.
// External protocols and the Zmodem auto-start are in external.h.
#pragma once
#include <cstdint>
#include <cstdio>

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

// ASCII transmit's parts: the pacing character of `PC` (0 none), the line
// end of `EL`, a text sent with the character delay and echo, the wait for
// the transmit ring, and a whole open text file (the number of lines).
int ascii_pacing_char(const char *pc);
void ascii_line_end(const char *el, char *out);
void send_text(const char *text);
int wait_output_below(int n);
int ascii_send_file(FILE *f);
