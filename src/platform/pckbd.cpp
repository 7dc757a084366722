// The BIOS keyboard queue and shift state, the readable key names, and the
// `--keys` mode that shows what each key of the host terminal becomes.
#include "platform/pckbd.h"

#include <cstdio>

#include "platform/conio.h"
#include "platform/display.h"
#include "platform/keymap.h"
#include "platform/platform.h"
#include "platform/video.h"

namespace {

struct KbdQueue {
    uint16_t keys[PCKBD_QUEUE_SIZE];
    int head = 0, count = 0;
};
KbdQueue queue;
uint8_t shift_state = 0;

constexpr uint16_t KEY_INS = 0x5200;

// Names of the keys whose ASCII code is 0, by scan code.
struct ScanName { uint8_t scan; const char *name; };
constexpr ScanName SCAN_NAMES[] = {
    {0x01, "Alt-Esc"}, {0x03, "Ctrl-@"}, {0x0E, "Alt-Backspace"}, {0x0F, "Shift-Tab"},
    {0x10, "Alt-Q"}, {0x11, "Alt-W"}, {0x12, "Alt-E"}, {0x13, "Alt-R"}, {0x14, "Alt-T"},
    {0x15, "Alt-Y"}, {0x16, "Alt-U"}, {0x17, "Alt-I"}, {0x18, "Alt-O"}, {0x19, "Alt-P"},
    {0x1A, "Alt-["}, {0x1B, "Alt-]"}, {0x1C, "Alt-Enter"},
    {0x1E, "Alt-A"}, {0x1F, "Alt-S"}, {0x20, "Alt-D"}, {0x21, "Alt-F"}, {0x22, "Alt-G"},
    {0x23, "Alt-H"}, {0x24, "Alt-J"}, {0x25, "Alt-K"}, {0x26, "Alt-L"}, {0x27, "Alt-;"},
    {0x28, "Alt-'"}, {0x29, "Alt-`"}, {0x2B, "Alt-\\"},
    {0x2C, "Alt-Z"}, {0x2D, "Alt-X"}, {0x2E, "Alt-C"}, {0x2F, "Alt-V"}, {0x30, "Alt-B"},
    {0x31, "Alt-N"}, {0x32, "Alt-M"}, {0x33, "Alt-,"}, {0x34, "Alt-."}, {0x35, "Alt-/"},
    {0x3B, "F1"}, {0x3C, "F2"}, {0x3D, "F3"}, {0x3E, "F4"}, {0x3F, "F5"},
    {0x40, "F6"}, {0x41, "F7"}, {0x42, "F8"}, {0x43, "F9"}, {0x44, "F10"},
    {0x47, "Home"}, {0x48, "Up"}, {0x49, "PgUp"}, {0x4B, "Left"}, {0x4D, "Right"},
    {0x4F, "End"}, {0x50, "Down"}, {0x51, "PgDn"}, {0x52, "Ins"}, {0x53, "Del"},
    {0x54, "Shift-F1"}, {0x55, "Shift-F2"}, {0x56, "Shift-F3"}, {0x57, "Shift-F4"},
    {0x58, "Shift-F5"}, {0x59, "Shift-F6"}, {0x5A, "Shift-F7"}, {0x5B, "Shift-F8"},
    {0x5C, "Shift-F9"}, {0x5D, "Shift-F10"},
    {0x5E, "Ctrl-F1"}, {0x5F, "Ctrl-F2"}, {0x60, "Ctrl-F3"}, {0x61, "Ctrl-F4"},
    {0x62, "Ctrl-F5"}, {0x63, "Ctrl-F6"}, {0x64, "Ctrl-F7"}, {0x65, "Ctrl-F8"},
    {0x66, "Ctrl-F9"}, {0x67, "Ctrl-F10"},
    {0x68, "Alt-F1"}, {0x69, "Alt-F2"}, {0x6A, "Alt-F3"}, {0x6B, "Alt-F4"},
    {0x6C, "Alt-F5"}, {0x6D, "Alt-F6"}, {0x6E, "Alt-F7"}, {0x6F, "Alt-F8"},
    {0x70, "Alt-F9"}, {0x71, "Alt-F10"},
    {0x72, "Ctrl-PrtSc"}, {0x73, "Ctrl-Left"}, {0x74, "Ctrl-Right"}, {0x75, "Ctrl-End"},
    {0x76, "Ctrl-PgDn"}, {0x77, "Ctrl-Home"},
    {0x78, "Alt-1"}, {0x79, "Alt-2"}, {0x7A, "Alt-3"}, {0x7B, "Alt-4"}, {0x7C, "Alt-5"},
    {0x7D, "Alt-6"}, {0x7E, "Alt-7"}, {0x7F, "Alt-8"}, {0x80, "Alt-9"}, {0x81, "Alt-0"},
    {0x82, "Alt--"}, {0x83, "Alt-="}, {0x84, "Ctrl-PgUp"},
    {0x85, "F11"}, {0x86, "F12"}, {0x87, "Shift-F11"}, {0x88, "Shift-F12"},
    {0x89, "Ctrl-F11"}, {0x8A, "Ctrl-F12"}, {0x8B, "Alt-F11"}, {0x8C, "Alt-F12"},
    {0x8D, "Ctrl-Up"}, {0x91, "Ctrl-Down"}, {0x92, "Ctrl-Ins"}, {0x93, "Ctrl-Del"},
    {0x94, "Ctrl-Tab"}, {0x97, "Alt-Home"}, {0x98, "Alt-Up"}, {0x99, "Alt-PgUp"},
    {0x9B, "Alt-Left"}, {0x9D, "Alt-Right"}, {0x9F, "Alt-End"}, {0xA0, "Alt-Down"},
    {0xA1, "Alt-PgDn"}, {0xA2, "Alt-Ins"}, {0xA3, "Alt-Del"}, {0xA5, "Alt-Tab"},
};

// Keys with an ASCII code whose name is not the character itself.
struct WordName { uint16_t key; const char *name; };
constexpr WordName WORD_NAMES[] = {
    {0x011B, "Esc"}, {0x0E08, "Backspace"}, {0x0E7F, "Ctrl-Backspace"}, {0x0F09, "Tab"},
    {0x1C0D, "Enter"}, {0x1C0A, "Ctrl-Enter"}, {0x3920, "Space"},
};

// Control codes 1Ch-1Fh as typed with Ctrl.
constexpr const char *CTRL_PUNCT[] = {"Ctrl-\\", "Ctrl-]", "Ctrl-^", "Ctrl-_"};

} // namespace

