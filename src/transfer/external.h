// External protocols, CIS B and the Zmodem auto-start.
//
// A protocol the program does not speak itself runs as an outside program:
// the row of its slot (E0-E9) names a batch file by its two-letter code and
// the direction (ZM and "RX" give ZMRX.BAT in the home directory, a shell
// script here). The script gets the COM port number, the port speed and
// the file names as its arguments, each one argument, and the line on its
// standard input and output (dosutil's spawn_program, platform/relay.h).
// Received files land in the work directory "ZR$WORK$" inside the download
// directory and are moved into place afterwards; a name already taken
// there sends the new copy to DUPS. A two-way run gets TWOWAY.BBS and its
// program's log is read back into the call log.
//
// State: the label and name of the run, its start time, and the directory
// it will move files into; all live for one run (and across a door
// hand-over, through ZRDOOR.DAT).
#pragma once
#include <cstdint>

extern char ext_run_label[40];   // "ZMODEM RX: ", "CIS\"B\" TX: "
extern char ext_run_dir[62];     // where received files go
extern char ext_start_text[10];  // time of day the run started
extern char ext_run_name[81];    // the file name field of the run

// Direction "RX" or "TX"; names: one file name or several (blank or ';'
// separated, wildcards allowed); code: the protocol code of an external
// slot ('M' + slot).
void run_external_protocol(const char *direction, const char *names, int protocol_code);
void run_cis_b(const char *direction, const char *name);
// Called by the terminal's receive loop on a CAN, with the 16-character
// history of received characters and the index of its next slot. 1 when
// it started a Zmodem receive (the caller starts its history afresh).
int zmodem_autostart_check(const uint8_t history[16], int index);
// After the outside program: mode 0 send, 1 receive, 2 two-way. The
// current directory is the work directory for 1 and 2.
void external_post_process(int mode);
void read_external_log(const char *name);
// The default batch files, written into the home directory when missing.
void external_install_batch_files();
