// The transfer engine's machinery, shared by the protocol conversations:
// control characters, the block record, the checks, the DLE escaping, the
// frame decoder (fed bytes; block_receive is the only part that polls the
// port), the sender ring and acknowledgement reader, the receiver's
// responses, error counting, disk buffering and the status display.
// Times are in centiseconds unless a name says otherwise.
#pragma once
#include <cstdint>

#include "transfer/transfer.h"

namespace xc {
constexpr uint8_t SOH = 0x01, STX = 0x02, ETX = 0x03, EOT = 0x04, ACK = 0x06, BS = 0x08, DLE = 0x10,
                  XON = 0x11, XOFF = 0x13, NAK = 0x15, SYN = 0x16, CAN = 0x18, H512 = 0x19, SUB = 0x1A,
                  STATUS_REQ = 0x1E;
}

constexpr int XFER_FRAME_MAX = 1056;   // the largest frame and some slack

// A frame: the count of bytes stored, then the bytes.
struct XferBlock {
    uint16_t count;
    uint8_t b[XFER_FRAME_MAX];
};

// --- Checks (mode 0 checksum, 1 CRC-16, 2 CRC-32). ---
struct CheckState {
    int mode;
    uint32_t reg;
};
void check_reset(CheckState *c, int mode, uint16_t init);
void check_add_byte(CheckState *c, uint8_t b);
void check_add(CheckState *c, const uint8_t *p, int n);
// The check as sent (checksum byte, CRC-16, CRC-32) and its size on the wire.
uint32_t check_value(const CheckState *c);
int check_size(int mode);
// Appends the check bytes, most significant first.
int check_put(const CheckState *c, uint8_t *out);
// The check carried by the last check_size bytes of a frame of n bytes.
uint32_t check_received(const uint8_t *frame, int n, int mode);
uint16_t crc16_xmodem(const uint8_t *p, int n);
// The engine's CRC-32 (no final inversion; init 0 or 0xFFFF as the option).
uint32_t crc32_engine(const uint8_t *p, int n, uint16_t init);

// --- DLE escaping of the windowed protocols. ---
// Escapes n frame bytes into out (room for 2n + 1); lead_syn puts the SYN
// of WXmodem in front. Returns the bytes written.
int xfer_escape(const uint8_t *in, int n, const char *escape_set, bool lead_syn, uint8_t *out);
bool xfer_in_escape_set(uint8_t b, const char *escape_set);

// --- The frame decoder. ---
struct FrameRx {
    XferBlock *blk;
    int expected;          // bytes wanted; lowered to end a frame short
    int limit;
    bool dle_pending;
    bool unescape;         // WXmodem and MEGAlink
    bool hunt;             // drop bytes until header and complement line up
    uint8_t want_header;
    uint32_t timeout;      // the silence that ends the frame, now
    bool cancel_held;      // hunting found CAN CAN: a cancel if only CAN and BS follow, then quiet
};
void frame_rx_begin(FrameRx *f, XferBlock *blk, int expected, uint32_t first_timeout);
// One byte from the line; 1 when the frame is complete.
int frame_rx_feed(FrameRx *f, uint8_t b);
// The line went quiet before the frame was complete. A streaming sender
// that cancels drops what it had queued and sends CANs then BSs, which so
// land inside the frame it was sending: a partial frame ending in that
// sequence becomes the cancel (a short frame starting with CAN).
void frame_rx_quiet(FrameRx *f);

// Receives one frame from the port: the block's count says how many bytes
// came (0: nothing). Returns the expected length. Sleeps while it waits.
int block_receive(XferBlock *blk, int expected, uint32_t first_timeout);

// --- Sender. ---
constexpr int TX_SLOT_MAX = 32;
struct SenderState {
    XferBlock *ring[TX_SLOT_MAX];
    int slots;
    int mask;
    int cur_slot, next_slot;
    int outstanding;
    int window_size;
    int ack_len;
    int last_released;
    uint16_t sequence;
    uint8_t slot_number[TX_SLOT_MAX];   // block number stored in each slot
    XferBlock ack;                      // the last acknowledgement record
    XferBlock saved_ack;                // collected before a SLOW disk read
    bool last_block_sent;
    int packet_shown;
    long block_counter;                 // 128-byte units
    long total_blocks;
    int ack_slot;                       // slot named by the last acknowledgement
    int handle;
    bool file_exhausted;
    long file_size;
};
extern SenderState tx;

