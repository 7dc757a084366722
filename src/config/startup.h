// Start-up initialisation: display type and built-in defaults, the start-up
// and home directories, the settings, the far buffers, the line settings,
// the command-line options, the opening screen (during which the port is
// opened and the macros are loaded), the modem initialisation; and the
// version screen (Alt-J).
#pragma once
#include <cstdint>

extern const char EDITION_TITLE[];     // "ZRK Volta - "
extern const char VERSION[];           // "15.01"
extern char sender_id[16];             // "ZR 15.01"

extern char startup_dir[62];
extern char work_copy_dir[62];
extern bool is_mono;                   // video mode 7
extern bool is_pcjr;

// Command-line state.
extern bool keep_dtr;                  // -D
extern bool capture_at_start;          // -K
extern bool log_printer;               // -P
extern bool door_mode;                 // -E
extern char startup_script[62];
extern char door_state[20];
// Values only handed on to door programs: -M (door_option_m) and its
// companion door_option_m2 (both cleared by -MN), -S, -T n.
extern int door_option_m, door_option_m2, door_option_s, door_option_t;
// The -V letters. door_v_overlay is "overlay external protocols disabled"
// (on by default; V E clears it); D, L and '-' clear their flags; S toggles.
extern bool door_v_overlay, door_v_d, door_v_l, door_v_s, door_v_minus;
// COM port (1-4) a following $hex argument sets the base address of; 0 none.
extern int base_override_port;

// Door state letter n (1-5: cable mode, log printer, kind of door call,
// capture state, remote console) as its value ('A' = 0); 0 when absent.
// A leading lower-case 'o' (the door program's marker) is not a letter.
int door_state_value(int n);

// Far buffers.
extern uint8_t *macro_table;           // 40 x 76
extern uint8_t *xfer_buffer;           // MX x 128
extern int xfer_buffer_count;          // MX it was allocated for

void startup_init();
void apply_builtin_defaults();
int allocate_buffers();
void free_buffers();
void parse_command_line();
void opening_screen();
void version_screen();
// The two screens without their waits: each opens its window and draws
// it; the caller closes the window. False when the window was refused
// (nothing drawn, nothing to close).
bool opening_screen_draw();
bool version_screen_draw();
// The block-letter logo of the opening screen, drawn at a window position.
void draw_logo(int col, int row);
