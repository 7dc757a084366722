// Windows, prompts, keyboard and status line on the test platform: headless
// screen, simulated clock, built-in settings with explosion and whistle off.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/core.h"
#include "platform/platform.h"
#include "screen/keyboard.h"
#include "screen/status.h"
#include "screen/window.h"
#include "serial/timer.h"

// Puts settings, console, keyboard and windows into one known state before each test. Tests queue
// their keys first and then call the screen code, which reads them without waiting for a person;
// what it drew is read back from video.cells. A derived fixture must call this SetUp before
// changing settings, because it resets them.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_test_init();
        settings_defaults(false);
        normalize_settings();
        strcpy(settings.EW, "FALSE");
        strcpy(settings.WN, "TRUE");
        strcpy(settings.SO, "FALSE");
        settings.SB = 0;
        con_reset();
        kbd_reset();
        win_close_all();
        win_init();
        quiet_mode = false;
        status_suppressed = false;
        input_tab_esc_ends = false;
        lock_key_cache = 0;
    }

    void TearDown() override { win_close_all(); }

    // The scan code goes in the high byte and the character in the low one: key(0x1C, 13) pushes
    // 0x1C0D.
    static void key(uint8_t scan, uint8_t ascii) { pckbd_push(static_cast<uint16_t>(scan << 8 | ascii)); }
    static void ext(uint8_t scan) { key(scan, 0); }
    static void type(const char *s)
    {
        for (; *s; s++)
            key(0x01, static_cast<uint8_t>(*s));
    }

    // Screen text of a row (1-based), columns from..to.
    static std::string row_text(int row, int from = 1, int to = VID_COLS)
    {
        std::string s;
        // Rows and columns count from 1 but cells from 0, hence both subtractions. The low byte is
        // the character, the high byte its attribute.
        for (int c = from; c <= to; c++)
            s.push_back(static_cast<char>(video.cells[(row - 1) * VID_COLS + c - 1] & 0xFF));
        return s;
    }
    static uint16_t cell(int col, int row) { return video.cells[(row - 1) * VID_COLS + col - 1]; }
    static int attr_at(int col, int row) { return cell(col, row) >> 8; }
    // The mask 0x8F keeps the blink bit given with the foreground: 0x8E on 1 gives 0x9E.
    static int attr_of(int fg, int bg) { return ((bg & 7) << 4) | (fg & 0x8F); }

    static std::vector<uint16_t> cells()
    {
        return std::vector<uint16_t>(std::begin(video.cells), std::end(video.cells));
    }
};
