// The program core brought up as start-up leaves it, on the test platform:
// headless screen, simulated clock, COM1 on a test line, built-in settings.
#pragma once
#include <gtest/gtest.h>
#include "support/fixtures.h"

#include <string>

#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "modem/calllog.h"
#include "platform/platform.h"
#include "screen/keyboard.h"
#include "screen/status.h"
#include "screen/terminal.h"
#include "screen/window.h"
#include "script/script.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "transfer/transfer.h"

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_test_init();
        settings_defaults(false);
        normalize_settings();
        win_init();
        term_reset();
        ASSERT_EQ(allocate_buffers(), 0);
        com_open();
        exit_flag = 0;
        exit_code = 0;
        startup_pending = 0;
        open_dir_at_start = 0;
        after_dial_script = false;
        settings_changed = false;
        port_settings_changed = false;
        half_duplex = false;
        monitor_mode = false;
        quiet_mode = false;
        status_suppressed = false;
        script_depth = 0;
        capture_at_start = false;
        startup_script[0] = 0;
        door_mode = false;
        door_upsince_text[0] = 0;
        door_dest_copy[0] = door_text12[0] = door_return_dir[0] = 0;
        carrier_at_last_tick = 0;
        crit_reset_repeat();
        terminal_screen_setup();
        sent();
        spk_record(true);
    }

    void TearDown() override
    {
        win_close_all();
        lan_status_close();
        com_close();
        free_buffers();
    }

    // Everything the program has sent on COM1 so far.
    static std::string sent()
    {
        clk_sim_advance_ms(300);
        return line_take_all(1);
    }

    // Screen row (1-based) as text.
    static std::string row_text(int row)
    {
        std::string s;
        for (int c = 0; c < VID_COLS; c++)
            s.push_back(static_cast<char>(video.cells[(row - 1) * VID_COLS + c] & 0xFF));
        return s;
    }

    static std::string screen_text(int rows = VID_ROWS)
    {
        std::string s;
        for (int r = 1; r <= rows; r++)
            s += row_text(r) + "\n";
        return s;
    }
    // Rows 1-24, without the status line (which the idle tick redraws).
    static std::string terminal_text() { return screen_text(24); }

    static void push_key(uint8_t scan, uint8_t ascii) { pckbd_push(static_cast<uint16_t>(scan << 8 | ascii)); }

    // The host path of a file on drive C:.
    static std::string host(const std::string &rel) { return std::string(plat_test_dir()) + "/" + rel; }
};
