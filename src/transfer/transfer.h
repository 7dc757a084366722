// File transfer: one engine under every built-in protocol (Xmodem with
// checksum, CRC-16 and 1 KB blocks, Ymodem, Ymodem batch, Telink, 1k Telink
// with Modem7 names, SEAlink, MEGAlink, WXmodem), the conversations of the
// sender and the receiver, the batch headers, and the front end (the
// Receive and Transmit commands, the protocol menu, the transmit list).
//
// State: `xfer_opts` says which protocol runs and is set by the presets;
// it lives from one protocol selection to the next. The sender's ring of
// block buffers and the receiver's frame buffer live for one run;
// `xfer_buffer` (MX x 128 bytes, config/startup.h) for the program.
// `transfer_result` is what survives a run, for scripts. Only the frame
// receiver (block_receive) polls the port; the checks, the escaping and
// the header decoders are functions over bytes (xfer_engine.h).
// External protocols and the Zmodem auto-start are in external.h.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int PROTO_MENU_SIZE = 22;     // codes A to V
struct XferBlock;

struct ProtocolMenuEntry {
    char key;            // menu letter; ' ' when the entry has none
    char label[16];      // text after "[k]  "
    char upper[16];      // the name in `protocol_names`
    bool available;      // shown in the menu
};
// Codes A..L are built in; M..V are the external slots E0..E9, which the
// settings fill from the E rows.
extern ProtocolMenuEntry proto_menu[PROTO_MENU_SIZE];

// (code, key) for A..V in code order, then (Esc, Esc) and (CR, CR). The
// hidden codes C, H and L have a blank key and a stand-by letter.
struct ProtocolKey {
    char code;
    char key;
    char standby;
};
constexpr int PROTO_KEY_MAP_SIZE = PROTO_MENU_SIZE + 2;
extern ProtocolKey protocol_key_map[PROTO_KEY_MAP_SIZE];
// Brings the external slots of protocol_key_map in line with proto_menu
// (after the settings were loaded or changed).
void protocol_key_map_update();

extern bool xfer_checksum_rx;           // Alt-5: receive in checksum mode
// consecutive_errors and total_errors of the running transfer; the
// "Continue?" prompt clears both.
extern int xfer_retry_a, xfer_retry_b;

// The transfer option record.
struct XferOpts {
    uint8_t opt_1k;
    uint8_t opt_sealink;
    uint8_t opt_ack_packets;
    uint8_t opt_ymodem_batch;
    uint8_t opt_megalink;
    uint8_t opt_windowed;
    uint8_t opt_batch;
    uint8_t start_char_seen;
    uint8_t rx_recovering;
    uint8_t check_mode;        // 0 checksum, 1 CRC-16, 2 CRC-32
    char escape_set[8];
    uint32_t gap_timeout;      // centiseconds between bytes of a frame
    uint16_t crc_init_value;   // 0, or 0xFFFF for the MEGAlink "f" variant
};
extern XferOpts xfer_opts;

void xfer_reset_options();
void xfer_preset_batch_receive();
void xfer_preset_megalink();
void xfer_preset_sealink();
void xfer_preset_wxmodem();
void xfer_preset_ymodem_batch();

// 0 success, 1 failed, skipped or canceled, 3 a file to send cannot be opened.
extern int transfer_result;
extern char protocol_tag[8];           // "XMODEM", "YMODEM", "TELINK" ...
// A code A..Z set by dialling an entry with a transfer method or by a
// script skips the protocol menu; blank or 0 for none.
extern char preselected_protocol;
extern char transfer_start_text[10];
extern char transfer_time_text[10];
// A file's transfer clock: the start (the time of day shown and the
// hundredths it is rated on), and the stop that sets the time text and
// the duration ZR.LOG's rating reads.
void xfer_clock_start();
void xfer_clock_stop();
// The requested file name of the receive dialog (a batch receive sets "*").
extern char xfer_file_name[61];

// The files to send.
struct TransmitNode {
    char name[256];            // file name (host names may be long)
    uint8_t selected;
    uint32_t size;
    TransmitNode *next;
    TransmitNode *prev;
};
extern TransmitNode *transmit_list;
extern char send_directory[61];
// Expands a blank- or ';'-separated list of specifications (wildcards
// allowed) into transmit_list; the number of files, their total in *total.
int build_transmit_list(const char *pattern, long *total);
void transmit_list_free();
// Interactive pick list over transmit_list (nothing marked at the start).
void pick_list();

// Sends every file of transmit_list with the protocol of xfer_opts.
void send_files();
// Receives one file under that name, or with opt_batch a batch into the
// directory part of the path.
void receive_files(const char *name);

// SEAlink and MEGAlink (sealink.cpp): the receiver's header exchange for
// the next file of a batch (ACK: a file follows, its name, size and time
// taken; CAN: the batch ended); whether the sender's ring still holds the
// block a NAK names; and the MEGAlink sender's answer when it does not:
// the file is canceled (1) rather than continued with a gap.
uint8_t windowed_header_receive(char *name, int size, int tries);
// A received block 0 of SEAlink or MEGAlink: 1 when it is good (name, size,
// time and the CRC-32 registers taken), else 0 with the error shown.
int windowed_header_take(const XferBlock *f, char *name, int size);
int windowed_nak_servable(uint8_t block);
int windowed_nak_refused(uint8_t block);
// Before a file header the sender drains its output; SEAlink and MEGAlink
// keep the input, where the receiver's request may already wait.
void windowed_keep_request();

// WXmodem (wxmodem.cpp): a receiver's 'W' turns an Xmodem send into
// WXmodem (1, or 0 when this sender cannot run it and waits for the
// fall-back); the sender's window, acknowledgements and flow control.
int wxmodem_accept_offer();
void wxmodem_sender_setup();

// The front end.
const char *protocol_name(char code);      // `protocol_names`, "" for none
char proto_code_from_letter(char key);
int proto_count_available();
char proto_normalize_code(char code);
// The name found on the terminal screen before the cursor, or "".
void screen_file_name(char *out);
// 'R' or 'T'; the code chosen and the name entered. Tab (when a pick list
// is allowed) or 0.
int transfer_dialog(char direction, char *code, char *name);
void after_transfer_pause();
// The option presets of a built-in code for 'R' (receive) or 'T'; 1 when
// the code is a built-in protocol, else 0 (nothing changed).
int xfer_apply_preset(char direction, char code);

// The user commands: PgDn/Alt-R, PgUp/Alt-T, Alt-A (empty name: ask).
void receive_command();
void transmit_command();
void ascii_transmit(const char *name);

// ASCII transmit's parts: the pacing character of `PC` (0 none), the line
// end of `EL`, a text sent with the character delay and echo, the wait for
// the transmit ring, and a whole open text file (the number of lines;
// `transfer_result` 0 when all of it went, 1 when it was stopped). A file
// that is not sent at all (not opened, or Esc at the prompt) leaves 3.
int ascii_pacing_char(const char *pc);
void ascii_line_end(const char *el, char *out);
void send_text(const char *text);
int wait_output_below(int n);
int ascii_send_file(FILE *f);
