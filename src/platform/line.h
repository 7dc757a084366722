// Lines: what is at the far end of each COM port's cable.
//   modem               the built-in virtual Hayes modem (COM1's default)
//   /dev/ttyUSB0 ...    a host serial device or pty slave (termios)
//   tcp:HOST:PORT       a raw TCP connection; carrier while it is open
//   telnet:HOST:PORT    a telnet connection; carrier while it is open
//   pty                 a new pty whose slave name is printed
//   none                nothing attached (COM2-COM4's default)
//   test                a far end the test plays (below)
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Choose the line of a port (1-4) before the port is used. 0 or -1.
int line_configure(int com, const char *desc);
const char *line_desc(int com);
// A direct network line (tcp: or telnet:): a cable to the remote, no modem
// on it. Its connection is made when DTR rises.
bool line_is_direct(int com);
// The state of a direct line's connection: 1 open, 0 being made (or not
// asked for yet), -1 failed, with the reason in why ("connection refused").
int line_direct_state(int com, char *why, size_t size);
// Keep port com's connection open across an exec of this program (a door
// hand-over): a virtual modem's call, a tcp or telnet connection, or an
// open device. Its descriptor stays open and $ZR_HELD_LINE describes it
// (line_keep.cpp); the program started again takes it up when the port has
// a line of the same kind. 0, or -1 when there is nothing to keep.
int line_hold_for_exec(int com);
// The exec failed: the descriptor is close-on-exec again, the variable goes.
void line_hold_cancel(int com);
// Close every line and restore host devices (every way out).
void line_close_all();

// Test far end: what the remote sends / what the program sent. The bytes
// arrive at the programmed rate from the moment they are injected; the
// modem lines start as CTS and DSR on, DCD and RI off.
size_t line_test_inject(int com, const void *bytes, size_t n);
size_t line_test_take(int com, void *out, size_t max);
void line_test_set_modem_status(int com, bool dcd, bool cts, bool dsr, bool ri);
// The same change, ms milliseconds of the clock from now (while the code
// under test waits).
void line_test_set_modem_status_after(int com, uint32_t ms, bool dcd, bool cts, bool dsr, bool ri);
// DTR and RTS as the program drives them (from MCR).
bool line_test_dtr(int com);
// Each change of DTR since the last call: (milliseconds of the clock, the
// new level).
std::vector<std::pair<uint64_t, bool>> line_test_take_dtr_edges(int com);
bool line_test_rts(int com);
// True while a BREAK is being sent (LCR bit 6).
bool line_test_break(int com);
// One received byte that carries line errors (LSR bits: 04h parity, 08h
// framing, 10h break).
size_t line_test_inject_error(int com, uint8_t byte, uint8_t lsr_bits);

// Wait, in real time, up to max_ms for input on any host line (a device,
// pty or socket), and take it in. With the simulated clock, nothing else
// waits for the host; tests and the idle wait use this. 1 when something
// came, 0 otherwise.
int line_wait_host(int max_ms);