void pckbd_push(uint16_t key)
{
    if (key == KEY_INS)
        shift_state ^= KBD_INSERT;
    if (queue.count == PCKBD_QUEUE_SIZE)
        return;   // the BIOS drops a key the full buffer cannot take
    queue.keys[(queue.head + queue.count) % PCKBD_QUEUE_SIZE] = key;
    queue.count++;
}

int pckbd_peek()
{
    disp_pump_input();
    disp_tick();
    return queue.count > 0 ? 1 : 0;
}

uint16_t pckbd_read()
{
    // Sleeps until input, a signal or the Esc timeout; a minute at most so
    // that nothing waits forever on a wake-up that was lost.
    while (!pckbd_peek()) {
        int d = disp_next_deadline_ms();
        plat_idle(d >= 0 ? d : 60000);
    }
    uint16_t key = queue.keys[queue.head];
    queue.head = (queue.head + 1) % PCKBD_QUEUE_SIZE;
    queue.count--;
    return key;
}

void pckbd_flush()
{
    queue.head = 0;
    queue.count = 0;
}

int pckbd_room() { return PCKBD_QUEUE_SIZE - queue.count; }

uint8_t pckbd_shift_state() { return shift_state; }
void pckbd_set_shift_state(uint8_t flags) { shift_state = flags; }

const char *pckbd_key_name(uint16_t key)
{
    static char buf[16];
    uint8_t ascii = key & 0xFF, scan = key >> 8;
    for (const WordName &w : WORD_NAMES)
        if (w.key == key)
            return w.name;
    if (ascii == 0) {
        for (const ScanName &s : SCAN_NAMES)
            if (s.scan == scan)
                return s.name;
        snprintf(buf, sizeof buf, "Key %04Xh", key);
        return buf;
    }
    if (ascii == 0x1B)
        return "Esc";
    if (ascii < 0x1B) {
        snprintf(buf, sizeof buf, "Ctrl-%c", 'A' + ascii - 1);
        return buf;
    }
    if (ascii < 0x20)
        return CTRL_PUNCT[ascii - 0x1C];
    if (ascii == 0x20)
        return "Space";
    if (ascii == 0x7F)
        return "Ctrl-Backspace";
    buf[0] = char(ascii);
    buf[1] = 0;
    return buf;
}

// The key record the keyboard poll makes of a keystroke, in hexadecimal:
// "61" for an ordinary key, "1B 3B" (Esc and the scan code) for an extended one.
static void key_record_text(uint16_t key, char *out, size_t size)
{
    if ((key & 0xFF) == 0)
        snprintf(out, size, "1B %02X", key >> 8);
    else
        snprintf(out, size, "%02X", key & 0xFF);
}

int pckbd_keys_mode()
{
    bool opened = false;
    if (disp_kind() == DISPLAY_NONE) {
        if (disp_open(DISPLAY_TTY) != 0)
            return 1;
        opened = true;
    }
    vid_set_mode(vid_mode());
    con_reset();
    con_textattr(0x70);
    con_clrscr();
    con_cputs(" ZR Volta keyboard check: press keys; Esc twice to end");
    con_window(1, 2, VID_COLS, VID_ROWS);
    con_textattr(0x07);
    con_cputs("  Record   Name               BIOS\r\n");
    con_window(1, 3, VID_COLS, VID_ROWS);
    bool last_was_esc = false;
    int rc = 0;
    for (;;) {
        disp_refresh();
        // SIGTERM, SIGHUP or a hung-up terminal end the check too.
        while (!pckbd_peek() && !sig_shutdown_requested()) {
            int d = disp_next_deadline_ms();
            plat_idle(d >= 0 ? d : 60000);
        }
        if (sig_shutdown_requested()) {
            rc = sig_exit_code();
            break;
        }
        uint16_t key = pckbd_read();
        char rec[8];
        key_record_text(key, rec, sizeof rec);
        con_cprintf("  %-7s  %-17s  %04Xh\r\n", rec, pckbd_key_name(key), key);
        bool esc = key == KEY_ESC;
        if (esc && last_was_esc)
            break;
        last_was_esc = esc;
    }
    disp_refresh();
    con_reset();
    if (opened)
        disp_close();
    return rc;
}
