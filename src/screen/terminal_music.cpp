// ANSI music on the speaker. The text is scanned once; every character not
// listed below is skipped. Music runs synchronously: the caller waits while
// it plays (delay_ms, which sleeps or moves the simulated clock).
#include <array>
#include <cstdint>

#include "config/settings.h"
#include "platform/speaker.h"
#include "screen/terminal.h"
#include "serial/timer.h"

MusicState music = {120, 4, 4, 112, 16};

namespace {

// Letter notes at octave 4: index 3 x (letter - 'A') + 1, one up for a
// sharp, one down for a flat.
constexpr unsigned LETTER_HZ[21] = {1661, 1760, 1865, 1865, 1976, 1976, 988,  1047, 1109, 1109, 1175,
                                    1245, 1245, 1319, 1319, 1319, 1397, 1480, 1480, 1568, 1661};

// Note numbers 1-84: seven octaves of equal-tempered semitones from C at
// 65 Hz, each octave halving the top one (C 4188 ... B 7904), rounded.
constexpr unsigned TOP_OCTAVE_X4[12] = {1047, 1109, 1175, 1245, 1319, 1397,
                                        1480, 1568, 1661, 1760, 1865, 1976};
constexpr std::array<unsigned, 85> note_table()
{
    std::array<unsigned, 85> t{};
    for (int n = 1; n <= 84; n++) {
        const int octave = (n - 1) / 12, step = (n - 1) % 12;
        const unsigned twice = TOP_OCTAVE_X4[step] * 4u * 2u >> (6 - octave);
        t[size_t(n)] = (twice + 1) / 2;
    }
    return t;
}
constexpr std::array<unsigned, 85> NOTE_HZ = note_table();
static_assert(NOTE_HZ[1] == 65 && NOTE_HZ[4] == 78 && NOTE_HZ[34] == 440 && NOTE_HZ[83] == 7460 && NOTE_HZ[84] == 7904);

// Share of the whole note value by the number of dots (0-6).
constexpr int DOT_FACTOR[7] = {128, 192, 224, 240, 248, 252, 254};

struct Scan {
    const char *s;
    int i;
    int peek() const { return uint8_t(s[i]); }
    // A decimal number, 0 when none; large ones saturate.
    int number()
    {
        int v = 0;
        while (peek() >= '0' && peek() <= '9') {
            v = v * 10 + (peek() - '0');
            if (v > 65535)
                v = 65535;
            i++;
        }
        return v;
    }
    int dots()
    {
        int d = 0;
        while (peek() == '.') {
            d++;
            i++;
        }
        return d > 6 ? 6 : d;   // longer runs play as six
    }
};

// One note or pause of value v (1 whole, 4 quarter ...); hz 0 is silence.
void play(unsigned hz, int v, int dots)
{
    if (v <= 0)
        v = music.note_value;
    const int64_t whole = int64_t(DOT_FACTOR[dots]) * 264000;
    int64_t d = whole / (int64_t(music.tempo) * v * 128) - 3;
    if (d < 0)
        d = 0;
    if (hz)
        spk_tone(hz, SPK_MUSIC);
    else
        spk_off();
    delay_ms(int(d * music.play_frac / 128));
    // In legato the tone runs on into the next note.
    if (music.rest_frac > 10) {
        spk_off();
        delay_ms(int(d * music.rest_frac / 128));
    }
}

} // namespace

unsigned music_note_hz(int n)
{
    if (n < 1)
        return 0;
    return NOTE_HZ[size_t(n > 84 ? 84 : n)];
}

void music_play(const char *text)
{
    if (settings.MM[0] == 'F' || !text)
        return;
    Scan sc{text, 0};
    // The text is followed by a blank, so 'M' at the very end has its x.
    while (sc.peek()) {
        const int c = sc.peek();
        sc.i++;
        switch (c) {
        case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G': {
            int ix = 3 * (c - 'A') + 1;
            if (sc.peek() == '#' || sc.peek() == '+') {
                ix++;
                sc.i++;
            } else if (sc.peek() == '-') {
                ix--;
                sc.i++;
            }
            const int v = sc.number();
            const int dots = sc.dots();
            play(LETTER_HZ[ix] * (8u << music.octave) / 128u, v, dots);
            break;
        }
        case 'P': {
            const int v = sc.number();
            play(0, v, sc.dots());
            break;
        }
        case 'N': {
            const int n = sc.number();
            play(music_note_hz(n), 0, sc.dots());
            break;
        }
        case 'L': {
            const int v = sc.number();
            music.note_value = v ? v : 4;
            break;
        }
        case 'O': {
            const int o = sc.number();
            music.octave = o > 6 ? 6 : o;
            break;
        }
        case '<':
            if (music.octave > 0)
                music.octave--;
            break;
        case '>':
            if (music.octave < 6)
                music.octave++;
            break;
        case 'T': {
            const int t = sc.number();
            music.tempo = t < 32 ? 32 : (t > 255 ? 255 : t);
            break;
        }
        case 'M': {
            switch (sc.peek()) {
            case 'L': music.play_frac = 128; music.rest_frac = 0; break;
            case 'N': music.play_frac = 112; music.rest_frac = 16; break;
            case 'S': music.play_frac = 96; music.rest_frac = 32; break;
            default: break;
            }
            if (sc.peek())
                sc.i++;
            break;
        }
        default:
            break;
        }
    }
    spk_off();
}