int tx_ring_alloc();
void tx_ring_free();
void disk_buffer_reset();
// Next 128-byte chunk of the open file into out; 0 when the file is exhausted.
int disk_read_chunk(uint8_t *out);
void block_build(int slot);
void block_send(int slot);
void ack_read(XferBlock *rec);
void ack_wait(XferBlock *rec);
void status_request(XferBlock *rec);
// Sends raw bytes with the carrier polled now and then.
void xfer_put_bytes(const uint8_t *p, int n);

// --- Receiver. ---
struct ReceiverState {
    XferBlock *buf;
    int soh_len;               // 133 CRC, 132 checksum
    int last_good;
    int expected_block;
    int received_block;
    long block_counter;
    bool nak_pending;
    int out_of_order;
    long since_ack;
    long remaining;            // 999999999 when no size was announced
    uint32_t file_time;        // DOS packed: time low word, date high word
    bool size_known;
    int handle;
    int chunk_index;
};
extern ReceiverState rx;
constexpr long RX_SIZE_UNKNOWN = 999999999;

void response_send(uint8_t code, int block);
uint8_t rx_error_step();
int rx_store_chunks(int chunks, const uint8_t *data);
// Writes the first bytes of the disk buffer; the buffer is then empty.
int rx_flush_disk(int bytes);
void line_quiet_wait(int n);
void send_cancel_sequence();
void transfer_time_estimate(long size, long *blocks, char *text);

// --- Status display. ---
void xfer_draw_hint(bool transmit);
void xfer_tx_box();
void xfer_rx_box();
void xfer_tx_counters();
void xfer_rx_counters();
void xfer_check_mode_line();
void xfer_error_line(const char *text);
void xfer_rx_error(const char *text);
void xfer_clear_rows(int from, int to);
extern int error_limit_total;

// Before the first block of a file the disk is read without the SLOW wait.
void xfer_force_fast(bool on);
// Waits (sleeping) up to centis for a received byte; 1 when one waits.
int xfer_wait_input(uint32_t centis);

// --- Port around a transfer. ---
void xfer_port_begin(bool receiving);
void xfer_port_end();

// --- Names from the remote. ---
// Makes a remote's name a plain name for the download directory: the last
// component only, no control characters, no name of dots. 0 when it
// cannot be made safe.
int xfer_safe_name(const char *in, char *out, int size);
// Modem7: the 11-character CP/M form of a name and its checksum.
void modem7_form(const char *name, char out[12]);
uint8_t modem7_checksum(const char form[11]);
void modem7_to_name(const char form[11], char *out, int size);
// Block 0 contents: Telink family and Ymodem batch.
void header_fill_telink(uint8_t data[128], long size, uint16_t time, uint16_t date, const char *name, bool crc_f);
void header_fill_ymodem(uint8_t data[128], const char *name, long size, uint32_t mtime);
// Decodes a Ymodem block 0: name (raw, up to size - 1), size (-1 when
// absent). 0 for the null block 0.
int header_parse_ymodem(const uint8_t data[128], char *name, int size, long *file_size);
// Decodes a Telink header: size, DOS time and date.
void header_parse_telink(const uint8_t data[128], long *size, uint16_t *time, uint16_t *date);

// --- Conversations (xmodem.cpp, batch.cpp). ---
int wait_for_receiver();
void send_one_file();
void send_eot();
int receive_one_file(const char *name, int *status, const char *dir);
uint8_t receiver_start();
void block_validate(XferBlock *frame, uint8_t *answer);
int modem7_send_name(const char *name);
int send_file_header(const char *name);
void send_batch_end();
// Next file of a batch into name: ACK a file follows, CAN the batch ended.
uint8_t receive_next_header(char *name, int size, int tries);
extern int rx_header_tries;
extern char tx_file_name[256];
extern char rx_file_path[128];
// What a Ymodem block 0 announced for the next file (-1: no size).
extern long rx_pending_size;
extern uint32_t rx_pending_time;
