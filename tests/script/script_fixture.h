// Scripts run on the test platform: script files in drive C:'s directory,
// COM1 on a test line whose far end the test plays, the simulated clock.
#pragma once
#include "core/core_fixture.h"

#include <fstream>
#include <string>
#include <vector>

#include "platform/dosfs.h"
#include "modem/dialer.h"
#include "script/script.h"

class ScriptTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        strcpy(settings.SP, "C:\\");
        for (ScriptVar &v : script_vars)
            v = ScriptVar{};
        for (WhenSlot &w : when_slots)
            w = WhenSlot{};
        when_rotation = 0;
        script_fail = 0;
        script_cancel = 0;
        current_call.destination[0] = 0;
        con_clrscr();
    }

    void TearDown() override
    {
        pckbd_flush();
        CoreTest::TearDown();
    }

    // Writes a script file (a DOS path relative to C:\).
    static void write_file(const std::string &name, const std::string &text)
    {
        std::ofstream(host(name), std::ios::binary) << text;
    }

    // Writes NAME.SCR and runs it; returns what the script showed.
    std::string run(const std::string &text, const std::string &name = "T")
    {
        write_file(name + ".SCR", text);
        con_clrscr();
        run_script(name.c_str());
        return shown();
    }

    // The non-blank rows of the terminal area, right-trimmed, one per line.
    static std::string shown()
    {
        std::string out;
        for (int r = 1; r <= 24; r++) {
            std::string s = row_text(r);
            while (!s.empty() && s.back() == ' ')
                s.pop_back();
            if (s.empty())
                continue;
            if (!out.empty())
                out += "\n";
            out += s;
        }
        return out;
    }

    static void remote_says(const std::string &s) { line_test_inject(1, s.data(), s.size()); }

    static void keys(const std::vector<uint16_t> &ks)
    {
        for (uint16_t k : ks)
            pckbd_push(k);
    }
};

constexpr uint16_t KEY_ESC = 0x011B, KEY_A = 0x1E61, KEY_N = 0x314E, KEY_Y = 0x1559, KEY_ENTER = 0x1C0D;
