// The speaker timeline and the terminal bell for beeps.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// Plays tones at known moments of the simulated clock and compares what was recorded: the event
// list in the first test, the bell count in the second. Both tests take the clock's start as t0,
// because event times are absolute.
TEST(Speaker, TimelineRecordsTonesAtSimulatedTimes)
{
    plat_test_init();
    const uint64_t t0 = clk_mono_ms();
    spk_tone(880);
    EXPECT_TRUE(spk_is_on());
    clk_sim_advance_ms(100);
    spk_off();
    spk_off();   // already off: nothing new
    spk_tone(440, SPK_MUSIC);
    clk_sim_advance_ms(50);
    spk_off();
    EXPECT_FALSE(spk_is_on());
    // An off is an event with hz 0 and the kind of the tone it ends. The repeated spk_off adds
    // none, hence four.
    const SpkEvent expected[] = {
        {t0, 880, SPK_BEEP}, {t0 + 100, 0, SPK_BEEP}, {t0 + 100, 440, SPK_MUSIC}, {t0 + 150, 0, SPK_MUSIC}};
    ASSERT_EQ(spk_event_count(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); i++) {
        EXPECT_EQ(spk_events()[i].t_ms, expected[i].t_ms) << i;
        EXPECT_EQ(spk_events()[i].hz, expected[i].hz) << i;
        EXPECT_EQ(spk_events()[i].kind, expected[i].kind) << i;
    }
    // Turning recording off also empties the list, so the four earlier events no longer count.
    spk_record(false);
    spk_tone(100);
    EXPECT_EQ(spk_event_count(), 0u);
}

TEST(Speaker, BeepsRingTheBellAtMostEveryGapWhistleAndMusicNever)
{
    plat_test_init();
    struct Step {
        uint64_t at_ms;
        SpkKind kind;
        size_t bells_after;
    } steps[] = {
        {0, SPK_BEEP, 1},
        {100, SPK_BEEP, 1},   // an alarm's next tone: still the same ring
        {SPK_BELL_GAP_MS, SPK_BEEP, 2},
        {SPK_BELL_GAP_MS + 400, SPK_WHISTLE, 2},
        {SPK_BELL_GAP_MS + 800, SPK_MUSIC, 2},
        {SPK_BELL_GAP_MS + 900, SPK_BEEP, 3},
    };
    const uint64_t t0 = clk_mono_ms();
    for (const Step &s : steps) {
        // at_ms counts from t0, so only the remainder is advanced: the step at 100 moves 100 ms,
        // the next one SPK_BELL_GAP_MS - 100.
        clk_sim_advance_ms(t0 + s.at_ms - clk_mono_ms());
        spk_tone(1000, s.kind);
        spk_off();
        EXPECT_EQ(spk_bell_count(), s.bells_after) << s.at_ms;
    }
}

} // namespace
