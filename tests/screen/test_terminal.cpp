// The terminal emulation, driven by the case files in tests/screen/cases/.
// Each file is a list of cases in a small language:
//
//   # comment
//   !name                     a new case: fresh platform, default settings,
//                             ANSI mode, term_reset, clear screen, cursor 1,1
//   MODE vt|ansi              VT-100 emulation on / off
//   SET KEY=VALUE             a setting (AW LF MM PG VT as text, FG BG LP as numbers)
//   RESET                     term_reset, clear rows 1-24, cursor home
//   MONITOR on|off            monitor mode
//   QUIET on|off              beeps off (-Q, Alt-9)
//   PUSH "text" [* N]         received characters (C escapes, \e, \xNN), N times
//   ECHO "text" [LF]          half-duplex echo of typed characters (auto-LF flag)
//   MUSIC "text"              music_play
//   SPLIT                     split_setup
//   STEP "keys"               split_step once per typed key (once for "")
//   REMOTE "text"             the remote sends text (it arrives at the line's rate)
//   ?row N = "text"           screen row N (trailing blanks ignored)
//   ?attr COL,ROW = HH        attribute byte of a cell, hexadecimal
//   ?cursor = COL,ROW         absolute cursor position
//   ?region = TOP,BOTTOM      scrolling region
//   ?flag NAME = 0|1          a switch of the terminal state
//   ?reply = "text"           what went to the line since the last ?reply
//   ?notes = HZxMS ...        music on the speaker since the case began
//   ?printer = "text"         printer output since the case began
//   ?beeps = N                short beeps since the case began
//
// A failure names the file and the line.
#include <gtest/gtest.h>
#include "support/fixtures.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "platform/platform.h"
#include "screen/keyboard.h"
#include "screen/terminal.h"
#include "screen/window.h"
#include "serial/serial.h"

namespace {

// Runs the terminal emulation from text files: case_files finds them, each becomes one
// parameterised test, and TermCases reads its file line by line as a list of commands. Plain
// commands change the state or feed it characters, keys and line data; those starting with ?
// compare the simulated screen, line, speaker or printer with what the file expects. State carries
// on from line to line until a ! line calls fresh_case, so the order of lines within a case
// matters. Reading a reply uses it up, while notes and beeps are counted from the start of the
// case. A mismatch is recorded without stopping the run, so one pass reports all the failing lines
// it reaches.
std::vector<std::string> case_files()
{
    std::vector<std::string> files;
    const std::string dir = std::string(ZR_SOURCE_DIR) + "/tests/screen/cases";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".txt") == 0)
                files.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A quoted text with C escapes; returns false when it is malformed.
bool unquote(const std::string &s, size_t *pos, std::string *out)
{
    // Works on a copy of the position; the caller's value moves only on success, to just past the
    // closing quote, where a repeat count or the LF flag may follow.
    size_t i = *pos;
    while (i < s.size() && s[i] == ' ')
        i++;
    if (i >= s.size() || s[i] != '"')
        return false;
    i++;
    out->clear();
    while (i < s.size() && s[i] != '"') {
        char c = s[i++];
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (i >= s.size())
            return false;
        c = s[i++];
        switch (c) {
        case 'e': out->push_back('\033'); break;
        case 'r': out->push_back('\r'); break;
        case 'n': out->push_back('\n'); break;
        case 't': out->push_back('\t'); break;
        case 'b': out->push_back('\b'); break;
        case 'a': out->push_back('\a'); break;
        case 'f': out->push_back('\f'); break;
        // This is a single NUL, not the start of an octal number: \033 gives NUL and then the two
        // characters 33. ESC is written \e or \x1B.
        case '0': out->push_back('\0'); break;
        case 'x': {
            // Exactly two digits belong to the escape, so \x41B is "AB". The check makes sure that
            // both are there before they are cut out.
            if (i + 2 > s.size())
                return false;
            out->push_back(char(std::stoi(s.substr(i, 2), nullptr, 16)));
            i += 2;
            break;
        }
        default: out->push_back(c); break;
        }
    }
    // The text ran out before a closing quote.
    if (i >= s.size())
        return false;
    *pos = i + 1;
    return true;
}


