// The virtual modem: the line "modem" (COM1's default). It presents itself
// as a Hayes-compatible modem: an AT command interpreter, result codes in
// verbal or numeric form, and dialing that makes a network connection.
//
// Commands (after "AT", any case, blanks ignored; several on one line):
//   A/        repeat the last command line (typed without AT and CR)
//   Z, &F     back to the factory settings (Z also hangs up)
//   E0 E1     command echo off / on          Q0 Q1   result codes on / off
//   V0 V1     numeric / verbal result codes  X0-X4   result-code level
//   Sn=v      set S-register n               Sn?     show it ("%03d")
//   H H0      hang up (a local hang-up answers OK, not NO CARRIER)
//   H1        off hook (accepted, nothing to do)
//   O         back on line after an escape ("CONNECT ..."), NO CARRIER if none
//   A         answer: there are no incoming calls here, NO CARRIER
//   I I0-I9   identification, then OK
//   D...      dial: the rest of the line (below)
//   L M B N W &C &D &K &Q &S &W with a digit: accepted and ignored, so that
//             ordinary init strings work; anything else answers ERROR.
// Escape: a guard time of S12 fiftieths of a second with no data, three
// S2 characters each within the guard time of the one before, and the
// guard time again: the modem answers OK in command mode and keeps the
// connection (ATO returns, ATH ends it). The three characters also reach
// the remote, as on a real modem. Dropping DTR hangs up.
//
// Dialing: "ATDT" or "ATDP" (or plain "ATD") followed by
//   host[:port]        a telnet connection (port 23 unless given);
//                      "[v6addr]:port" for IPv6 addresses
//   host[:port]/raw    a raw TCP connection, no telnet processing (many
//                      gateways are raw)
//   a number           digits with blanks, '-', '(' and ')', and the dial
//                      modifiers ',' 'W' '@' '!' ';' 'T' 'P' (ignored),
//                      looked up in the phone book
// The phone book is the text file "MODEM.PHN" in the home directory
// ($ZRPATH, else the current directory): one entry a line,
//   number = host[:port][/raw]       e.g.   555-1234 = bbs.example.org:2323
// with '#' starting a comment; numbers are compared with blanks, '-', '('
// and ')' removed. A number that is not in the book answers NO CARRIER.
// Any character typed while dialing abandons the call (NO CARRIER).
//
// Results: refused BUSY, no connection within S7 seconds NO ANSWER, a name
// that does not resolve (and every name under .invalid, without asking the
// resolver) NO CARRIER, the remote closing NO CARRIER with DCD dropped. At
// X0 only the basic codes 0-4 are used (BUSY and NO ANSWER read NO CARRIER,
// CONNECT carries no rate); X1 to X4 give the full set (there is no dial
// tone to wait for, so they do not differ from each other).
//
// The connect rate: the modem reports and paces the remote's data (and what
// the DTE sends) at one line rate. It is the DTE rate when the result-code
// table knows it (300 as "CONNECT", 1200, 2400, 4800, 9600, 19200 as
// "CONNECT 19200/ARQ"), otherwise the highest the table knows, 19200, as
// "CONNECT 19200/ARQ". S37, when not 0, sets the line rate in hundreds of
// bit/s instead (S37=96: 9600), and S37=255 makes it the DTE rate whatever
// that is (a call at 115200); a rate the table does not know is then
// reported as "CONNECT <rate>". Nothing is lost when the DTE side is slower:
// the remote's data waits in the modem and the socket is not read further.
//
// S-registers (factory value): S0 rings to answer (0), S1 ring count (0),
// S2 escape character (43 '+'), S3 carriage return (13), S4 line feed (10),
// S5 backspace (8), S6 dial-tone wait (2), S7 wait for carrier in seconds
// (50), S8 comma pause (2), S9-S11 (6, 14, 95), S12 escape guard time in
// fiftieths of a second (50), S37 line rate in hundreds of bit/s (0 =
// automatic). Every register 0-255 can be set and read back; those not
// named here are only stored.
//
// Telnet: binary both ways, suppress-go-ahead, the server's echo, terminal
// type "ANSI", window size 80x24 (telnet.h).
#pragma once
#include <cstdint>
#include <string>

// Verbal result texts and their numeric codes, as the modem sends them.
struct VmodemResult {
    int code;
    const char *text;
};
// The text and code for a result: RES_* below.
const VmodemResult &vmodem_result(int res);
enum {
    RES_OK, RES_CONNECT, RES_RING, RES_NO_CARRIER, RES_ERROR, RES_CONNECT_1200,
    RES_NO_DIAL_TONE, RES_BUSY, RES_NO_ANSWER, RES_CONNECT_4800, RES_CONNECT_2400,
    RES_CONNECT_9600, RES_CONNECT_4800_ARQ, RES_CONNECT_1200_ARQ, RES_CONNECT_2400_ARQ,
    RES_CONNECT_9600_ARQ, RES_CONNECT_19200_ARQ, RES_COUNT
};

// The line rate and CONNECT text for a DTE rate, with S37 (0 = automatic)
// and the X level. Returns the rate; text gets e.g. "CONNECT 19200/ARQ",
// code its numeric form. S37_DTE_RATE: the line runs at the DTE rate.
constexpr int S37_DTE_RATE = 255;
uint32_t vmodem_connect_rate(uint32_t dte_bps, int s37, int xlevel, std::string *text, int *code);

// Look a number up in the phone book file; "" when it is not there.
std::string vmodem_phone_lookup(const char *path, const std::string &number);
// The phone book's path: $ZRPATH/MODEM.PHN, else ./MODEM.PHN.
std::string vmodem_phone_path();
// Give a host[:port][/raw] a number in the phone book: the number it has
// there already, else the first free one of 555-0001 to 555-9999, added as
// a new line (the book is written whole, then renamed into place). "" when
// the book cannot be written.
std::string vmodem_phone_add(const char *path, const std::string &target);
