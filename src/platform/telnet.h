// The telnet client side that the telnet lines and the virtual modem share,
// over libtelnet: binary both ways, suppress-go-ahead, the server's echo,
// terminal type "ANSI", window size 80x24, every other option refused.
// 0xFF is doubled on the way out and undoubled on the way in; a CR goes out
// as CR NUL while the server has not agreed to our binary mode, and the NUL
// after a CR is dropped while the server sends in NVT mode.
//
// A hostile server is bounded: negotiation is answered only when an
// option's state changes (and not at all while the replies already queued
// pass TN_OUT_MAX), and a subnegotiation longer than TN_SB_MAX is cut there,
// so that its end and the data after it still come through. Only the
// terminal type's subnegotiation is acted on; any other is skipped whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t TN_SB_MAX = 1024;
constexpr size_t TN_OUT_MAX = 65536;

struct Telnet;

Telnet *tn_new();
void tn_free(Telnet *t);
// A connection whose negotiation another run of the program already did
// (kept across a door): no offers, the binary modes as they were agreed.
Telnet *tn_adopt(bool bin_out, bool bin_in);
// The client's opening offers, queued on out.
void tn_start(Telnet *t, std::string &out);
// Bytes from the server: the data goes to data, replies to out.
void tn_recv(Telnet *t, const uint8_t *bytes, size_t n, std::string &data, std::string &out);
// One data byte for the server.
void tn_send(Telnet *t, uint8_t b, std::string &out);
bool tn_binary_out(const Telnet *t);   // the server agreed to our binary mode
bool tn_binary_in(const Telnet *t);    // the server sends binary
