// Serial port driver: one 8250/16450/16550 UART (COM1-COM4) driven by
// interrupt. The service routine com_isr fills the 6144-byte receive ring
// and empties the 1280-byte transmit ring; on top of them: XON/XOFF in both
// directions with the high-water marks, CTS holds and their watchdog,
// carrier with re-checks, DTR, BREAK, rate and format programming with the
// per-speed and per-format modem strings, and the "Change Parameters" dialog.
//
// The service routine owns the receive input index and the transmit output
// index; the main code owns the other two and changes shared flags only
// with interrupts disabled (irq_disable). The routine runs on the
// platform's interrupt thread, so everything it shares with the main code
// lives in com_shared as atomics; the ring bytes are published by the
// release stores of the indices.
//
// Opening: com_open takes the port `CM` (the PCjr's BIOS table or
// com_base_table) and derives the IRQ from which table entry the base
// equals. A base that equals none of the four entries has no IRQ: com_open
// then prints "\n ERROR: Cannot open COM%d at %Xh: no IRQ for that
// address.\n" in the current window, installs nothing and leaves
// com_is_open false. While the port is closed every operation is harmless:
// output is dropped, nothing is received, the carrier is absent.
//
// Waits that could last for ever are bounded: a full transmit ring, an
// output hold and a CTS hold each end after 3000 waits of 10 ms (about
// 30 s). A full receive ring drops further bytes (counted in
// com_shared.rx_dropped) instead of losing the unread ones.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int RX_RING_SIZE = 6144;
constexpr int RX_RING_ALLOC = 6160;
constexpr int TX_RING_SIZE = 1280;
constexpr int TX_RING_ALLOC = 1296;
constexpr int RX_HIGH_WATER = 4096;
constexpr int RX_HIGH_WATER_STEP = 1024;
constexpr int RX_LOW_WATER = 1048;
constexpr int COM_LONG_WAITS = 3000;    // waits of 10 ms before a stuck wait gives up

struct PortSettings {
    uint32_t baud;          // rate the UART runs at (DTE rate)
    uint32_t line_speed;    // connection speed to report and log
    int stop_bits;          // 1 or 2
    int data_bits;          // 7 or 8
    int parity;             // 0 N, 1 E, 2 O, 3 M
    char baud_text[6];      // "%5ld", or "115k " above 99999
};

extern PortSettings port;          // the current set
extern PortSettings door_port;     // door-mode set, copied by com_restore_params
extern uint16_t com_base_table[4]; // 3F8h, 2F8h, 3E8h, 2E8h (overridable at start-up)

// Rings (far buffers from start-up; see allocate_buffers). com_open takes
// them from the far heap itself when they are still null.
extern uint8_t *rx_ring;
extern uint8_t *tx_ring;

extern std::atomic<int> com_online;    // set by transfers, cleared on carrier loss / N to Continue?

// Remembered by com_set_params to decide which modem strings to send.
extern uint32_t last_baud;
extern int last_format_index;

// True between a successful com_open and com_close.
extern bool com_is_open;

// The open port: base address, its IRQ (3 or 4), the 8259 mask AND value,
// the IRQ bit and the vector number.
struct ComPortInfo {
    int com;            // 1-4
    uint16_t base;
    int irq;
    uint8_t pic_and;
    uint8_t irq_bit;
    int vector;
};
extern ComPortInfo com_port;

// State shared between the main code and the service routine.
struct ComShared {
    std::atomic<int> rx_in{0}, rx_out{0};       // receive ring: routine / main code
    std::atomic<int> tx_in{0}, tx_out{0};       // transmit ring: main code / routine
    std::atomic<bool> tx_busy{false};           // a THR-empty interrupt is expected
    std::atomic<bool> output_held{false};       // received XOFF or CTS low
    std::atomic<bool> held_by_cts{false};
    std::atomic<int> hold_waits{0};             // 10 ms waits of the hold watchdog
    std::atomic<bool> watch_xoff{false};        // a received XOFF holds output
    std::atomic<bool> xoff_sent{false};         // an XON is owed
    std::atomic<int> high_water{RX_HIGH_WATER};
    std::atomic<int> flow_pending{-1};          // XON/XOFF waiting for an empty THR
    std::atomic<bool> cts_flow{false};          // `CS`, as of the last com_set_params
    std::atomic<uint8_t> xoff_char{19};         // `XF`, likewise
    std::atomic<uint32_t> rx_dropped{0};        // bytes refused by a full receive ring
};
extern ComShared com_shared;

// Main-code only.
extern bool strip_bit7;       // mark parity or `SR`
extern bool set_bit7;         // mark parity
extern bool carrier_seen;

void com_open();
void com_close();
void com_set_params(uint32_t baud, uint32_t line_speed, int stop_bits, int data_bits, int parity);
void com_restore_params();
void com_put_byte(uint8_t b);
void com_put_bytes(const uint8_t *p, int n);
const char *com_poll_byte();
uint8_t com_take_byte();
int com_rx_count();
int com_tx_count();
void com_flush_input();
void com_drain_output();
// What was queued goes to the line now, not when the program next waits (a
// transfer's answer or block: the time until then would count against it).
void com_push_output();
void com_drain_and_flush();
int com_discard_output();
void com_release_hold();
void com_hold_watchdog();
void com_send_xoff();
void com_send_xon();
void com_watch_xoff_on();
void com_watch_xoff_off();
int com_carrier();
int com_dcd();
void com_lower_dtr();
void com_raise_dtr();
void com_send_break();
void com_send_break_line(int ms);   // the BREAK itself, without the window
void com_fixed_dte_pause();
// Modem command strings ('|' CR, '~' a pause). A direct network line is a
// cable to the remote, with no modem to hear them: nothing is sent to it.
void com_send_string(const char *s);
// A command string paced as com_send_string sends it, without the closing
// wait and input flush (a dial string: an at-once CONNECT must be read).
void com_send_paced(const char *s);
// The configured port's line is a direct network connection (tcp:, telnet:).
bool com_line_is_direct();
void com_check_carrier_loss();
void ask_continue(char *key);
int parity_code(int letter);
void com_parameters_dialog();
void com_isr();

// Baud code (the BIOS INT 14h rate code) and divisor for a rate; unknown
// rates are programmed as 1200.
int baud_code(uint32_t baud);
uint16_t baud_divisor(uint32_t baud);
void format_baud_text(uint32_t baud, char out[6]);
