// Keyboard poll, blocking reads, pauses, beeps and the attention alarms.
//
// The poll's order matters: macro or playback keys first, then the real
// keyboard (which wins over a playback file and can stop it with Esc), then
// the recorder and the idle tick, and last the function keys, which start a
// macro and poll again so that the caller gets the macro's first key.
#include "screen/keyboard.h"

#include "config/macros.h"
#include "core/core.h"
#include "platform/pckbd.h"
#include "platform/speaker.h"
#include "script/script.h"
#include "serial/timer.h"

#include <cstring>

int alarm_base_hz = 660;
bool quiet_mode = false;

namespace {

constexpr char KEY_ESC = 0x1B;

// Scan code of an extended key kept between the two calls of kbd_getc.
int pending_scan = -1;

// A key record handed back by kbd_keep: the next poll returns it first.
char kept_key[4] = {};

// A macro whose text starts another macro by a function key would make the
// poll start macros for ever; after this many starts in one poll the key is
// handed back as it is.
constexpr int MACRO_STARTS_PER_POLL = 16;

// The macro a function key starts: F1-F10 are 0-9, Shift-, Ctrl- and
// Alt-F1..F10 are 10-39; -1 for every other key.
int macro_for_scan(int scan)
{
    if (scan >= SC_F1 && scan <= SC_F10)
        return scan - SC_F1;
    if (scan >= SC_SHIFT_F1 && scan <= SC_ALT_F10)
        return scan - 0x4A;
    return -1;
}

bool is_extended(const char *key) { return key[0] == KEY_ESC && key[1] != 0; }

} // namespace

int kbd_bios_peek() { return pckbd_peek() ? 1 : 0; }

uint16_t kbd_bios_read() { return pckbd_read(); }

int kbd_hit() { return (pending_scan >= 0 || kbd_bios_peek()) ? 1 : 0; }

// ASCII code, or 0 for an extended key whose scan code the next call returns.
int kbd_getc()
{
    if (pending_scan >= 0) {
        int s = pending_scan;
        pending_scan = -1;
        return s;
    }
    uint16_t k = kbd_bios_read();
    int ascii = k & 0xFF;
    if (ascii)
        return ascii;
    pending_scan = k >> 8;
    return 0;
}

void kbd_poll(char *key)
{
    if (kept_key[0]) {
        // Recorded and its macro started when it was first read.
        memcpy(key, kept_key, sizeof kept_key);
        kept_key[0] = 0;
        idle_tick(1);
        return;
    }
    int starts = 0;
    for (;;) {
        key[0] = key[1] = key[2] = key[3] = 0;
        macro_feed(key);

        if ((key[0] == 0 || playback_file_open()) && kbd_hit()) {
            key[0] = static_cast<char>(kbd_getc());
            key[1] = 0;
            if (key[0] == KEY_ESC && playback_file_open()) {
                playback_close();
                continue;
            }
            if (key[0] == 0 && kbd_hit()) {
                int scan = kbd_getc();
                // A keystroke with neither ASCII nor scan code (Ctrl-Break
                // on some BIOSes) is no key: ESC + NUL would read as Esc.
                if (scan) {
                    key[0] = KEY_ESC;
                    key[1] = static_cast<char>(scan);
                }
                key[2] = 0;
            }
        }

        int activity = 0;
        if (key[0]) {
            if (recorder_open())
                recorder_key(key);
            activity = 1;
        }
        idle_tick(activity);

        if (is_extended(key) && starts < MACRO_STARTS_PER_POLL) {
            int n = macro_for_scan(static_cast<uint8_t>(key[1]));
            if (n >= 0) {
                macro_start(n);
                starts++;
                continue;
            }
        }
        return;
    }
}

int kbd_record_bytes(const char *key, char *out)
{
    int n = 0;
    if (key[0] == 0) {
        out[0] = 0;
        return 0;
    }
    if (is_extended(key)) {
        int scan = static_cast<uint8_t>(key[1]);
        if (scan == SC_F11 || macro_for_scan(scan) >= 0) {
            out[0] = 0;
            return 0;
        }
        out[n++] = 0;
        out[n++] = static_cast<char>(scan);
        out[n] = 0;
        return n;
    }
    // The playback file gives '%', '{', '|' and '~' meanings of their own.
    static constexpr struct { char c; const char *text; } escapes[] = {
        {'%', "%37"}, {'{', "%123"}, {'|', "%124"}, {'~', "%126"},
    };
    for (const auto &e : escapes)
        if (key[0] == e.c) {
            for (const char *p = e.text; *p; p++)
                out[n++] = *p;
            out[n] = 0;
            return n;
        }
    out[n++] = key[0];
    out[n] = 0;
    return n;
}

void kbd_wait(char *key)
{
    do
        kbd_poll(key);
    while (key[0] == 0);
}

int kbd_pause(int ms)
{
    delay_ms(ms);
    return kbd_hit();
}

// Returns only once the keyboard has stayed quiet for a whole pause.
void kbd_pause_discard(int ms)
{
    while (kbd_pause(ms))
        while (kbd_hit())
            kbd_getc();
}

void beep(int hz, int ms)
{
    if (quiet_mode)
        return;
    spk_tone(static_cast<unsigned>(hz > 0 ? hz : 0), SPK_BEEP);
    delay_ms(ms);
    spk_off();
}

void beep_short() { beep(alarm_base_hz, 225); }

namespace {

// One turn of the two-tone alarm; 1 when a key arrived (it is consumed).
int alarm_turn(char *key)
{
    const int low = alarm_base_hz;
    const int high = 2 * low + low / 2;
    beep(low, 30);
    beep(high, 30);
    kbd_poll(key);
    return key[0] != 0;
}

} // namespace

int alarm_until_key(int n)
{
    const int turns = n ? n * 17 : 75;
    char key[4];
    for (int i = 0; i < turns; i++)
        if (alarm_turn(key))
            return 1;
    return 0;
}

int alarm_until_key_kept(int n)
{
    const int turns = n ? n * 17 : 75;
    for (int i = 0; i < turns; i++) {
        char key[4];
        if (alarm_turn(key)) {
            kbd_keep(key);
            return 1;
        }
    }
    return 0;
}

void kbd_keep(const char *key)
{
    if (key[0] == KEY_ESC && key[1] == 0)
        return;   // Esc only silences
    memcpy(kept_key, key, sizeof kept_key);
    kept_key[3] = 0;
}

void alarm_repeat(int n)
{
    char key[4];
    for (int turns = 1;; turns++) {
        if (alarm_turn(key))
            return;
        if (n > 0 && !script_unending_alarm && turns >= 101)
            return;
    }
}

void kbd_reset()
{
    pending_scan = -1;
    kept_key[0] = 0;
}
