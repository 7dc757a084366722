// Throughput of the terminal emulation against libvterm, on the BBS-like
// stream (16 MiB of CP437 text with ANSI colours, cursor moves, erases and
// scrolling, made reproducibly by shared/bench/gen_bbs_stream.py, seed 1)
// and on streams of one class of input each: cursor addressing, scrolling
// line feeds, short lines with CR LF, erase-display, SGR changes, random
// bytes, relative cursor moves (CUU/CUD/CUF/CUB), cursor save and restore
// (made here from a fixed seed).
//
// term_put draws on the headless display; libvterm keeps an 80x24 screen
// and is fed the same stream translated fairly beforehand (not timed):
// bytes 80h-FFh become the UTF-8 of their code-page-437 glyphs, everything
// below 80h (control characters, ESC and the sequences) is left as it is.
// Both final screens are compared cell by cell (characters only) and the
// cells that differ are counted. Each stream runs five times: the first run
// in this fresh process is shown apart, the figure is the median of the
// other four.
//
// The BBS stream is read from $ZR_BENCH_STREAM, else
// /tmp/zr_bbs_seed1_16m.bin, and made there with the generator when missing.
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench_stream.h"
#include "config/settings.h"
#include "core/core.h"
#include "platform/cp437.h"
#include "platform/platform.h"
#include "platform/video.h"
#include "screen/terminal.h"
#include "screen/window.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Bytes 80h-FFh as UTF-8 glyphs; controls and sequences untouched.
std::string fair_utf8(const std::string &cp437)
{
    std::string out;
    out.reserve(cp437.size() * 2);
    for (unsigned char c : cp437) {
        if (c < 0x80) {
            out.push_back(char(c));
            continue;
        }
        const char one[1] = {char(c)};
        out += cp437_to_utf8(std::string_view(one, 1));
    }
    return out;
}

std::vector<uint32_t> term_screen;   // the last run's rows 1-24, as Unicode
std::vector<uint32_t> vterm_screen;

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
    const double s = seconds_since(t0);
    term_screen.clear();
    for (int i = 0; i < 24 * VID_COLS; i++)
        term_screen.push_back(cp437_to_unicode(uint8_t(vid_mem()[i] & 0xFF)));
    return s;
}

double run_vterm(const std::string &utf8)
{
    VTerm *vt = vterm_new(24, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen *screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const auto t0 = std::chrono::steady_clock::now();
    constexpr size_t CHUNK = 4096;
    for (size_t i = 0; i < utf8.size(); i += CHUNK)
        vterm_input_write(vt, utf8.data() + i, std::min(CHUNK, utf8.size() - i));
    const double s = seconds_since(t0);
    vterm_screen.clear();
    for (int r = 0; r < 24; r++)
        for (int c = 0; c < 80; c++) {
            VTermScreenCell cell;
            VTermPos pos{r, c};
            vterm_screen_get_cell(screen, pos, &cell);
            vterm_screen.push_back(cell.chars[0] ? cell.chars[0] : ' ');
        }
    vterm_free(vt);
    return s;
}

// One class of input, about `size` bytes, from a fixed seed.
std::string make_class(const std::string &name, size_t size)
{
    std::mt19937 rng(12345);
    auto pick = [&](int lo, int hi) { return int(rng() % unsigned(hi - lo + 1)) + lo; };
    std::string out;
    char buf[32];
    while (out.size() < size) {
        if (name == "cursor addressing") {
            snprintf(buf, sizeof buf, "\x1b[%d;%dH", pick(1, 24), pick(1, 80));
            out += buf;
        } else if (name == "scrolling line feeds") {
            out += '\n';
        } else if (name == "short lines, CR LF") {
            const int n = pick(1, 20);
            for (int i = 0; i < n; i++)
                out += char(pick('a', 'z'));
            out += "\r\n";
        } else if (name == "erase display") {
            out += "\x1b[2J";
        } else if (name == "cursor moves") {
            snprintf(buf, sizeof buf, "\x1b[%d%c", pick(1, 9), "ABCD"[pick(0, 3)]);
            out += buf;
        } else if (name == "save and restore") {
            out += pick(0, 1) ? "\x1b[s" : "\x1b[u";
        } else if (name == "SGR changes") {
            snprintf(buf, sizeof buf, "\x1b[%d;%d;%dm", pick(0, 1), pick(30, 37), pick(40, 47));
            out += buf;
        } else {
            out += char(rng() & 0xFF);
        }
    }
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void bench(const std::string &name, const std::string &data)
{
    const std::string utf8 = fair_utf8(data);
    std::vector<double> t_term, t_vterm;
    for (int run = 0; run < 5; run++) {
        t_term.push_back(run_term(data));
        t_vterm.push_back(run_vterm(utf8));
    }
    int differ = 0;
    for (size_t i = 0; i < term_screen.size() && i < vterm_screen.size(); i++)
        differ += term_screen[i] != vterm_screen[i];
    const double mib = double(data.size()) / (1024.0 * 1024.0);
    const double mt = median({t_term.begin() + 1, t_term.end()});
    const double mv = median({t_vterm.begin() + 1, t_vterm.end()});
    printf("%-22s %6.1f MiB  term_put %7.1f MiB/s (first %7.1f)  libvterm %7.1f MiB/s (first %7.1f)  "
           "ratio %5.2f x  screens differ in %d of 1920 cells\n",
           name.c_str(), mib, mib / mt, mib / t_term[0], mib / mv, mib / t_vterm[0], mv / mt, differ);
}

} // namespace

// Arguments, when given, choose the classes to run by the start of their
// names ("mixed", "cursor", "SGR", ...).
int main(int argc, char **argv)
{
    auto wanted = [&](const char *name) {
        if (argc < 2)
            return true;
        for (int i = 1; i < argc; i++)
            if (strncmp(name, argv[i], strlen(argv[i])) == 0)
                return true;
        return false;
    };
    std::string data;
    if (!bench_stream_load("bench_term", &data))
        return 1;
    plat_test_init();
    printf("medians of runs 2-5 in one process (first: run 1, the fresh process); ratio = term_put / libvterm\n");
    if (wanted("mixed BBS stream"))
        bench("mixed BBS stream", data);
    for (const char *name : {"cursor addressing", "scrolling line feeds", "short lines, CR LF", "erase display",
                             "SGR changes", "random bytes", "cursor moves", "save and restore"})
        if (wanted(name))
            bench(name, make_class(name, 4u << 20));
    return 0;
}
