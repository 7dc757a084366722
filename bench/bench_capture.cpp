// Capture's cost per received character: the terminal emulation's
// throughput on the BBS-like stream of bench_term (16 MiB, made by
// shared/bench/gen_bbs_stream.py with seed 1) with capture off and with
// capture on (CL = 16, so about 16 MiB go through the spill file on the
// way), next to libvterm on the same stream as the named peer. Best of
// five runs each, the three taking turns, so that a busy moment of a shared
// machine (the spill's writes feel it most) falls on one run, not on one
// side. Both the elapsed time and the processor time of this process
// (user and system, the spill's writes included) are shown; on a machine
// busier than its processors the elapsed time also holds the waits for a
// processor, so the verdict is on the processor time. Target: capture on
// at most 10% slower than off.
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "common/common.h"
#include "bench_stream.h"
#include "config/settings.h"
#include "core/core.h"
#include "platform/cp437.h"
#include "platform/heap.h"
#include "platform/platform.h"
#include "screen/capture.h"
#include "screen/terminal.h"
#include "screen/window.h"

namespace {

struct Times {
    double wall, cpu;
};

double cpu_now()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Clock {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = cpu_now();
    Times since() const
    {
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(), cpu_now() - cpu};
    }
};

void keep_best(Times *best, Times t)
{
    best->wall = std::min(best->wall, t.wall);
    best->cpu = std::min(best->cpu, t.cpu);
}

Times run_term(const std::string &data, bool capture)
{
    settings_defaults(false);
    normalize_settings();
    settings.CL = 16;
    win_init();
    term.vt_mode = false;
    monitor_mode = false;
    term_reset();
    con_clrscr();
    capture_state = CAPTURE_OFF;
    capture_discard();
    if (capture)
        capture_set_state(CAPTURE_ON);
    const Clock t0;
    for (unsigned char c : data)
        term_put(c);
    const Times s = t0.since();
    capture_discard();
    capture_state = CAPTURE_OFF;
    return s;
}

Times run_vterm(const std::string &utf8)
{
    VTerm *vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen *screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const Clock t0;
    constexpr size_t CHUNK = 4096;
    for (size_t i = 0; i < utf8.size(); i += CHUNK)
        vterm_input_write(vt, utf8.data() + i, std::min(CHUNK, utf8.size() - i));
    const Times s = t0.since();
    vterm_free(vt);
    return s;
}

} // namespace

int main()
{
    std::string data;
    if (!bench_stream_load("bench_capture", &data))
        return 1;
    const std::string utf8 = cp437_to_utf8(data);
    plat_test_init();
    copy_bounded(zrpath_dir, "C:\\", sizeof zrpath_dir);

    Times off = {1e9, 1e9}, on = off, vt = off;
    constexpr int RUNS = 5;
    for (int run = 0; run < RUNS; run++) {
        keep_best(&off, run_term(data, false));
        keep_best(&on, run_term(data, true));
        keep_best(&vt, run_vterm(utf8));
    }
    const double mib = double(data.size()) / (1024.0 * 1024.0);
    printf("%-12s %12s %10s %12s %10s\n", "", "elapsed", "MiB/s", "processor", "MiB/s");
    auto row = [&](const char *name, Times t) {
        printf("%-12s %10.3f s %10.1f %10.3f s %10.1f\n", name, t.wall, mib / t.wall, t.cpu, mib / t.cpu);
    };
    row("capture off", off);
    row("capture on", on);
    row("libvterm", vt);
    printf("(%.0f MiB, capture with CL = 16: all but 16 KB of it through the spill file)\n", mib);
    printf("capture on / off, elapsed:   %.3f of the throughput (%.1f%% slower)\n", off.wall / on.wall,
           (on.wall / off.wall - 1.0) * 100.0);
    printf("capture on / off, processor: %.3f of the throughput (%.1f%% slower)\n", off.cpu / on.cpu,
           (on.cpu / off.cpu - 1.0) * 100.0);
    printf("capture on vs libvterm (processor): %.2f x\n", vt.cpu / on.cpu);
    return on.cpu / off.cpu <= 1.10 ? 0 : 1;
}
