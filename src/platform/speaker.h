// Speaker: the PC speaker as a timeline of tones. Tests read the timeline.
// With an audio device (audio.h) every tone sounds as the PC's square wave;
// without one the tty display rings the terminal bell for a beep
// (SPK_BEEP), never for the window whistle or music.
#pragma once
#include <cstddef>
#include <cstdint>

enum SpkKind { SPK_BEEP = 0, SPK_WHISTLE = 1, SPK_MUSIC = 2 };

void spk_tone(unsigned hz, SpkKind kind = SPK_BEEP);  // speaker on at hz
void spk_off();
bool spk_is_on();

struct SpkEvent {
    uint64_t t_ms;    // clk_mono_ms() when it happened
    unsigned hz;      // 0 = off
    SpkKind kind;
};
// Recording for tests: on clears the timeline and starts keeping events.
void spk_record(bool on);
size_t spk_event_count();
const SpkEvent *spk_events();

// The terminal bell: a beep rings it at most once per SPK_BELL_GAP_MS; the
// tty display's terminal gets the BEL, other displays only count it.
constexpr uint64_t SPK_BELL_GAP_MS = 300;
size_t spk_bell_count();
// Back to silence, nothing recorded, no bell rung (tests).
void spk_reset();
