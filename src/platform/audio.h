// Audio: the speaker heard through the computer's sound device (SDL audio),
// as the PC speaker's square wave, under any display.
//
// Every speaker change (speaker.h) is stamped with the time it happened and
// queued; the device's callback turns that timeline into samples, so a tone
// lasts exactly as long as the program held it whatever the device's buffer
// size, and the first tone after a quiet spell starts AUDIO_LEAD_MS late so
// that the notes after it are never late. Samples are signed 16-bit, one
// channel, AUDIO_RATE per second. The device is open only while there is
// sound and for AUDIO_LINGER_MS after: an idle program has no audio thread
// waking it. With SDL's disk driver (SDL_AUDIODRIVER=disk, the samples
// written to SDL_DISKAUDIOFILE: a recording) it stays open for the run, so
// one file holds all of it.
#pragma once
#include <cstdint>

constexpr int AUDIO_RATE = 48000;
constexpr int AUDIO_LEAD_MS = 50;
// A silence shorter than this inside a run of tones keeps its length
// (a pause in a tune); after a longer one the next tone starts afresh.
constexpr int AUDIO_GAP_MS = 1000;
constexpr int AUDIO_LINGER_MS = 2000;
constexpr int16_t AUDIO_AMPLITUDE = 6000;

// Whether sound is wanted and a device opens (it is tried once, then closed
// again until the first tone). 1 available, 0 not; quiet about why unless
// ZR_AUDIO_DEBUG is set, since the terminal bell stands in.
int audio_init(bool wanted);
// The same probe on a thread of its own, off the start-up path: until it
// has found a device, tones are what they are without one (the bell).
// Not beside a display that uses SDL itself: SDL's set-up is not safe
// from two threads at once.
void audio_init_background(bool wanted);
bool audio_available();
// A speaker change now: on at hz, or off (hz 0).
void audio_speaker(unsigned hz);
// Close the device once it has been quiet for AUDIO_LINGER_MS; plat_idle
// calls it, and audio_deadline_ms says when it wants to be called again
// (-1: not at all).
void audio_tick();
int audio_deadline_ms();
void audio_shutdown();

// Tests: every queued change has been played out (the device is silent).
bool audio_drained();
// Tests: the number of times the device was opened.
int audio_open_count();
