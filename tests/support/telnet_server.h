// A small telnet (or raw TCP) server on a loopback port, for tests: it
// negotiates options as a BBS would, sends what the test asks (0xFF bytes
// doubled on the wire), records what the client negotiated and sent, and
// misbehaves on request: endless negotiation, a huge subnegotiation, a
// reset in the middle of a line. One client at a time; its own thread.
#pragma once
#include <cstddef>
#include <string>

struct TelnetServerOptions {
    bool telnet = true;          // false: a raw TCP server
    bool refuse_binary = false;  // answer the client's WILL BINARY with DONT
    std::string greeting;        // sent (as data) once negotiation is sent
    size_t storm = 0;            // this many WILL/WONT requests before the greeting
    size_t huge_sb = 0;          // a subnegotiation this long before the greeting
    bool reset_after_greeting = false;  // then an RST, not a close
    bool close_after_greeting = false;
    bool echo = false;           // echo the client's data back
};

struct TelnetServer;

// Listen on 127.0.0.1 (an ephemeral port). Null when it cannot.
TelnetServer *tsrv_start(const TelnetServerOptions &opt);
int tsrv_port(const TelnetServer *s);
// Data the client sent (telnet commands taken out, 0xFF undoubled), and the
// raw bytes as they came over the wire.
std::string tsrv_received(TelnetServer *s);
std::string tsrv_wire(TelnetServer *s);
// Wait (real time, bounded) until the client sent at least n data bytes.
bool tsrv_wait_received(TelnetServer *s, size_t n, int max_ms);
// Wait until the client has connected, or has gone after connecting.
bool tsrv_wait_connected(TelnetServer *s, int max_ms);
bool tsrv_wait_closed(TelnetServer *s, int max_ms);
// What the client negotiated: its terminal type, its window size ("80x24"),
// and whether it offered / accepted binary mode.
std::string tsrv_ttype(TelnetServer *s);
std::string tsrv_naws(TelnetServer *s);
bool tsrv_client_will_binary(TelnetServer *s);
// Send bytes to the client (data: 0xFF doubled when telnet), waiting a
// little for one that is still being accepted; or close it.
void tsrv_send(TelnetServer *s, const std::string &data);
void tsrv_send_raw(TelnetServer *s, const std::string &bytes);
void tsrv_close_client(TelnetServer *s);
void tsrv_stop(TelnetServer *s);
