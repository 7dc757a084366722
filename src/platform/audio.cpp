// Audio: the speaker's timeline rendered as a square wave on SDL's audio
// device. The program thread queues stamped changes; the device thread
// renders them at the sample each one falls on, counted from an anchor set
// when a tone starts after silence. Both sides take one mutex for a moment.
#include "platform/audio.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/clock.h"

#ifdef ZR_HAVE_SDL
#include <SDL.h>
#endif

namespace {

struct Change {
    int64_t t_us;
    unsigned hz;
};

struct Renderer {
    std::deque<Change> changes;
    bool running = false;        // anchored: the timeline is being played
    int64_t anchor_us = 0;       // timeline time of sample 0
    int64_t pos = 0;             // samples rendered since the anchor
    unsigned hz = 0;             // the tone now (0: silent)
    uint32_t phase = 0;          // of the square wave, a whole period is 2^32
    int64_t last_change_us = 0;  // the last change played
    uint64_t quiet_since_ms = 0; // real time the renderer went quiet
};

std::mutex mu;
Renderer rnd;
std::atomic<bool> available{false};
int opens = 0;


int64_t now_us()
{
    if (clk_is_sim())
        return int64_t(clk_mono_ms()) * 1000;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

uint64_t real_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

int64_t sample_at(const Renderer &r, int64_t t_us)
{
    return ((t_us - r.anchor_us) * AUDIO_RATE + 500000) / 1000000;
}

// n samples of the current tone. Above half the sample rate a square wave
// cannot be played (and could not be heard): silence.
void synth(Renderer &r, int16_t *out, int64_t n)
{
    if (r.hz == 0 || r.hz >= unsigned(AUDIO_RATE / 2)) {
        for (int64_t i = 0; i < n; i++)
            out[i] = 0;
        return;
    }
    const uint32_t step = uint32_t((uint64_t(r.hz) << 32) / AUDIO_RATE);
    for (int64_t i = 0; i < n; i++) {
        out[i] = r.phase < 0x80000000u ? AUDIO_AMPLITUDE : int16_t(-AUDIO_AMPLITUDE);
        r.phase += step;
    }
}

void render(Renderer &r, int16_t *out, int64_t n)
{
    int64_t i = 0;
    while (i < n) {
        if (!r.running) {
            for (; i < n; i++)
                out[i] = 0;
            break;
        }
        if (!r.changes.empty()) {
            const Change c = r.changes.front();
            const int64_t at = sample_at(r, c.t_us);
            if (at <= r.pos) {
                // A tone after silence starts its wave afresh; one tone
                // running into the next keeps its phase (no click).
                if (r.hz == 0 && c.hz != 0)
                    r.phase = 0;
                r.hz = c.hz;
                r.last_change_us = c.t_us;
                r.changes.pop_front();
                continue;
            }
            const int64_t run = at - r.pos < n - i ? at - r.pos : n - i;
            synth(r, out + i, run);
            r.pos += run;
            i += run;
            continue;
        }
        if (r.hz != 0) {   // the speaker is left on: it sounds until told otherwise
            synth(r, out + i, n - i);
            r.pos += n - i;
            break;
        }
        const int64_t end = sample_at(r, r.last_change_us + int64_t(AUDIO_GAP_MS) * 1000);
        if (r.pos >= end) {
            r.running = false;
            r.quiet_since_ms = real_ms();
            continue;
        }
        const int64_t run = end - r.pos < n - i ? end - r.pos : n - i;
        synth(r, out + i, run);
        r.pos += run;
        i += run;
    }
}

#ifdef ZR_HAVE_SDL

SDL_AudioDeviceID dev = 0;
bool subsystem_up = false;
// SDL's disk driver (a recording of the sound) starts its file afresh on
// every open: there the device stays open for the whole run.
bool keep_open = false;

// SDL's back ends (ALSA above all) write their complaints to stderr, which
// is the tty display's terminal: they are kept off it unless asked for.
struct QuietStderr {
    int saved = -1;
    QuietStderr()
    {
        if (std::getenv("ZR_AUDIO_DEBUG"))
            return;
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0)
            return;
        saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved >= 0)
            dup2(null, STDERR_FILENO);
        close(null);
    }
    ~QuietStderr()
    {
        if (saved >= 0) {
            dup2(saved, STDERR_FILENO);
            close(saved);
        }
    }
};

