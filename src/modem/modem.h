// Modem command strings and result codes. Command strings are sent by
// com_send_string ('|' = CR, '~' = drain then TL ms); one-line responses
// are matched against the 19 result-code slots; a CONNECT sets the port
// and connect speeds.
#pragma once
#include <cstdint>

constexpr int RESULT_EMPTY_LINE = 98;
constexpr int RESULT_NONE = 99;

extern int32_t port_speed;       // the rate the port runs at
extern int32_t connect_speed;    // the rate the modem reported

int read_modem_result(int x, int y);
int result_entry_matches(const char *received, const char *slot);
void apply_connect_speed(int32_t speed, const char *suffix);
void hang_up();
void modem_speaker(int on);
void edit_result_codes();
void edit_non_hayes_strings();
// Result classes the dialers use.
bool result_is_connect(int r);
bool result_is_failure(int r);
