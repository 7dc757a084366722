// External protocols, CIS B and the Zmodem auto-start. Until they are
// built nothing external runs and the auto-start check starts nothing.
#pragma once
#include <cstdint>

// Direction "RX" or "TX"; names: one file name or several; code: the
// protocol code of an external slot.
void run_external_protocol(const char *direction, const char *names, int protocol_code);
void run_cis_b(const char *direction, const char *name);
// Called by the terminal's receive loop on a CAN, with the 16-character
// history of received characters and the index of its next slot.
void zmodem_autostart_check(const uint8_t history[16], int index);
