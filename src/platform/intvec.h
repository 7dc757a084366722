// Interrupt vectors: the entries of the vector table the program hooks:
// 0Bh and 0Ch (IRQ 3 and 4, the serial ports), 23h (Ctrl-Break) and 24h
// (critical error). Reads and writes are what the driver does with
// interrupts disabled.
#pragma once
#include <cstdint>

using IsrFn = void (*)();

struct DevHeader {
    uint16_t attr;      // bit 15: character device
    char name[8];       // blank-padded device name
};
// errval: AX as DOS passes it (bit 15 non-disk, bit 8 write, bits 9-10 area,
// low byte drive); errcode: DI (0-12). Returns 'R' retry, 'A' abort,
// 'I' ignore or 'F' fail.
using CritFn = int (*)(int errval, int errcode, const DevHeader *dev);
using BreakFn = int (*)();

IsrFn vec_get_isr(int vector);
void vec_set_isr(int vector, IsrFn fn);
CritFn vec_get_crit();
void vec_set_crit(CritFn fn);
BreakFn vec_get_break();
void vec_set_break(BreakFn fn);
