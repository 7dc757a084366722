// Capture's cost per received character: the terminal emulation's
// throughput on the BBS-like stream of bench_term (16 MiB, made by
// shared/bench/gen_bbs_stream.py with seed 1) with capture off and with
// capture on (CL = 16, so about 16 MiB go through the spill file on the
// way), next to libvterm on the same stream as the named peer. Best of
// three runs each. Target: capture on at most 10% slower than off.
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "common/common.h"
#include "config/settings.h"
#include "core/core.h"
#include "platform/cp437.h"
#include "platform/heap.h"
#include "platform/platform.h"
#include "screen/capture.h"
#include "screen/terminal.h"
#include "screen/window.h"

namespace {

constexpr long STREAM_SIZE = 16777216;

std::string stream_path()
{
    const char *p = getenv("ZR_BENCH_STREAM");
    return p && *p ? p : "/tmp/zr_bbs_seed1_16m.bin";
}

bool load(const std::string &path, std::string *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return long(out->size()) == STREAM_SIZE;
}

bool make_stream(const std::string &path)
{
    const char *shared = getenv("ZR_SHARED");
    const std::string gen = std::string(shared && *shared ? shared : ZR_SOURCE_DIR "/../shared") +
                            "/bench/gen_bbs_stream.py";
    const std::string cmd = "python3 '" + gen + "' --seed 1 --size " + std::to_string(STREAM_SIZE) + " -o '" +
                            path + "' --quiet";
    return system(cmd.c_str()) == 0;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double run_term(const std::string &data, bool capture)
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
    const auto t0 = std::chrono::steady_clock::now();
    for (unsigned char c : data)
        term_put(c);
    const double s = seconds_since(t0);
    capture_discard();
    capture_state = CAPTURE_OFF;
    return s;
}

double run_vterm(const std::string &utf8)
{
    VTerm *vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen *screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const auto t0 = std::chrono::steady_clock::now();
    constexpr size_t CHUNK = 4096;
    for (size_t i = 0; i < utf8.size(); i += CHUNK)
        vterm_input_write(vt, utf8.data() + i, std::min(CHUNK, utf8.size() - i));
    const double s = seconds_since(t0);
    vterm_free(vt);
    return s;
}

} // namespace

int main()
{
    const std::string path = stream_path();
    std::string data;
    if (!load(path, &data)) {
        fprintf(stderr, "making the stream %s\n", path.c_str());
        if (!make_stream(path) || !load(path, &data)) {
            fprintf(stderr, "bench_capture: cannot read or make the 16 MiB stream %s\n", path.c_str());
            return 1;
        }
    }
    const std::string utf8 = cp437_to_utf8(data);
    plat_test_init();
    copy_bounded(zrpath_dir, "C:\\", sizeof zrpath_dir);

    double off = 1e9, on = 1e9, vt = 1e9;
    for (int run = 0; run < 3; run++) {
        off = std::min(off, run_term(data, false));
        on = std::min(on, run_term(data, true));
        vt = std::min(vt, run_vterm(utf8));
    }
    const double mib = double(data.size()) / (1024.0 * 1024.0);
    printf("capture off: %8.1f MiB/s  (%.3f s for %.0f MiB)\n", mib / off, off, mib);
    printf("capture on:  %8.1f MiB/s  (%.3f s, CL = 16, spilled to disk)\n", mib / on, on);
    printf("libvterm:    %8.1f MiB/s  (%.3f s)\n", mib / vt, vt);
    printf("capture on / off: %.3f of the throughput (%.1f%% slower)\n", off / on, (on / off - 1.0) * 100.0);
    printf("capture on vs libvterm: %.2f x\n", vt / on);
    return on / off <= 1.10 ? 0 : 1;
}
