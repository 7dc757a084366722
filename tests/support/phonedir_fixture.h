// A directory file and the call state on the test platform: drive C: is
// the test directory, DP and LO point at it, the simulated clock runs,
// the port is on a test line.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/common.h"
#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "modem/calllog.h"
#include "modem/dialer.h"
#include "modem/modem.h"
#include "phonedir/phonedir.h"
#include "platform/platform.h"
#include "screen/keyboard.h"
#include "screen/terminal.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "support/fixtures.h"
#include "transfer/transfer.h"

// Gives each test a freshly reset program and the means to drive it from outside. A test typically
// writes a directory file with write_dir, pushes keys or injects line input, then checks the
// screen cells or reads the file back with read_dir. The helpers are static and keep no state of
// their own; what they touch is the program's globals and the test directory. SetUp therefore
// resets those globals one by one, and TearDown releases what SetUp opened.
class PhoneDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_test_init();
        settings_defaults(false);
        normalize_settings();
        strcpy(settings.DP, "C:");
        strcpy(settings.LO, "C:");
        strcpy(settings.PD, "ZR");
        strcpy(settings.LG, "TRUE");
        strcpy(settings.EW, "FALSE");
        strcpy(settings.WN, "TRUE");
        settings.SB = 0;
        con_reset();
        kbd_reset();
        win_close_all();
        win_init();
        quiet_mode = true;
        phone_dir_close();
        calllog_close();
        call_in_progress = false;
        end_call_suppress = false;
        call_entry = call_page = 0;
        last_entry = 0;
        screen_page = 0;
        screen_entry = 1;
        memset(&current_call, 0, sizeof current_call);
        call_format = {};
        allocate_buffers();
        port_speed = 2400;
        com_set_params(2400, 2400, 1, 8, 0);
        com_open();
        // Discards whatever opening the port has sent, so a test sees only the output it causes
        // itself.
        line_take_all(1);
    }

    void TearDown() override
    {
        win_close_all();
        phone_dir_close();
        calllog_close();
        com_close();
        free_buffers();
        // The hook is a global, so one set by a test would otherwise still be in place for the
        // next.
        dial_wait_hook = nullptr;
    }

    static std::string host(const char *name) { return std::string(plat_test_dir()) + "/" + name; }
    // A file that does not exist reads as an empty string, which read_dir turns into an empty
    // list.
    static std::string file_bytes(const char *name)
    {
        std::ifstream f(host(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static void write_file(const char *name, const std::string &bytes)
    {
        std::ofstream f(host(name), std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static std::string header()
    {
        std::string h(PHONE_HEADER_SIZE, '\0');
        memcpy(&h[PHONE_TAG_OFFSET], PHONE_DIR_TAG, sizeof PHONE_DIR_TAG);
        return h;
    }
    // An entry in use with a name, a number and a few totals.
    static PhoneEntry entry(const char *name, const char *phone = "5551234", int calls = 0)
    {
        PhoneEntry e;
        phone_entry_init(e);
        copy_bounded(e.name, name, sizeof e.name);
        copy_bounded(e.phone, phone, sizeof e.phone);
        // The field holds 16 bits, so calls has to stay within 32767.
        e.calls = static_cast<int16_t>(calls);
        return e;
    }
    static PhoneEntry empty_slot()
    {
        PhoneEntry e{};
        e.empty = 1;
        return e;
    }
    // A directory file holding these records (pages padded with empty slots).
    static void write_dir(const std::vector<PhoneEntry> &entries, const char *name = "ZR.DIR")
    {
        std::string bytes = header();
        std::vector<PhoneEntry> all = entries;
        // A list that already fills its pages gets no padding, and an empty list gives a file with
        // only the header.
        while (all.size() % PHONE_PAGE_ENTRIES)
            all.push_back(empty_slot());
        for (const PhoneEntry &e : all)
            bytes.append(reinterpret_cast<const char *>(&e), sizeof e);
        write_file(name, bytes);
    }
    // Every record of the file as stored.
    static std::vector<PhoneEntry> read_dir(const char *name = "ZR.DIR")
    {
        const std::string b = file_bytes(name);
        std::vector<PhoneEntry> out;
        // Steps by PHONE_ENTRY_SIZE but copies sizeof e, so the two must be equal. Padding slots
        // are returned too, and an incomplete record at the end is left out.
        for (size_t at = PHONE_HEADER_SIZE; at + PHONE_ENTRY_SIZE <= b.size(); at += PHONE_ENTRY_SIZE) {
            PhoneEntry e;
            memcpy(&e, b.data() + at, sizeof e);
            out.push_back(e);
        }
        return out;
    }

    // Packs the scan code into the high byte and the character into the low one: key(0x01, 'A')
    // pushes 0x0141. ext leaves the low byte 0, and type uses scan code 0x01 whatever the
    // character.
    static void key(uint8_t scan, uint8_t ascii) { pckbd_push(static_cast<uint16_t>(scan << 8 | ascii)); }
    static void ext(uint8_t scan) { key(scan, 0); }
    static void type(const char *s)
    {
        for (; *s; s++)
            key(0x01, static_cast<uint8_t>(*s));
    }
    static void remote_says(const std::string &text) { line_test_inject(1, text.data(), text.size()); }
    // Rows and columns count from 1 and both column bounds are included; row 2, column 5 is cell
    // 84. Only the low byte of a cell is kept.
    static std::string row_text(int row, int from = 1, int to = 80)
    {
        std::string s;
        for (int c = from; c <= to; c++)
            s.push_back(static_cast<char>(video.cells[(row - 1) * 80 + c - 1] & 0xFF));
        return s;
    }
    // Each row ends in a newline, so a search for text cannot match across the edge from one row
    // to the next.
    static std::string screen_text()
    {
        std::string s;
        for (int r = 1; r <= 25; r++)
            s += row_text(r) + "\n";
        return s;
    }
};
