// The speaker on the sound device: SDL's disk audio driver writes the
// samples to a file, which is read back as the notes it holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "platform/audio.h"
#include "platform/platform.h"
#include "screen/terminal.h"

#ifdef ZR_HAVE_SDL

namespace {

// A note as heard: where it starts and ends (samples) and its frequency.
struct Heard {
    long start, end;
    double hz;
};

// The notes in the samples. A note is a run of half-periods of one length;
// silence (zero samples) or a clear change of length ends it. A half-period
// cut short where one tone runs into the next stays with the tone before.
std::vector<Heard> notes_in(const std::vector<int16_t> &s)
{
    struct Run {
        long start, len;
        int sign;
    };
    std::vector<Run> runs;
    for (long i = 0; i < long(s.size());) {
        const int sign = s[size_t(i)] > 0 ? 1 : s[size_t(i)] < 0 ? -1 : 0;
        long j = i;
        while (j < long(s.size()) && (s[size_t(j)] > 0 ? 1 : s[size_t(j)] < 0 ? -1 : 0) == sign)
            j++;
        runs.push_back({i, j - i, sign});
        i = j;
    }
    std::vector<Heard> out;
    size_t r = 0;
    while (r < runs.size()) {
        if (runs[r].sign == 0) {
            r++;
            continue;
        }
        const long start = runs[r].start;
        // The note's half-period: the longer of its first two runs (the
        // first may be cut short by the tone before it).
        long half = runs[r].len;
        if (r + 1 < runs.size() && runs[r + 1].sign != 0 && runs[r + 1].len > half)
            half = runs[r + 1].len;
        size_t e = r;
        int transitions = 0;
        while (e < runs.size() && runs[e].sign != 0) {
            const long len = runs[e].len;
            const bool last_of_run = e + 1 >= runs.size() || runs[e + 1].sign == 0;
            // A full run of a clearly different length starts the next tone.
            if (e > r + 1 && !last_of_run && (len * 10 < half * 7 || len * 10 > half * 13) &&
                runs[e + 1].sign != 0 && std::abs(runs[e + 1].len - len) <= 2)
                break;
            e++;
            transitions++;
        }
        const long end = runs[e - 1].start + runs[e - 1].len;
        out.push_back({start, end, (transitions - 1) / 2.0 / (double(end - start) / AUDIO_RATE)});
        r = e;
    }
    return out;
}

TEST(Audio, AnsiMusicIsASquareWaveOfTheWrittenNotesAndLengths)
{
    plat_test_init();
    settings_defaults(false);
    const std::string file = std::string(plat_test_dir()) + "/speaker.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");   // the file is written at the real rate
    ASSERT_EQ(audio_init(true), 1);
    ASSERT_TRUE(audio_available());

    // T150, sixteenths: 107 ms a note; normal plays 7/8 of it, staccato
    // 3/4, legato all of it into the next note. Eighths: 217 ms.
    music_play("T150 L16 O3 MN C E G P16 MS >C< MN O4 ML L8 C >C< C MN P32 D");
    struct Note {
        unsigned hz;
        int ms, gap_after;
    } want[] = {
        {523, 93, 13}, {659, 93, 13}, {784, 93, 13 + 93 + 13},   // the pause: 93 and 13 more
        {1047, 80, 26},                                           // staccato
        {1047, 217, 0}, {2094, 217, 0}, {1047, 217, 45 + 6},      // legato, then the P32
        {1175, 189, 27},
    };
    // The timeline says so (the music's own arithmetic)...
    std::vector<Note> timeline;
    const SpkEvent *ev = spk_events();
    const size_t n = spk_event_count();
    for (size_t i = 0; i + 1 < n; i++) {
        if (!ev[i].hz)
            continue;
        const bool off_next = ev[i + 1].hz == 0;
        const int gap = off_next && i + 2 < n ? int(ev[i + 2].t_ms - ev[i + 1].t_ms) : 0;
        timeline.push_back({ev[i].hz, int(ev[i + 1].t_ms - ev[i].t_ms), gap});
    }
    ASSERT_EQ(timeline.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        EXPECT_EQ(timeline[i].hz, want[i].hz) << i;
        EXPECT_EQ(timeline[i].ms, want[i].ms) << i;
        if (i + 1 < std::size(want)) {
            EXPECT_EQ(timeline[i].gap_after, want[i].gap_after) << i;
        }
    }

