// Throughput of the terminal emulation against libvterm on the same BBS-like
// stream: 16 MiB of CP437 text with ANSI colours, cursor moves, erases and
// scrolling, made reproducibly by shared/bench/gen_bbs_stream.py (seed 1).
// term_put draws on the headless display; libvterm keeps an 80x25 screen
// and is fed the stream translated to UTF-8 beforehand (the translation is
// not timed). Best of three runs each; prints both rates and the ratio.
//
// The stream is read from $ZR_BENCH_STREAM, else /tmp/zr_bbs_seed1_16m.bin,
// and made there with the generator when it is missing.
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "config/settings.h"
#include "core/core.h"
#include "platform/cp437.h"
#include "platform/platform.h"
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

double run_term(const std::string &data)
{
    settings_defaults(false);
    normalize_settings();
    win_init();
    term.vt_mode = false;
    monitor_mode = false;
    term_reset();
    con_clrscr();
    const auto t0 = std::chrono::steady_clock::now();
    for (unsigned char c : data)
        term_put(c);
    return seconds_since(t0);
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
            fprintf(stderr, "bench_term: cannot read or make the 16 MiB stream %s\n", path.c_str());
            return 1;
        }
    }
    const std::string utf8 = cp437_to_utf8(data);
    plat_test_init();

    double best_term = 1e9, best_vterm = 1e9;
    for (int run = 0; run < 3; run++) {
        best_term = std::min(best_term, run_term(data));
        best_vterm = std::min(best_vterm, run_vterm(utf8));
    }
    const double mib = double(data.size()) / (1024.0 * 1024.0);
    printf("term_put: %8.1f MiB/s  (%.3f s for %.0f MiB)\n", mib / best_term, best_term, mib);
    printf("libvterm: %8.1f MiB/s  (%.3f s, fed %zu bytes of UTF-8)\n", mib / best_vterm, best_vterm, utf8.size());
    printf("ratio:    %8.2f x libvterm\n", best_vterm / best_term);
    return 0;
}
