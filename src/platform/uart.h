// Emulated PC serial hardware: a register file per COM port (8250/16450/
// 16550: RBR/THR, IER, IIR, FCR, LCR with DLAB, MCR, LSR, MSR, DLL/DLM) at
// the base addresses 3F8h, 2F8h, 3E8h and 2E8h, and the 8259 (mask port
// 21h, end-of-interrupt port 20h). Characters move to and from the port's
// line (line.h) at the rate the divisor and the format program. An
// interrupt thread calls the service routine installed on the port's
// vector (intvec.h) while holding the one lock that stands for
// "interrupts disabled"; irq_disable/irq_enable take and release it.
// With the simulated clock there is no thread: the emulation runs
// whenever simulated time advances.
#pragma once
#include <cstdint>

uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

void irq_disable();
void irq_enable();

// While a protocol waits for each frame and answers it, host input is
// taken within a millisecond of coming (on), not gathered for the batch
// time that keeps a streaming terminal to a few dozen wake-ups a second.
void uart_quick_input(bool on);
// A protocol waiting for a frame needs n more characters from the port at
// `base` before it can act (0: it waits for nothing in particular). The
// host line is then read when most of them can be there and the last as it
// comes, not every millisecond. A hint: bytes are never held back longer
// than the batch time, and a short frame still ends by its own time-out.
void uart_rx_want(uint16_t base, int n);
// During a transfer the program's thread runs the transmitter it started
// itself, before it next waits: the waits call this.
void uart_run_owed();
// The same at once, and a look at the lines the program reads itself.
void uart_push();
// During a transfer the program's thread, when it waits, also watches the
// host lines itself and takes what comes (uart_take_input after the poll):
// a block's end or an answer is then served by the thread that waits for
// it, without a hand-over from the interrupt thread. uart_wait_fds gives
// the descriptors (0: none now) and may shorten the wait's limit (ns).
int uart_wait_fds(struct pollfd *fds, int max, uint64_t *limit_ns);
void uart_take_input(const struct pollfd *fds, int n);

// BIOS data area 0040:0000: the COM base-address table (word n-1 for COMn).
uint16_t bios_com_base(int com);

// Simulated clock: run the emulation (line pacing, interrupts) up to the
// simulated time now. The clock calls it whenever simulated time advances.
void uart_sim_run_until(uint64_t now_ms);
// Reset every register file, the 8259 mask (all masked) and the lines'
// emulation state (tests).
void uart_reset_all();
