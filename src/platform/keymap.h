// Host keyboard decoder: the bytes a terminal sends for its keys become PC
// keystrokes (scan code << 8 | ASCII, the values INT 16h returns).
//
// Accepted: printable ASCII and the control keys; UTF-8 for the characters
// code page 437 has (a typed e-acute arrives as 82h; other non-ASCII is
// dropped); the key sequences of xterm (CSI and SS3 forms, modifiers ;2
// Shift, ;3 Alt, ;5 Ctrl, ;6 Ctrl-Shift, ;7 Ctrl-Alt), tmux and screen,
// rxvt ($ Shift, ^ Ctrl, @ Ctrl-Shift, \e[a Shift and \eOa Ctrl arrows)
// and the Linux console (\e[[A-\e[[E for F1-F5). Alt arrives as an Esc
// before a key (Alt-x is "\ex"); an Esc followed by nothing for
// KMAP_ESC_TIMEOUT_MS is the Esc key itself. A sequence the tables do not
// know is dropped whole, so it never turns into typed characters.
//
// Choices where the host and the PC differ:
//   host DEL (7Fh, what Backspace sends)  -> Backspace       0E08h
//   host BS (08h, Ctrl-Backspace, Ctrl-H) -> Ctrl-Backspace  0E7Fh
//   host LF (0Ah, Ctrl-J)                 -> Ctrl-J          240Ah
//   NUL (Ctrl-Space, Ctrl-@)              -> Ctrl-2          0300h
//   Ctrl-F12                              -> Ctrl-PrtSc      7200h (no terminal
//       sends Print Screen; Alt-F12 keeps its own 8C00h)
//   \e[25~ ... \e[34~ (F13-F20)          -> Shift-F1 ... Shift-F8, as the Linux
//       console means them (rxvt means Shift-F3 ... Shift-F10)
//   \e[23~ and \e[24~                    -> F11 and F12 (rxvt: also Shift-F1, F2)
//   Shift with a grey key gives the unshifted key, as on the PC; where
//   Alt and Ctrl are both held Alt wins, then Ctrl, then Shift (the BIOS's
//   order).
//
// The decoder is a plain record fed one byte at a time with the time it
// arrived; it never reads a device, so it is tested with bytes and times.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int KMAP_ESC_TIMEOUT_MS = 50;
// Keystrokes one call can finish at most (size of the out arrays).
constexpr int KMAP_MAX_OUT = 8;
constexpr uint16_t KEY_ESC = 0x011B;

struct KeyDecoder {
    uint8_t buf[32];     // the pending sequence: Esc ..., or a UTF-8 character's bytes
    int len;
    bool meta;           // an Esc came just before it: the key is Alt-something
    uint64_t last_ms;    // when its last byte arrived
};

void kmap_reset(KeyDecoder *d);
// One byte received at now_ms; the keystrokes it finishes go to out. Returns their count.
int kmap_feed(KeyDecoder *d, uint8_t byte, uint64_t now_ms, uint16_t out[KMAP_MAX_OUT]);
// Finish a pending sequence whose time is up (a lone Esc, Alt-O, Alt-[);
// a cut-off sequence is dropped. Returns the keystrokes written to out.
int kmap_expire(KeyDecoder *d, uint64_t now_ms, uint16_t out[KMAP_MAX_OUT]);
// Milliseconds until kmap_expire has work (0: now), or -1 when nothing is pending.
int kmap_deadline_ms(const KeyDecoder *d, uint64_t now_ms);

// The keystroke of one ASCII character typed on the US layout (scan code of
// its key, the character), 0 when no key types it. Shared with the sdl
// display's text input.
uint16_t kmap_ascii_key(uint8_t c);
