// Serial port driver: one 8250/16450/16550 UART (COM1-COM4) driven by
// interrupt. The service routine com_isr fills the 6144-byte receive ring
// and empties the 1280-byte transmit ring; on top of them: XON/XOFF in both
// directions with the high-water marks, CTS holds and their watchdog,
// carrier with re-checks, DTR, BREAK, rate and format programming with the
// per-speed and per-format modem strings, and the "Change Parameters" dialog.
//
// The service routine owns the receive input index and the transmit output
// index; the main code owns the other two and changes shared flags only
// with interrupts disabled (irq_disable).
#pragma once
#include <atomic>
#include <cstdint>

constexpr int RX_RING_SIZE = 6144;
constexpr int RX_RING_ALLOC = 6160;
constexpr int TX_RING_SIZE = 1280;
constexpr int TX_RING_ALLOC = 1296;
constexpr int RX_HIGH_WATER = 4096;
constexpr int RX_LOW_WATER = 1048;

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

// Rings (far buffers from start-up; see allocate_buffers).
extern uint8_t *rx_ring;
extern uint8_t *tx_ring;

extern std::atomic<int> com_online;    // set by transfers, cleared on carrier loss / N to Continue?

// Remembered by com_set_params to decide which modem strings to send.
extern uint32_t last_baud;
extern int last_format_index;

void com_open();
void com_close();
void com_set_params(uint32_t baud, uint32_t line_speed, int stop_bits, int data_bits, int parity);
void com_restore_params();
void com_put_byte(uint8_t b);
const char *com_poll_byte();
uint8_t com_take_byte();
int com_rx_count();
void com_flush_input();
void com_drain_output();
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
void com_fixed_dte_pause();
void com_send_string(const char *s);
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