    // ...and the device plays exactly that.
    const auto t0 = std::chrono::steady_clock::now();
    while (!audio_drained() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(audio_drained());
    audio_shutdown();
    EXPECT_GT(audio_open_count(), 0);

    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    std::vector<int16_t> samples;
    int16_t v;
    while (in.read(reinterpret_cast<char *>(&v), sizeof v))
        samples.push_back(v);
    const std::vector<Heard> heard = notes_in(samples);
    ASSERT_EQ(heard.size(), std::size(want));
    const double per_ms = AUDIO_RATE / 1000.0;
    for (size_t i = 0; i < std::size(want); i++) {
        const double len_ms = (heard[i].end - heard[i].start) / per_ms;
        EXPECT_NEAR(len_ms, want[i].ms, 1.0) << "note " << i;
        EXPECT_NEAR(heard[i].hz, want[i].hz, want[i].hz * 0.02) << "note " << i;
        if (i + 1 < std::size(want)) {
            const double next_ms = (heard[i + 1].start - heard[i].start) / per_ms;
            EXPECT_NEAR(next_ms, want[i].ms + want[i].gap_after, 1.0) << "note " << i + 1 << " starts off time";
        }
    }
    // A square wave: every sample is one of the two levels or silence.
    for (int16_t s : samples)
        if (s != 0 && s != AUDIO_AMPLITUDE && s != -AUDIO_AMPLITUDE) {
            ADD_FAILURE() << "sample " << s;
            break;
        }
}

TEST(Audio, TheDeviceClosesWhenQuietAndBeepsSkipTheBell)
{
    plat_test_init();
    setenv("SDL_AUDIODRIVER", "dummy", 1);   // a device that plays into nothing
    ASSERT_EQ(audio_init(true), 1);
    const int opened = audio_open_count();
    EXPECT_EQ(audio_deadline_ms(), -1) << "no device open before the first tone";
    spk_tone(660, SPK_BEEP);
    clk_sim_advance_ms(30);
    spk_off();
    EXPECT_EQ(spk_bell_count(), 0u) << "the sound device stands in for the bell";
    EXPECT_EQ(audio_open_count(), opened + 1);
    EXPECT_GE(audio_deadline_ms(), 0);
    const auto t0 = std::chrono::steady_clock::now();
    while (!audio_drained() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(audio_drained());
    // Quiet: the device goes once it has lingered.
    const int left = audio_deadline_ms();
    EXPECT_GE(left, 0);
    EXPECT_LE(left, AUDIO_LINGER_MS);
    std::this_thread::sleep_for(std::chrono::milliseconds(left + 5));
    audio_tick();
    EXPECT_EQ(audio_deadline_ms(), -1);
    audio_shutdown();

    // Without sound (--no-sound, --mono) nothing opens and the bell is back.
    EXPECT_EQ(audio_init(false), 0);
    EXPECT_FALSE(audio_available());
    spk_tone(660, SPK_BEEP);
    spk_off();
    EXPECT_EQ(spk_bell_count(), 1u);
}

TEST(Audio, NoDeviceMeansTheBell)
{
    plat_test_init();
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_EQ(audio_init(true), 0);
    EXPECT_FALSE(audio_available());
    spk_tone(660, SPK_BEEP);
    spk_off();
    EXPECT_EQ(spk_bell_count(), 1u);
    audio_shutdown();
}

} // namespace

#endif
