// Start-up initialisation: from a bare process to a ready terminal, in a
// fixed order (the settings need the home directory, the port needs the
// rings, the command line may change the port and the line settings).
// Also the command line, the far buffers and the version screen.
#include "config/startup.h"
#include "modem/calllog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "config/doordata.h"
#include "config/macros.h"
#include "config/settings.h"
#include "core/core.h"
#include "modem/calllog.h"
#include "modem/modem.h"
#include "platform/clock.h"
#include "platform/conio.h"
#include "platform/dosfs.h"
#include "platform/heap.h"
#include "platform/identity.h"
#include "platform/line.h"
#include "platform/platform.h"
#include "platform/proc.h"
#include "platform/video.h"
#include "screen/capture.h"
#include "screen/keyboard.h"
#include "screen/status.h"
#include "screen/terminal.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"

const char EDITION_TITLE[] = "ZRK Volta - ";
const char VERSION[] = "15.01";
char sender_id[16];

char startup_dir[62];
char work_copy_dir[62];
bool is_mono = false;
bool is_pcjr = false;

bool keep_dtr = false;
bool capture_at_start = false;
bool log_printer = false;
bool door_mode = false;
char startup_script[62];
char door_state[20];
int door_option_m = 0, door_option_m2 = 1, door_option_s = 0, door_option_t = 10;
bool door_v_overlay = true, door_v_d = true, door_v_l = true, door_v_s = false, door_v_minus = true;
int base_override_port = 0;

uint8_t *macro_table = nullptr;
uint8_t *xfer_buffer = nullptr;
int xfer_buffer_count = 0;