// Takes a row counted from 1 and keeps the low byte of each cell, the character; the attribute is
// in the high byte. Trailing blanks are dropped, so an empty row gives "", and ?row trims its
// expected text in the same way.
std::string row_text(int row)
{
    std::string s;
    for (int c = 0; c < VID_COLS; c++)
        s.push_back(char(video.cells[(row - 1) * VID_COLS + c] & 0xFF));
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Lets the output drain and gives the last bytes 50 ms to arrive before taking them. Taking
// empties the line, so each call returns only what was sent since the one before.
std::string sent_bytes()
{
    com_drain_output();
    clk_sim_advance_ms(50);
    return line_take_all(1);
}

// The music heard since the case began: each tone or silence with its
// length up to the next change (the last one up to now).
std::string notes_heard()
{
    std::string out;
    const SpkEvent *ev = spk_events();
    const size_t n = spk_event_count();
    std::vector<SpkEvent> music_ev;
    // Beeps are left out first, so that one sounding between two notes does not cut the earlier
    // note short.
    for (size_t i = 0; i < n; i++)
        if (ev[i].kind == SPK_MUSIC)
            music_ev.push_back(ev[i]);
    for (size_t i = 0; i < music_ev.size(); i++) {
        // An event holds only its start, so its length runs to the next music event, or to now for
        // the last. With 440 Hz at 0 ms, silence at 250 ms and the clock at 300 ms, the result is
        // "440x250 0x50".
        const uint64_t end = i + 1 < music_ev.size() ? music_ev[i + 1].t_ms : clk_mono_ms();
        if (!out.empty())
            out += ' ';
        out += std::to_string(music_ev[i].hz) + "x" + std::to_string(end - music_ev[i].t_ms);
    }
    return out;
}

// A beep leaves two events, its tone and a closing one of 0 Hz; counting only the tones counts it
// once.
size_t beeps_heard()
{
    size_t k = 0;
    for (size_t i = 0; i < spk_event_count(); i++)
        if (spk_events()[i].kind == SPK_BEEP && spk_events()[i].hz != 0)
            k++;
    return k;
}

// Pairs the name a case file uses with a pointer to the member, so that ?flag can read any listed
// bool of term by name.
struct FlagRow {
    const char *name;
    bool TermState::*field;
};
// A switch missing from this table is reported as an unknown flag, so a new bool in TermState
// needs a row here before a case can test it.
constexpr FlagRow FLAGS[] = {
    {"auto_wrap", &TermState::auto_wrap},       {"just_wrapped", &TermState::just_wrapped},
    {"newline_mode", &TermState::newline_mode}, {"auto_linefeed", &TermState::auto_linefeed},
    {"insert_mode", &TermState::insert_mode},   {"origin_mode", &TermState::origin_mode},
    {"keypad_app", &TermState::keypad_app},     {"cursor_key_app", &TermState::cursor_key_app},
    {"g0_graphics", &TermState::g0_graphics},   {"g1_graphics", &TermState::g1_graphics},
    {"screen_output", &TermState::screen_output}, {"printer_echo", &TermState::printer_echo},
    {"in_escape", &TermState::in_escape},       {"vt_mode", &TermState::vt_mode},
};

// Looks the key up first among the text settings, then among the numbers, and writes straight into
// settings. No reset follows; a case that wants one writes RESET after its SET.
void set_setting(const std::string &key, const std::string &value)
{
    struct TextRow { const char *key; char *field; };
    const TextRow texts[] = {{"AW", settings.AW}, {"LF", settings.LF}, {"MM", settings.MM},
                             {"PG", settings.PG}, {"VT", settings.VT}};
    for (const TextRow &t : texts)
        if (key == t.key) {
            // At most five characters and the terminator are stored; a longer value is cut.
            snprintf(t.field, 6, "%s", value.c_str());
            return;
        }
    struct IntRow { const char *key; int16_t *field; };
    const IntRow ints[] = {{"FG", &settings.FG}, {"BG", &settings.BG}, {"LP", &settings.LP}};
    for (const IntRow &t : ints)
        if (key == t.key) {
            *t.field = int16_t(std::stoi(value));
            return;
        }
    ADD_FAILURE() << "unknown setting " << key;
}

// Rebuilds the state a case starts from. The port is closed before the platform is set up anew and
// opened again only once the settings are normalized and the buffers exist.
void fresh_case()
{
    // The buffers are allocated once per process and shared by all later cases. The flag is set
    // after the check, so a failed allocation is tried again by the next case.
    static bool buffers = false;
    com_close();
    plat_test_init();
    settings_defaults(false);
    normalize_settings();
    if (!buffers) {
        ASSERT_EQ(allocate_buffers(), 0);
        buffers = true;
    }
    com_open();
    win_init();
    monitor_mode = false;
    quiet_mode = false;
    startup_pending = 0;
    open_dir_at_start = 0;
    // MODE vt in an earlier case would otherwise still be in force when term_reset runs.
    term.vt_mode = false;
    term.split_screen = false;
    term_reset();
    con_clrscr();
    // Puts the play state back to a fixed start, so that a MUSIC text in one case cannot change
    // how the next one plays.
    music = MusicState{120, 4, 4, 112, 16};
    // Throws away whatever the setup sent, so the first ?reply sees only the case's own output.
    // The speaker and printer records start last for the same reason.
    sent_bytes();
    spk_record(true);
    prn_capture(true);
}

// The parameter is the full path of one case file, so all cases in a file share one test result.
class TermCases : public ::testing::TestWithParam<std::string> {};

TEST_P(TermCases, Run)
{
    std::ifstream in(GetParam());
    ASSERT_TRUE(in) << GetParam();
    const std::string file = GetParam().substr(GetParam().rfind('/') + 1);
    std::string line, name = "(none)";
    int lineno = 0;
    bool started = false;
    while (std::getline(in, line)) {
        lineno++;
        // Removes the CR of files with DOS line ends, and trailing blanks. Leading blanks stay: #
        // and ! count only in the first column, and the start position for unquote assumes that
        // the command begins there too.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const std::string where = file + ":" + std::to_string(lineno) + " [" + name + "] ";
        // ADD_FAILURE records the failure and goes on, so the remaining lines and cases still run.
        auto fail = [&](const std::string &msg) { ADD_FAILURE() << where << msg; };
        if (line[0] == '!') {
            name = line.substr(1);
            fresh_case();
            started = true;
            continue;
        }
        // Before the first ! there has been no fresh_case, and a command would act on whatever the
        // previous test left behind.
        if (!started) {
            fail("command before the first case");
            continue;
        }
        std::istringstream ws(line);
        std::string cmd;
        ws >> cmd;
        // Quoted texts are read from the line itself from this position on, since reading words
        // from the stream would split them at their blanks.
        size_t pos = cmd.size();
        std::string text;
        if (cmd == "MODE") {
            std::string m;
            ws >> m;
            // Any word other than vt selects ANSI; in the same way, anything but "on" switches
            // MONITOR and QUIET off.
            term.vt_mode = (m == "vt");
        } else if (cmd == "SET") {
            std::string kv;
            ws >> kv;
            const size_t eq = kv.find('=');
            if (eq == std::string::npos)
                fail("SET needs KEY=VALUE");
            else
                set_setting(kv.substr(0, eq), kv.substr(eq + 1));
        } else if (cmd == "RESET") {
            term_reset();
            con_clrscr();
        } else if (cmd == "MONITOR") {
            std::string m;
            ws >> m;
            monitor_mode = (m == "on");
        } else if (cmd == "QUIET") {
            std::string m;
            ws >> m;
            quiet_mode = (m == "on");
        } else if (cmd == "PUSH" || cmd == "ECHO" || cmd == "MUSIC" || cmd == "STEP" || cmd == "REMOTE") {
            if (!unquote(line, &pos, &text)) {
                fail("bad quoted text");
                continue;
            }
            // Only what follows the closing quote is searched for a count or LF, so a star inside
            // the text is harmless: PUSH "a*b" * 3 leaves " * 3" and runs three times.
            std::string rest = line.substr(pos);
            int times = 1;
            if (size_t star = rest.find('*'); star != std::string::npos)
                times = std::stoi(rest.substr(star + 1));
            for (int k = 0; k < times; k++) {
                if (cmd == "PUSH") {
                    // Going through unsigned char keeps codes above 7Fh positive: \xC8 arrives as
                    // 200, not as a negative number.
                    for (unsigned char c : text)
                        term_put(c);
                } else if (cmd == "ECHO") {
                    for (unsigned char c : text)
                        term_local_echo(c, rest.find("LF") != std::string::npos);
                } else if (cmd == "MUSIC") {
                    music_play(text.c_str());
                } else if (cmd == "REMOTE") {
                    line_test_inject(1, text.data(), text.size());
                    // Injected bytes arrive at the line's rate, so the clock moves on 20 ms for
                    // each and 100 ms more: five bytes get 200 ms before the next command runs.
                    clk_sim_advance_ms(20 * text.size() + 100);
                } else {
                    for (unsigned char c : text)
                        pckbd_push(c);
                    // All keys are queued first, then one step is run for each. An empty text
                    // still runs one step, with no key waiting, which lets a case step the split
                    // screen after REMOTE alone.
                    const size_t steps = text.empty() ? 1 : text.size();
                    for (size_t s = 0; s < steps; s++)
                        split_step(1);
                }
            }
        } else if (cmd == "SPLIT") {
            split_setup();
        } else if (cmd == "?row") {
            int row = 0;
            ws >> row;
            // The first = on the line is the one before the text, so the text may contain others.
            // Without any, pos wraps to 0, but the test for npos comes first and it is not used.
            const size_t eq = line.find('=');
            pos = eq + 1;
            if (eq == std::string::npos || !unquote(line, &pos, &text) || row < 1 || row > 25) {
                fail("?row N = \"text\"");
                continue;
            }
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
            if (row_text(row) != text)
                fail("row " + std::to_string(row) + " is \"" + visible(row_text(row)) + "\", expected \"" +
                     visible(text) + "\"");
        } else if (cmd == "?attr") {
            int col = 0, row = 0;
            unsigned want = 0;
            if (sscanf(line.c_str(), "?attr %d,%d = %x", &col, &row, &want) != 3 || col < 1 || col > 80 ||
                row < 1 || row > 25) {
                fail("?attr COL,ROW = HH");
                continue;
            }
            // Column and row count from 1 and the cells from 0: 1,25 is cell 1920. The shift
            // leaves the attribute byte.
            const unsigned got = video.cells[(row - 1) * VID_COLS + col - 1] >> 8;
            if (got != want) {
                char msg[64];
                snprintf(msg, sizeof msg, "attribute at %d,%d is %02X, expected %02X", col, row, got, want);
                fail(msg);
            }
        } else if (cmd == "?cursor" || cmd == "?region") {
            int a = 0, b = 0;
            if (sscanf(line.c_str() + cmd.size(), " = %d,%d", &a, &b) != 2) {
                fail(cmd + " = A,B");
                continue;
            }
            // The cursor is kept counting from 0 and is raised by one to match the file; the
            // region's limits are compared as they are stored.
            const int ga = cmd == "?cursor" ? video.cur_col + 1 : term.region_top;
            const int gb = cmd == "?cursor" ? video.cur_row + 1 : term.region_bottom;
            if (ga != a || gb != b)
                fail(cmd + " is " + std::to_string(ga) + "," + std::to_string(gb));
        } else if (cmd == "?flag") {
            char fname[40];
            int want = 0;
            // The name is read up to the next blank, so the blank before the = is required:
            // "auto_wrap=1" does not parse. The width of 39 leaves room for the terminator.
            if (sscanf(line.c_str(), "?flag %39s = %d", fname, &want) != 2) {
                fail("?flag NAME = 0|1");
                continue;
            }
            const FlagRow *f = nullptr;
            for (const FlagRow &r : FLAGS)
                if (strcmp(r.name, fname) == 0)
                    f = &r;
            if (!f)
                fail(std::string("unknown flag ") + fname);
            else if ((term.*(f->field)) != (want != 0))
                fail(std::string(fname) + " is " + std::to_string(term.*(f->field)));
        } else if (cmd == "?reply" || cmd == "?printer") {
            const size_t eq = line.find('=');
            pos = eq + 1;
            if (eq == std::string::npos || !unquote(line, &pos, &text)) {
                fail(cmd + " = \"text\"");
                continue;
            }
            // Kept in a variable because sent_bytes empties the line: a second call for the
            // message would no longer return the bytes that were compared.
            const std::string got = cmd == "?reply" ? sent_bytes() : prn_captured();
            if (got != text)
                fail(cmd + " is \"" + visible(got) + "\", expected \"" + visible(text) + "\"");
        } else if (cmd == "?notes") {
            const size_t eq = line.find('=');
            std::string want = eq == std::string::npos ? "" : line.substr(eq + 1);
            // The notes are written without quotes and compared as text, with one blank between
            // them. If nothing follows the =, everything is erased and the case expects no music.
            want.erase(0, want.find_first_not_of(' '));
            if (notes_heard() != want)
                fail("notes are \"" + notes_heard() + "\", expected \"" + want + "\"");
        } else if (cmd == "?beeps") {
            size_t want = 0;
            if (sscanf(line.c_str(), "?beeps = %zu", &want) != 1)
                fail("?beeps = N");
            else if (beeps_heard() != want)
                fail("beeps: " + std::to_string(beeps_heard()));
        } else {
            fail("unknown command " + cmd);
        }
    }
    // Without this check a file holding nothing but comments would pass.
    EXPECT_TRUE(started) << file << " has no case";
}

INSTANTIATE_TEST_SUITE_P(Files, TermCases, ::testing::ValuesIn(case_files()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string n = info.param.substr(info.param.rfind('/') + 1);
                             // Cutting four characters relies on case_files, which admits only
                             // names longer than ".txt" itself.
                             n = n.substr(0, n.size() - 4);
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "vt-100" becomes "vt_100". The names must also differ from each
                             // other, which rules out a "vt_100.txt" beside it.
                             for (char &c : n)
                                 if (!isalnum(uint8_t(c)))
                                     c = '_';
                             return n;
                         });

} // namespace
