// Speaker: on/off with a frequency, kept as a timeline when recording. Where
// an audio device opens (audio.h) every tone is played as the PC's square
// wave; otherwise a beep becomes the terminal bell, rate limited so that an
// alarm's run of tones rings once rather than buzzing.
#include "platform/speaker.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/display.h"

namespace {

std::mutex spk_lock;
bool on = false;
unsigned cur_hz = 0;
SpkKind cur_kind = SPK_BEEP;
bool recording = false;
std::vector<SpkEvent> timeline;
size_t bells = 0;
bool bell_rung = false;
uint64_t last_bell_ms = 0;
int tty_fd = -1;

void record(unsigned hz, SpkKind kind)
{
    if (recording)
        timeline.push_back(SpkEvent{clk_mono_ms(), hz, kind});
}

// BEL straight to the controlling terminal: it moves no cursor, so it cannot
// disturb what the display has drawn.
void ring_bell()
{
    if (disp_kind() != DISPLAY_TTY)
        return;
    if (tty_fd < 0)
        tty_fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (tty_fd >= 0) {
        ssize_t r = write(tty_fd, "\a", 1);
        (void)r;
    }
}

} // namespace

void spk_tone(unsigned hz, SpkKind kind)
{
    std::lock_guard<std::mutex> g(spk_lock);
    on = true;
    cur_hz = hz;
    cur_kind = kind;
    record(hz, kind);
    if (audio_available()) {
        audio_speaker(hz);
        return;
    }
    if (kind != SPK_BEEP)
        return;
    const uint64_t now = clk_mono_ms();
    if (bell_rung && now - last_bell_ms < SPK_BELL_GAP_MS)
        return;
    bell_rung = true;
    last_bell_ms = now;
    bells++;
    ring_bell();
}

void spk_off()
{
    std::lock_guard<std::mutex> g(spk_lock);
    if (!on)
        return;
    on = false;
    cur_hz = 0;
    record(0, cur_kind);
    audio_speaker(0);
}

bool spk_is_on()
{
    std::lock_guard<std::mutex> g(spk_lock);
    return on;
}

void spk_record(bool enable)
{
    std::lock_guard<std::mutex> g(spk_lock);
    timeline.clear();
    recording = enable;
}

size_t spk_event_count()
{
    std::lock_guard<std::mutex> g(spk_lock);
    return timeline.size();
}

const SpkEvent *spk_events()
{
    std::lock_guard<std::mutex> g(spk_lock);
    return timeline.data();
}

size_t spk_bell_count()
{
    std::lock_guard<std::mutex> g(spk_lock);
    return bells;
}

void spk_reset()
{
    std::lock_guard<std::mutex> g(spk_lock);
    on = false;
    cur_hz = 0;
    cur_kind = SPK_BEEP;
    timeline.clear();
    recording = false;
    bells = 0;
    bell_rung = false;
    last_bell_ms = 0;
}
