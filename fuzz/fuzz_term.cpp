// Arbitrary received bytes through the terminal emulation: no crash, no
// sanitizer report, and the cursor never leaves the 80x25 screen nor the
// rows 1-24 the terminal draws on. The first byte picks the mode (VT or
// ANSI, music on or off, monitor mode); replies and music run on the
// simulated clock and cost no real time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/settings.h"
#include "core/core.h"
#include "platform/platform.h"
#include "screen/terminal.h"
#include "screen/window.h"

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "fuzz_term: %s (cursor %d,%d)\n", what, video.cur_col, video.cur_row);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        plat_test_init();
        ready = true;
    }
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    settings_defaults(false);
    normalize_settings();
    snprintf(settings.MM, sizeof settings.MM, "%s", (mode & 2) ? "TRUE" : "FALSE");
    snprintf(settings.LF, sizeof settings.LF, "%s", (mode & 8) ? "TRUE" : "FALSE");
    snprintf(settings.AW, sizeof settings.AW, "%s", (mode & 16) ? "FALSE" : "TRUE");
    win_init();
    monitor_mode = (mode & 0xE0) == 0xE0;
    term.vt_mode = (mode & 1) != 0;
    term.split_screen = false;
    term_reset();
    con_clrscr();
    spk_record(false);
    prn_capture(true);
    for (size_t i = 1; i < size; i++) {
        term_put(data[i]);
        check(video.cur_col >= 0 && video.cur_col < VID_COLS, "cursor column off the screen");
        check(video.cur_row >= 0 && video.cur_row < 24, "cursor off the terminal rows");
        check(term.region_top >= 1 && term.region_top <= term.region_bottom && term.region_bottom <= 24,
              "region off the screen");
        check(term.param_len >= 0 && term.param_len <= TERM_TEXT_MAX + 1, "sequence text overflow");
        int left, top, right, bottom;
        con_get_window(&left, &top, &right, &bottom);
        check(left == 1 && right == VID_COLS && top >= 1 && bottom <= 24, "text window off the terminal rows");
    }
    // The status line is not the terminal's.
    for (int c = 0; c < VID_COLS; c++)
        check(video.cells[24 * VID_COLS + c] == 0x0720, "row 25 written");
    return 0;
}