namespace {

constexpr int MACRO_TABLE_BYTES = 40 * 76;
constexpr int BUFFERS_MIN_KB = 50;
constexpr int ARG_MAX_CHARS = 61;
constexpr int ALARM_HZ[10] = {156, 208, 277, 370, 494, 660, 740, 831, 933, 1047};
constexpr const char PROMPT_SETTING[] = "PROMPT=Exit to ZR VOLTA$_$p$g";

// The logo: '#' is a full block (DBh); each block throws a light-shade
// (B0h) shadow one cell down and right.
constexpr int LOGO_ROWS = 7;
constexpr const char *LOGO[LOGO_ROWS] = {
    "#########   ########    ##     ##",
    "     ###    ##     ##   ##   ##  ",
    "    ###     ##     ##   ## ##    ",
    "   ###      ########    ####     ",
    "  ###       ##   ##     ## ##    ",
    " ###        ##    ##    ##   ##  ",
    "#########   ##     ##   ##     ##",
};
constexpr int LOGO_COLS = 33;

bool logo_block(int r, int c)
{
    return r >= 0 && r < LOGO_ROWS && c >= 0 && c < LOGO_COLS && LOGO[r][c] == '#';
}

void copy_arg(char *dst, const char *src)
{
    int i = 0;
    for (; i < ARG_MAX_CHARS && src[i]; i++)
        dst[i] = src[i];
    dst[i] = 0;
}

// An argument beginning with '/' is an option only when no such path exists.
bool existing_path(const char *arg)
{
    DosFind f;
    const uint8_t all = DOS_A_RDONLY | DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_DIR | DOS_A_ARCH;
    if (dos_findfirst(arg, all, &f) != 0)
        return false;
    dos_findclose(&f);
    return true;
}

bool all_digits(const char *s)
{
    if (!*s)
        return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// $hex: the base address of the port chosen by the last -1 to -4.
void base_override(const char *text)
{
    unsigned long v = 0;
    for (const char *p = text; hex_value(*p) >= 0; p++) {
        v = v * 16 + static_cast<unsigned long>(hex_value(*p));
        if (v > 0xFFFF)
            return;   // no I/O address; ignored like a zero
    }
    if (v == 0 || base_override_port < 1 || base_override_port > 4)
        return;
    com_base_table[base_override_port - 1] = static_cast<uint16_t>(v);
}

// Door return data: speed, parity digit, data bits, stop bits, state text,
// connect speed. A value that is missing or makes no sense keeps the
// configured one.
int take_door_values(int i)
{
    door_port = port;
    const char *v[6] = {"", "", "", "", "", ""};
    int n = 0;
    for (; n < 6 && i + n < arg_count; n++)
        v[n] = arg_table[i + n];
    long speed = atol(v[0]);
    if (speed > 0)
        door_port.baud = static_cast<uint32_t>(speed);
    if (v[1][0] >= '0' && v[1][0] <= '3' && !v[1][1])
        door_port.parity = v[1][0] - '0';
    if ((v[2][0] == '7' || v[2][0] == '8') && !v[2][1])
        door_port.data_bits = v[2][0] - '0';
    if ((v[3][0] == '1' || v[3][0] == '2') && !v[3][1])
        door_port.stop_bits = v[3][0] - '0';
    copy_bounded(door_state, v[4], sizeof door_state);
    long line = atol(v[5]);
    door_port.line_speed = line > 0 ? static_cast<uint32_t>(line) : door_port.baud;
    door_mode = true;
    if (door_state_value(1)) {
        cable_mode = true;
        copy_bounded(settings.FC, "TRUE", sizeof settings.FC);
    }
    if (door_state_value(2))
        log_printer = true;
    return n;
}

// One option (the text after '-' or '/', upper-cased). Returns how many
// following arguments it used.
int option(const char *opt, int i)
{
    switch (opt[0]) {
    case '1': case '2': case '3': case '4':
        base_override_port = opt[0] - '0';
        return 0;
    case 'C':
        copy_bounded(settings.FC, "TRUE", sizeof settings.FC);
        open_dir_at_start = 0;
        cable_mode = true;
        return 0;
    case 'D':
        keep_dtr = true;
        return 0;
    case 'E':
        return i == 1 ? take_door_values(i + 1) : 0;
    case 'K':
        capture_at_start = true;
        return 0;
    case 'L':
        if (opt[1] >= '0' && opt[1] <= '9')
            alarm_base_hz = ALARM_HZ[opt[1] - '0'];
        return 0;
    case 'M':
        if (opt[1] == 'N')
            door_option_m = door_option_m2 = 0;
        else
            door_option_m = 1;
        return 0;
    case 'P':
        log_printer = true;
        return 0;
    case 'Q':
        quiet_mode = true;
        return 0;
    case 'S':
        door_option_s = 1;
        return 0;
    case 'T':
        if (opt[1]) {
            door_option_t = atoi(opt + 1);
            return 0;
        }
        if (i + 1 < arg_count && all_digits(arg_table[i + 1])) {
            door_option_t = atoi(arg_table[i + 1]);
            return 1;
        }
        return 0;
    case 'V':
        for (const char *p = opt + 1; *p; p++) {
            switch (*p) {
            case 'E': door_v_overlay = false; break;
            case 'D': door_v_d = false; break;
            case 'L': door_v_l = false; break;
            case '-': door_v_minus = false; break;
            case 'S': door_v_s = !door_v_s; break;
            default: break;
            }
        }
        return 0;
    default:
        return 0;
    }
}

// A tcp: or telnet: line is a cable to the remote, as in cable mode (-C):
// carrier is forced, the phone directory does not open at start, the status
// line shows its cable field and the remote's name; no modem strings go to it.
void direct_line_as_cable()
{
    if (!com_line_is_direct())
        return;
    copy_bounded(settings.FC, "TRUE", sizeof settings.FC);
    open_dir_at_start = 0;
    cable_mode = true;
    const int com = settings.CM >= 1 && settings.CM <= 4 ? settings.CM : 1;
    copy_bounded(connection_name, line_desc(com), sizeof connection_name);
}

// A direct line that cannot connect at start ends the program: the host
// terminal is put back, then the reason goes to standard error. A
// connection still being made after a few seconds is left to come (the
// status line shows its carrier).
void direct_line_check(uint64_t opened)
{
    if (!com_line_is_direct())
        return;
    constexpr uint64_t SETTLE_MS = 3000;
    const int com = settings.CM >= 1 && settings.CM <= 4 ? settings.CM : 1;
    char why[160];
    int state;
    while ((state = line_direct_state(com, why, sizeof why)) == 0 && clk_mono_ms() - opened < SETTLE_MS)
        delay_ms(20);
    if (state >= 0)
        return;
    char msg[200];
    snprintf(msg, sizeof msg, "COM%d: cannot connect to %s", com, why);
    startup_fail(msg);
}

void discard_typeahead()
{
    while (kbd_hit())
        kbd_getc();
}

// A direct line whose connection was already refused: no reason to wait.
bool direct_line_refused()
{
    if (!com_line_is_direct())
        return false;
    const int com = settings.CM >= 1 && settings.CM <= 4 ? settings.CM : 1;
    char why[160];
    return line_direct_state(com, why, sizeof why) < 0;
}

// Waits up to ms for a key, which is consumed; a refused direct line ends
// the wait too, so its message comes at once. The sleep ends when the key
// is typed, not at the end of a fixed step: a key pressed to skip the
// screen costs no time.
void wait_key_ms(int ms)
{
    constexpr int STEP = 10;   // how often a direct line's state is looked at
    disp_refresh();            // the screen is up while it waits
    const uint64_t end = clk_mono_ms() + static_cast<uint64_t>(ms > 0 ? ms : 0);
    for (;;) {
        if (kbd_hit()) {
            if (kbd_getc() == 0)
                kbd_getc();
            return;
        }
        const uint64_t now = clk_mono_ms();
        if (now >= end || direct_line_refused())
            return;
        plat_idle(end - now < STEP ? static_cast<int>(end - now) : STEP);
    }
}

} // namespace

int door_state_value(int n)
{
    const char *s = door_state[0] == 'o' ? door_state + 1 : door_state;
    if (n < 1 || static_cast<size_t>(n) > strlen(s))
        return 0;
    return s[n - 1] - 'A';
}

void apply_builtin_defaults()
{
    snprintf(sender_id, sizeof sender_id, "ZR %s", VERSION);
    settings_defaults(is_mono);
}

// The far buffers; 50 KB must be free first ("Out of memory!" otherwise).
int allocate_buffers()
{
    mem_require_kb(BUFFERS_MIN_KB);
    const int mx = settings.MX < 4 ? 4 : settings.MX;
    rx_ring = static_cast<uint8_t *>(far_alloc(RX_RING_ALLOC));
    tx_ring = static_cast<uint8_t *>(far_alloc(TX_RING_ALLOC));
    macro_table = static_cast<uint8_t *>(far_alloc(MACRO_TABLE_BYTES));
    xfer_buffer = static_cast<uint8_t *>(far_alloc(static_cast<size_t>(mx) * 128));
    if (!rx_ring || !tx_ring || !macro_table || !xfer_buffer) {
        free_buffers();
        fatal_abort("Out of memory!");
        exit(1);
    }
    memset(rx_ring, 0, RX_RING_ALLOC);
    memset(tx_ring, 0, TX_RING_ALLOC);
    memset(macro_table, 0, MACRO_TABLE_BYTES);
    memset(xfer_buffer, 0, static_cast<size_t>(mx) * 128);
    xfer_buffer_count = mx;
    return 0;
}

// In the reverse order of allocation.
void free_buffers()
{
    far_free(xfer_buffer);
    xfer_buffer = nullptr;
    xfer_buffer_count = 0;
    far_free(macro_table);
    macro_table = nullptr;
    far_free(tx_ring);
    tx_ring = nullptr;
    far_free(rx_ring);
    rx_ring = nullptr;
}

void parse_command_line()
{
    char arg[ARG_MAX_CHARS + 1];
    for (int i = 1; i < arg_count; i++) {
        if (!arg_table[i])
            continue;
        copy_arg(arg, arg_table[i]);
        if (arg[0] == '-' || (arg[0] == '/' && !existing_path(arg))) {
            for (char *p = arg + 1; *p; p++)
                if (*p >= 'a' && *p <= 'z')
                    *p = static_cast<char>(*p - 'a' + 'A');
            i += option(arg + 1, i);
        } else if (arg[0] == '$') {
            base_override(arg + 1);
        } else if (arg[0]) {
            copy_bounded(startup_script, arg, sizeof startup_script);
        }
    }
}

void draw_logo(int col, int row)
{
    for (int r = 0; r <= LOGO_ROWS; r++) {
        con_gotoxy(col, row + r);
        for (int c = 0; c <= LOGO_COLS; c++) {
            if (logo_block(r, c))
                con_putch(0xDB);
            else if (logo_block(r - 1, c - 1))
                con_putch(0xB0);
            else
                con_putch(' ');
        }
    }
}

bool opening_screen_draw()
{
    char title[40];
    snprintf(title, sizeof title, "%s%s", EDITION_TITLE, VERSION);
    if (!win_open(1, 1, 80, 22, title))
        return false;
    // "Terminal", the logo with its shadow, and "Only", centred in the
    // 78 x 20 interior.
    constexpr int GAP = 3;
    constexpr int LOGO_W = LOGO_COLS + 1;
    constexpr int WIDTH = 8 + GAP + LOGO_W + GAP + 4;
    constexpr int LEFT = (78 - WIDTH) / 2 + 1;
    constexpr int TOP = (20 - (LOGO_ROWS + 1)) / 2 + 1;
    draw_logo(LEFT + 8 + GAP, TOP);
    con_gotoxy(LEFT, TOP + LOGO_ROWS / 2);
    con_cputs("Terminal");
    con_gotoxy(LEFT + 8 + GAP + LOGO_W + GAP, TOP + LOGO_ROWS / 2);
    con_cputs("Only");
    return true;
}

void opening_screen()
{
    con_clrscr();
    discard_typeahead();
    const bool shown = opening_screen_draw();
    com_open();
    const uint64_t opened = clk_mono_ms();
    load_macros();
    discard_typeahead();
    wait_key_ms(door_mode && arg_count == 9 ? 250 : 3000);
    if (shown)
        win_close();
    direct_line_check(opened);
}

bool version_screen_draw()
{
    char title[40];
    snprintf(title, sizeof title, "%s%s", EDITION_TITLE, VERSION);
    if (!win_open(11, 8, 70, 15, title))
        return false;
    con_gotoxy(22, 2);
    con_cprintf("Free memory: %dk", mem_free_kb());
    con_gotoxy(22, 3);
    con_cprintf("Speed Index: %ld", static_cast<long>(speed_index()));
    con_gotoxy(21, 5);
    return true;
}

void version_screen()
{
    if (!version_screen_draw()) {
        beep_short();
        return;
    }
    wait_any_key();
    win_close();
}

void startup_init()
{
    // 1-2. Display type and the built-in defaults.
    is_mono = vid_mode() == 7;
    apply_builtin_defaults();
    // 3. Terminal emulation state.
    term_reset();
    // 4. A PCjr reads the disk slowly and has two ports.
    is_pcjr = bios_model_byte() == 0xFD;
    if (is_pcjr)
        copy_bounded(settings.DM, "SLOW", sizeof settings.DM);
    // 5.
    status_force_redraw();

    // 6. Start-up, working and home directories.
    char cwd[62] = "";
    const int drive = dos_get_drive();
    snprintf(startup_dir, 3, "%c:", 'A' + drive - 1);
    if (dos_getcwd(0, cwd, sizeof cwd) == 0)
        strncat(startup_dir, cwd, 60 - strlen(startup_dir));
    copy_bounded(work_copy_dir, startup_dir, sizeof work_copy_dir);
    copy_bounded(working_dir, startup_dir, sizeof working_dir);
    copy_bounded(settings.DP, startup_dir, sizeof settings.DP);
    if (!zrpath_dir[0]) {
        normalize_path(settings.DP);
        copy_bounded(zrpath_dir, settings.DP, sizeof zrpath_dir);
    }
    copy_bounded(settings.DP, zrpath_dir, sizeof settings.DP);
    copy_bounded(settings.CP, zrpath_dir, sizeof settings.CP);
    copy_bounded(settings.LO, zrpath_dir, sizeof settings.LO);

    // 7. The settings file.
    load_settings();

    // 8. Colours, text window, window manager.
    set_colors(settings.FG, settings.BG);
    con_window(1, 1, 80, 25);
    win_init();

    // 9. Start of the time fix and of the session.
    copy_bounded(time_fix_start, time_text(), sizeof time_fix_start);
    copy_bounded(call_start, time_fix_start, sizeof call_start);

    // 10.
    allocate_buffers();

    // 11. Line settings from the configuration.
    port_speed = settings.BA;
    if (port_speed < settings.LB)
        port_speed = settings.LB;
    if (port_speed > settings.MB)
        port_speed = settings.MB;
    connect_speed = port_speed;
    port.baud = static_cast<uint32_t>(port_speed);
    port.line_speed = port.baud;
    port.stop_bits = settings.ST;
    port.data_bits = settings.DA;
    port.parity = settings.PA;
    format_baud_text(port.baud, port.baud_text);
    last_baud = port.baud;
    last_format_index = (settings.DA - 7) * 4 + settings.PA;

    // 12-13.
    parse_command_line();
    port.baud = static_cast<uint32_t>(port_speed);
    direct_line_as_cable();

    // 14-15. On a direct line what has come is the remote's first screen.
    opening_screen();
    con_clrscr();
    if (!com_line_is_direct())
        com_flush_input();
    status_line_init();

    // 16. Not when a door hands the line back: the call is still up.
    if (settings.MI[0] && !door_mode) {
        con_gotoxy(31, 11);
        con_cputs("Initializing Modem");
        com_send_string(settings.MI);
    }

    // 17. Capture as the door left it; off otherwise.
    capture_state = CAPTURE_OFF;
    if (door_mode) {
        const int c = door_state_value(4);
        if (c == CAPTURE_ON || c == CAPTURE_SUSPENDED)
            capture_set_state(c);
    }

    // 18. Back from a door, or ready for DOS shells.
    if (door_mode && open_dir_at_start) {
        open_dir_at_start = 0;
        door_mode = false;
        com_restore_params();
        // The port now runs at the rate the door handed back.
        port_speed = static_cast<int32_t>(port.baud);
        connect_speed = static_cast<int32_t>(port.line_speed);
        door_data_readback();
        status_force_redraw();
    } else {
        env_put(PROMPT_SETTING);
    }

    // 19.
    status_force_redraw();
}
