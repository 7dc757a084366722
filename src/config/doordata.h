// The door data file ZRDOOR.DAT: the terminal's state written before a
// door program replaces it, read back when the door starts it again (-E).
// CR LF terminated text lines: 24 lines of texts and numbers, then one
// packed line of single digits, offset characters and fixed-width numbers.
// The fields this terminal never sets are carried through for the door
// programs that set them, in their places.
#pragma once
#include <string>

constexpr int DOOR_TEXT_MAX = 80;       // a text line read back is cut here
constexpr int DOOR_PACKED_LENGTH = 65;  // columns 0 to 64

struct DoorData {
    char command[81];        // 1 the child command, upper case
    char upsince[81];        // 2 what UPSINCE.BBS repeats
    char status_name2[81];   // 3 status-line second name field
    char dest_copy[81];      // 4 status-line destination copy
    char connect_time[81];   // 5 "00:00.00" at first
    char text6[81], text7[81], text8[81];
    int n1, n2;              // 9, 10 the numbers UPSINCE.BBS repeats
    int capture_count;       // 11
    char text12[81];         // 12
    char return_dir[81];     // 13 the directory to return to
    char ext_dir[81];        // 14 remembered by the external run
    char text15[81];
    char startup_dir[81];    // 16
    char dial[81];           // 17 the current call
    char dest[81];           // 18
    char last_call[81];      // 19
    char script[81];         // 20
    char password[81];       // 21
    char xfer_name[81];      // 22 the current transfer file name
    char run_label[81];      // 23 the current external run label
    char xfer_start[81];     // 24 transfer start time text
    // Line 25.
    char state0;             // col 0
    int flags[7];            // cols 1-7, carried through
    int call_in_progress;    // 8
    int beeps_off;           // 9
    int strip_8th;           // 10
    int entry, page;         // 11, 12 (+ 32)
    long sent, received;     // 13-20, 22-29
    int flag31;
    int v_overlay_disabled, v_d, v_l, v_s, v_minus;   // 32-36
    int flag37;
    int option_s;            // 38
    int option_m, option_m2; // 40, 41
    char state42;            // 42 (+ 32)
    char method;             // 43 transfer method (+ 32)
    int alarm_hz;            // 44-47
    int flag49;
    int value50, value54, value58;   // "%03d" carried through
    int option_t;            // 62-64
};

extern DoorData door_data;

// The whole file's text, CR LF lines.
std::string door_data_format(const DoorData &d);
// Reads the file's text back into d: every line up to the first that is
// missing or not a number where one belongs (the rest keep their values;
// the packed line is decoded only when all 24 lines before it were read).
// The number of lines taken, 0 to 25.
int door_data_parse(const char *text, size_t n, DoorData &d);
// Written in one piece (a new file renamed into place), readable by its
// owner only: it holds the call's password. 0, or -1 after a message.
int door_data_write(const char *path);
// The read-back of door mode: when the file opens, door_data gets what it
// holds and the values this terminal keeps elsewhere are set from it; a
// missing file leaves everything as it was. Then the hook, when one is
// set, finishes what the door's kind left to do (an external transfer).
void door_data_readback();
extern void (*door_return_hook)(const DoorData &d, int kind);