void SDLCALL fill(void *, Uint8 *stream, int len)
{
    std::lock_guard<std::mutex> g(mu);
    render(rnd, reinterpret_cast<int16_t *>(stream), len / 2);
}

SDL_AudioDeviceID open_device()
{
    SDL_AudioSpec want{}, have{};
    want.freq = AUDIO_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;   // about 11 ms: the wave's timing does not depend on it
    want.callback = fill;
    QuietStderr quiet;
    SDL_AudioDeviceID d = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (d)
        opens++;
    return d;
}

void close_device()
{
    if (dev) {
        SDL_CloseAudioDevice(dev);
        dev = 0;
    }
}

#endif

} // namespace

namespace {

// Opening the sound device the first time (SDL and ALSA loading their
// plugins, looking for cards) takes a tenth of a second or more.
int probe_device()
{
#ifdef ZR_HAVE_SDL
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    {
        QuietStderr quiet;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return 0;
    }
    subsystem_up = true;
    SDL_AudioDeviceID d = open_device();
    if (!d) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystem_up = false;
        return 0;
    }
    SDL_CloseAudioDevice(d);
    const char *driver = SDL_GetCurrentAudioDriver();
    keep_open = driver && std::strcmp(driver, "disk") == 0;
    available.store(true, std::memory_order_release);
    return 1;
#else
    return 0;
#endif
}

#ifdef ZR_HAVE_SDL
// The start-up probe, when it runs beside the program. An SDL thread: SDL
// frees what it keeps per thread (its error text) when one of its own ends.
SDL_Thread *probe = nullptr;

int SDLCALL probe_thread(void *)
{
    return probe_device();
}
#endif

} // namespace

int audio_init(bool wanted)
{
    audio_shutdown();
    return wanted ? probe_device() : 0;
}

void audio_init_background(bool wanted)
{
    audio_shutdown();
#ifdef ZR_HAVE_SDL
    if (wanted) {
        probe = SDL_CreateThread(probe_thread, "zr-audio-probe", nullptr);
        if (!probe)
            probe_device();
    }
#else
    (void)wanted;
#endif
}

bool audio_available() { return available.load(std::memory_order_acquire); }

void audio_speaker(unsigned hz)
{
    if (!audio_available())
        return;
    const int64_t t = now_us();
    {
        std::lock_guard<std::mutex> g(mu);
        if (!rnd.running) {
            if (hz == 0)
                return;            // silence after silence: nothing to play
            rnd.running = true;
            rnd.changes.clear();
            rnd.anchor_us = t - int64_t(AUDIO_LEAD_MS) * 1000;
            rnd.pos = 0;
            rnd.hz = 0;
            rnd.last_change_us = t;
        }
        rnd.changes.push_back(Change{t, hz});
    }
#ifdef ZR_HAVE_SDL
    if (!dev) {
        dev = open_device();
        if (dev)
            SDL_PauseAudioDevice(dev, 0);
    }
#endif
}

void audio_tick()
{
#ifdef ZR_HAVE_SDL
    if (!dev || keep_open)
        return;
    bool idle;
    uint64_t since;
    {
        std::lock_guard<std::mutex> g(mu);
        idle = !rnd.running;
        since = rnd.quiet_since_ms;
    }
    if (idle && real_ms() - since >= uint64_t(AUDIO_LINGER_MS))
        close_device();
#endif
}

int audio_deadline_ms()
{
#ifdef ZR_HAVE_SDL
    if (!dev || keep_open)
        return -1;
    std::lock_guard<std::mutex> g(mu);
    if (rnd.running)
        return 500;   // playing: look again now and then to see it end
    const uint64_t now = real_ms(), due = rnd.quiet_since_ms + uint64_t(AUDIO_LINGER_MS);
    return now >= due ? 0 : int(due - now);
#else
    return -1;
#endif
}

void audio_shutdown()
{
#ifdef ZR_HAVE_SDL
    if (probe) {
        SDL_WaitThread(probe, nullptr);
        probe = nullptr;
    }
    close_device();
    if (subsystem_up) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystem_up = false;
        if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
            SDL_Quit();
    }
#endif
    std::lock_guard<std::mutex> g(mu);
    rnd = Renderer{};
    available = false;
}

bool audio_drained()
{
    std::lock_guard<std::mutex> g(mu);
    return !rnd.running && rnd.changes.empty();
}

int audio_open_count() { return opens; }
