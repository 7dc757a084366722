// Capture: the chain, the spill, the files a save leaves, the dialog's
// answers, suspend, review and search, and the chain's line reader.
#include "screen_fixture.h"
#include "support/fixtures.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "common/common.h"
#include "modem/calllog.h"
#include "platform/dosfs.h"
#include "platform/heap.h"
#include "screen/capture.h"
#include "serial/serial.h"

namespace {

// Feeds characters to the capture and checks the three places where they can be: the chain of
// blocks in memory, the spill file that takes the oldest blocks once memory reaches its limit, and
// the file a save leaves. capture_toggle starts a capture and, called again, ends it, either
// straight into a named file or through a dialog that reads keys queued beforehand. Capture state
// is global, so the fixture discards it before and after each test, and loops that can leave it
// running do so between rows. The last tests read the chain back as lines, for review and search.
std::string slurp(const std::string &path)
{
    // A file that cannot be opened gives an empty string, the same as an empty file. Tests that
    // must tell the two apart call exists as well.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class CaptureTest : public ScreenTest {
protected:
    std::string cap_dir, home;

    void SetUp() override
    {
        // Runs first because it restores the default settings, which would overwrite the ones made
        // below.
        ScreenTest::SetUp();
        home = plat_test_dir();
        cap_dir = home + "/CAP";
        mkdir(cap_dir.c_str(), 0755);
        copy_bounded(zrpath_dir, "C:\\", sizeof zrpath_dir);
        copy_bounded(settings.CP, "C:\\CAP", sizeof settings.CP);
        strcpy(settings.DM, "FAST");
        // Eight kilobytes in memory, that is eight blocks of 1024 bytes. The block counts in the
        // spill tests follow from this number.
        settings.CL = 8;
        call_in_progress = false;
        capture_state = CAPTURE_OFF;
        capture_discard();
        strcpy(capture_file_name, "CAPTURE.ZR");
        capture_search_text[0] = 0;
    }
    void TearDown() override
    {
        capture_discard();
        capture_state = CAPTURE_OFF;
        ScreenTest::TearDown();
    }

    static void feed(const std::string &s)
    {
        // Unsigned, so that bytes above 0x7F do not turn negative on their way to capture_put.
        for (unsigned char c : s)
            capture_put(c);
    }
    static std::string header()
    {
        char h[160];
        capture_header_text(h, sizeof h);
        return h;
    }
    std::string spill() const { return slurp(home + "/$$SPILL"); }
    std::string cap(const std::string &name) const { return slurp(cap_dir + "/" + name); }
    // The chain in memory, in order.
    static std::string chain()
    {
        std::string s;
        // Takes only count bytes from each block, since the last one is usually partly filled.
        for (CaptureBlock *b = capture_first; b; b = b->next)
            s.append(reinterpret_cast<char *>(b->data), static_cast<size_t>(b->count));
        return s;
    }
    static void enter() { key(0x1C, 13); }
    static void esc() { key(0x01, 27); }
};

TEST_F(CaptureTest, CapturedTextAndTheFilesASaveLeaves)
{
    struct Case {
        const char *name;
        std::string typed;     // what the terminal showed, '\b' included
        std::string saved;     // the text after the header line
    };
    // Exactly one block. In the boundary row the 'y' is character 1024 and fills the block, so the
    // backspace has to reach back into a full block before 'z' takes its place.
    const std::string k(1024, 'k');
    const Case cases[] = {
        {"plain", "hello\r\nworld\r\n", "hello\r\nworld\r\n"},
        {"backspace takes back", "abc\b\bX", "aX"},
        {"backspace at the very start does nothing", "\b\bok", "ok"},
        {"backspace after a block boundary", k.substr(0, 1023) + "y\bz", k.substr(0, 1023) + "z"},
        {"exactly one block", k, k},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        capture_toggle("");
        ASSERT_EQ(capture_state, CAPTURE_ON);
        feed(c.typed);
        const std::string h = header();
        capture_toggle("OUT.TXT");
        EXPECT_EQ(capture_state, CAPTURE_OFF);
        // visible writes control bytes as escapes, 0x13 as \x13, so that a mismatch in line ends
        // can be read in the failure message.
        EXPECT_EQ(visible(cap("OUT.TXT")), visible(h + c.saved));
        // A finished save leaves neither a spill file nor blocks in memory.
        EXPECT_FALSE(exists(home + "/$$SPILL"));
        EXPECT_EQ(capture_first, nullptr);
    }
}

TEST_F(CaptureTest, BackspaceAcrossABlockBoundaryCountsTheBlockBack)
{
    capture_toggle("");
    feed(std::string(1024, 'a'));
    EXPECT_EQ(capture_kb(), 1);
    EXPECT_EQ(capture_blocks_held, 1);
    // Both counters cover full blocks only. Taking one character back leaves 1023, so both drop
    // from 1 to 0 although the text is still held in the one block.
    feed("\b");
    EXPECT_EQ(capture_kb(), 0);
    EXPECT_EQ(capture_blocks_held, 0);
    EXPECT_EQ(capture_last, capture_first);
    EXPECT_EQ(chain(), std::string(1023, 'a'));
}

TEST_F(CaptureTest, NinthBlockWithEightKilobytesSpillsTheFourOldest)
{
    capture_toggle("");
    std::string text;
    // Every block gets its own letter, A for the first 1024 bytes and B for the next, so a lost or
    // swapped block shows in the comparison.
    for (int i = 0; i < 9 * 1024; i++)
        text.push_back(static_cast<char>('A' + (i / 1024)));
    const std::string h = header();
    feed(text.substr(0, 8 * 1024));
    // Exactly eight blocks still fit; it is the ninth that causes the spill.
    EXPECT_FALSE(exists(home + "/$$SPILL"));
    EXPECT_EQ(capture_blocks_held, 8);
    feed(text.substr(8 * 1024));
    EXPECT_EQ(capture_kb(), 9);
    // Nine blocks less the four oldest leave five in memory, while capture_kb still counts all
    // nine. The spill file starts with the header, so a save can put the rest of the chain
    // straight after it.
    EXPECT_EQ(capture_blocks_held, 5);
    EXPECT_EQ(spill(), h + text.substr(0, 4 * 1024));
    EXPECT_EQ(chain(), text.substr(4 * 1024));
    // The new first block must not point back to one that has been spilled and released.
    EXPECT_EQ(capture_first->prev, nullptr);

    feed("tail");
    capture_toggle("S.TXT");
    EXPECT_EQ(cap("S.TXT"), h + text + "tail");   // spill first, then the chain
    EXPECT_FALSE(exists(home + "/$$SPILL"));
}

// Between spills the spill file stays open; what happens to it meanwhile
// must neither lose text nor write into another file.
TEST_F(CaptureTest, SpillsAfterTheSpillFileWasTouchedStillSaveEverything)
{
    struct Case {
        const char *name;
        bool delete_name, close_handles;
    };
    const Case cases[] = {
        {"nothing happened", false, false},
        {"its name deleted (from a DOS shell)", true, false},
        {"every handle closed, its number given to another file", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string other = home + "/OTHER.TXT";
        unlink(other.c_str());
        capture_toggle("");
        const std::string h = header();
        std::string text;
        for (int i = 0; i < 13 * 1024; i++)
            text.push_back(static_cast<char>('A' + (i / 1024)));
        feed(text.substr(0, 9 * 1024));          // the first spill: blocks A-D
        ASSERT_EQ(spill(), h + text.substr(0, 4 * 1024));
        if (c.delete_name)
            unlink((home + "/$$SPILL").c_str());
        int o = -1;
        if (c.close_handles) {
            // With every handle closed, the file created next can get the number the spill file
            // had. A capture that trusted the old number would write into OTHER.TXT.
            close_all_files();
            o = dos_create("C:\\OTHER.TXT", 0);
            ASSERT_GE(o, 0);
        }
        feed(text.substr(9 * 1024));             // the second: E-H
        EXPECT_EQ(capture_blocks_held, 5);
        if (o >= 0) {
            // Moving by 0 from the current position just reports it. A position still at 0 means
            // that nothing was written through this handle.
            EXPECT_EQ(dos_seek(o, 0, 1), 0);
            dos_close(o);
            EXPECT_EQ(slurp(other), "");
        }
        capture_toggle("ALL.TXT");
        EXPECT_EQ(capture_state, CAPTURE_OFF);
        EXPECT_EQ(cap("ALL.TXT"), h + text);
        EXPECT_FALSE(exists(home + "/$$SPILL"));
    }
}

TEST_F(CaptureTest, SlowDiskOptionHoldsTheRemoteOffWhileSpilling)
{
    strcpy(settings.DM, "SLOW");
    // 19 and 17 are the XOFF and XON characters.
    settings.XF = 19;
    settings.XO = 17;
    com_open();
    // Throws away whatever opening the port sent, so that the check below sees only the flow
    // control.
    line_take_all(1);
    capture_toggle("");
    feed(std::string(9 * 1024, 'x'));
    // Gives the UART simulated time to put both characters on the line. Exactly one XOFF and one
    // XON are expected, because nine kilobytes cause one spill.
    clk_sim_advance_ms(50);
    EXPECT_EQ(visible(line_take_all(1)), "\\x13\\x11");
    com_close();
    // The rings are released only after the port is closed, and the pointers are cleared so that
    // later code does not find freed memory behind them.
    far_free(rx_ring);
    far_free(tx_ring);
    rx_ring = tx_ring = nullptr;
}

TEST_F(CaptureTest, FiftyMegabytesStayWithinTheConfiguredMemory)
{
    settings.CL = 16;
    far_heap_reset(256 * 1024);
    capture_toggle("");
    // Measured once the capture has started, as the base for the memory it takes from here on.
    const size_t before = far_free_bytes();
    std::string chunk(64 * 1024, 'm');
    // 800 chunks of 64 KB make 50 MB.
    for (int i = 0; i < 16 * 50; i++) {
        for (unsigned char c : chunk)
            capture_put(c);
        // At no point may the capture have taken more than the 16 configured blocks and two
        // besides, so memory use does not grow with the length of the session.
        ASSERT_GE(far_free_bytes() + (16 + 2) * sizeof(CaptureBlock), before);
    }
    EXPECT_EQ(capture_state, CAPTURE_ON);
    struct stat st;
    ASSERT_EQ(stat((home + "/$$SPILL").c_str(), &st), 0);
    // The last few blocks are still in memory, so the file falls a little short of 50 MB.
    EXPECT_GT(st.st_size, 49L * 1024 * 1024);
}

TEST_F(CaptureTest, DialogAnswers)
{
    // existing is what the file holds beforehand. The three flags give the outcome, and with none
    // set the file stays as it was and the capture is over, as when N discards the text.
    struct Case {
        const char *name;
        const char *existing;        // null: no file yet
        std::vector<uint16_t> keys;
        bool saved_as_new, appended, still_on;
    };
    // Turns text into key codes with a fixed scan code of 1. A '\r' in the text therefore differs
    // from CR in its scan code but is expected to work as Enter all the same.
    auto t = [](const char *s) {
        std::vector<uint16_t> v;
        for (; *s; s++)
            v.push_back(static_cast<uint16_t>(0x0100 | static_cast<uint8_t>(*s)));
        return v;
    };
    auto cat = [](std::vector<uint16_t> a, const std::vector<uint16_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const uint16_t CR = 0x1C0D, ESC = 0x011B;
    const Case cases[] = {
        {"Enter, a new name", nullptr, cat(t("\r"), cat(t("NEW.TXT"), {CR})), true, false, false},
        {"Y, a new name", nullptr, cat(t("y\r"), cat(t("NEW.TXT"), {CR})), true, false, false},
        {"append", "old text\r\n", cat(t("\r"), cat(t("NEW.TXT\r"), t("Y"))), false, true, false},
        {"overwrite", "old text\r\n", cat(t("\r"), cat(t("NEW.TXT\r"), t("NY"))), true, false, false},
        {"no overwrite, then Esc", "old text\r\n", cat(t("\r"), cat(t("NEW.TXT\r"), cat(t("NX"), {ESC}))), false,
         false, true},
        {"Esc at append", "old text\r\n", cat(t("\r"), cat(t("NEW.TXT\r"), cat({ESC}, {ESC}))), false, false, true},
        {"N discards", nullptr, t("n\r"), false, false, false},
        {"Esc keeps capturing", nullptr, {ESC}, false, false, true},
        {"Esc at the name", nullptr, cat(t("\r"), {ESC}), false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = cap_dir + "/NEW.TXT";
        unlink(path.c_str());
        if (c.existing)
            std::ofstream(path, std::ios::binary) << c.existing;
        capture_toggle("");
        feed("session\r\n");
        const std::string h = header();
        // All answers are queued before the dialog opens, since the call does not return until it
        // is finished.
        for (uint16_t k : c.keys)
            pckbd_push(k);
        capture_toggle("");
        // An empty queue shows that the dialog asked as many questions as the row answers, and no
        // window may be left open.
        EXPECT_FALSE(kbd_hit());
        EXPECT_EQ(win_depth, 0);
        EXPECT_EQ(capture_state, c.still_on ? CAPTURE_ON : CAPTURE_OFF);
        // A marker stands for a missing file, because slurp would report it as an empty one.
        const std::string got = exists(path) ? slurp(path) : "<none>";
        std::string want = c.existing ? c.existing : "<none>";
        if (c.saved_as_new)
            want = h + "session\r\n";
        else if (c.appended)
            want = std::string(c.existing) + h + "session\r\n";
        EXPECT_EQ(visible(got), visible(want));
        if (c.still_on) {
            EXPECT_EQ(chain(), "session\r\n");
        }
        // Rows that keep capturing leave it on. It has to be off here, or the next row's first
        // toggle would end this capture instead of starting one.
        capture_discard();
        capture_state = CAPTURE_OFF;
        // Keys left over from a failed row must not answer the next row's dialog.
        while (kbd_hit())
            kbd_getc();
    }
}

// A save writes beside the capture file first and keeps the old one aside
// until the new one is in place; files of the user's that already carry
// those names, or a capture file so named, are left whole.
TEST_F(CaptureTest, SavingBesideFilesNamedLikeItsTemporaries)
{
    struct Case {
        const char *name;
        const char *capture_name;
        std::vector<const char *> bystanders;
        bool replaces_old;
    };
    // The rows take up more and more of the names a save would use for its own files. In the last
    // one LOG.$$$ is itself the capture file, so the new text has to be built under some other
    // name before replacing it.
    const Case cases[] = {
        {"a new file beside CAPTURE.$$$", "LOG.TXT", {"LOG.$$$"}, false},
        {"over an old file beside CAPTURE.$$$ and .$$B", "LOG.TXT", {"LOG.$$$", "LOG.$$B"}, true},
        {"the spare names after them taken too", "LOG.TXT", {"LOG.$$$", "LOG.$$0", "LOG.$$B"}, true},
        {"a capture file named as the temporary", "LOG.$$$", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share these names, so files from the row before are removed first.
        for (const char *n : {"LOG.TXT", "LOG.$$$", "LOG.$$0", "LOG.$$1", "LOG.$$B"})
            unlink((cap_dir + "/" + n).c_str());
        for (const char *b : c.bystanders)
            std::ofstream(cap_dir + "/" + b, std::ios::binary) << "keep " << b;
        if (c.replaces_old)
            std::ofstream(cap_dir + "/" + c.capture_name, std::ios::binary) << "old capture";
        capture_toggle("");
        feed("session\r\n");
        const std::string h = header();
        capture_toggle(c.capture_name);
        EXPECT_EQ(capture_state, CAPTURE_OFF);
        EXPECT_EQ(win_depth, 0);
        EXPECT_EQ(cap(c.capture_name), h + "session\r\n");
        // Each bystander holds its own name, so a file that was overwritten, swapped or renamed is
        // noticed.
        for (const char *b : c.bystanders)
            EXPECT_EQ(cap(b), std::string("keep ") + b) << b;
        // No temporary file may stay behind after a successful save.
        EXPECT_FALSE(exists(cap_dir + "/LOG.$$1"));
    }
}

TEST_F(CaptureTest, UnwritableCaptureFileAsksForAnotherNameAndKeepsTheText)
{
    capture_toggle("");
    feed("keep me\r\n");
    // NOPE\X.TXT cannot be created; the second name works.
    type("\rNOPE\\X.TXT\r");
    // Answers the second request for a name. The failed first attempt must not have cost any text,
    // which the last check confirms.
    type("GOOD.TXT\r");
    capture_toggle("");
    EXPECT_EQ(capture_state, CAPTURE_OFF);
    EXPECT_NE(cap("GOOD.TXT").find("keep me\r\n"), std::string::npos);
}

TEST_F(CaptureTest, FailedAppendLeavesTheOldFileAsItWas)
{
    std::ofstream(cap_dir + "/OLD.TXT", std::ios::binary) << "precious\r\n";
    capture_toggle("");
    feed(std::string(3000, 'z'));
    type("\rOLD.TXT\rY");
    // From here on file operations fail with a full disk, so the append the keys have agreed to
    // cannot succeed.
    dos_test_fail_next(ENOSPC, 1000);
    key(0x01, 27);   // "Try another filename": give up
    key(0x01, 'x');  // any key after the messages
    capture_toggle("");
    // Ends the forced failures before the old file is checked, and so that they do not reach the
    // next test.
    dos_test_fail_next(0, 0);
    EXPECT_EQ(cap("OLD.TXT"), "precious\r\n");
    EXPECT_EQ(capture_state, CAPTURE_ON);
    // The capture is still on with all 3000 characters, so the user could try the save again.
    EXPECT_EQ(chain().size(), 3000u);
    while (kbd_hit())
        kbd_getc();
}

TEST_F(CaptureTest, FullDiskDuringASpillSuspendsAndKeepsWhatWasSaved)
{
    capture_toggle("");
    const std::string h = header();
    feed(std::string(9 * 1024, 'a'));            // one spill that works
    const std::string spilled = spill();
    ASSERT_EQ(spilled.size(), h.size() + 4 * 1024);
    // The first spill left five blocks; these three bring the chain to eight, the limit, so the
    // next full block has to spill.
    feed(std::string(3 * 1024, 'b'));
    dos_test_fail_next(ENOSPC, 1000);
    key(0x01, ' ');                              // the message's key
    feed(std::string(1024, 'c'));                // this block would spill
    dos_test_fail_next(0, 0);
    EXPECT_EQ(capture_state, CAPTURE_SUSPENDED);
    EXPECT_FALSE(kbd_hit());
    // The spill file keeps its earlier size, so a failed write leaves no partial block that a
    // later save would repeat.
    EXPECT_EQ(spill().size(), spilled.size());
    EXPECT_EQ(win_depth, 0);
    const size_t held = chain().size();
    // Five, three and one make nine blocks, one over the limit: going over it is preferred to
    // dropping text that could not be written.
    EXPECT_EQ(held, 9u * 1024);
    feed("more");                                // suspended: nothing added
    EXPECT_EQ(chain().size(), held);
    // Resumed, the text saved has everything captured, in order.
    capture_suspend();
    EXPECT_EQ(capture_state, CAPTURE_ON);
    capture_toggle("ALL.TXT");
    // The first four blocks come from the spill file and the other nine from memory, and together
    // they must give all thirteen once each.
    EXPECT_EQ(cap("ALL.TXT"), h + std::string(9 * 1024, 'a') + std::string(3 * 1024, 'b') + std::string(1024, 'c'));
}

TEST_F(CaptureTest, LeavingTheProgramNeverLosesTheCapture)
{
    struct Case {
        const char *name;
        std::vector<uint16_t> keys;
        bool saved, kept_in_spill;
    };
    // Leaving has three ends: a saved file, a discarded text, or a text kept in the spill file. In
    // the third row Esc gives no answer, so the text must still be found on disk.
    const Case cases[] = {
        {"saved through the dialog", {0x1C0D, 0x1F00 | 'L', 0x2600 | 'X', 0x1C0D}, true, false},
        {"N discards", {0x3100 | 'n', 0x1C0D}, false, false},
        {"Esc keeps it in the spill file", {0x011B}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink((cap_dir + "/LX").c_str());
        // A spill file from the row before would make the search below succeed wrongly.
        unlink((home + "/$$SPILL").c_str());
        capture_toggle("");
        feed("the last words\r\n");
        for (uint16_t k : c.keys)
            pckbd_push(k);
        capture_leave();
        EXPECT_FALSE(kbd_hit());
        EXPECT_EQ(capture_state, CAPTURE_OFF);
        EXPECT_EQ(capture_first, nullptr);
        EXPECT_EQ(exists(cap_dir + "/LX"), c.saved);
        // A missing spill file reads as empty, which counts here as not kept.
        EXPECT_EQ(spill().find("the last words\r\n") != std::string::npos, c.kept_in_spill);
    }
}

TEST_F(CaptureTest, SuspendTogglesOnlyARunningCapture)
{
    // With no capture running this must do nothing, and in particular must not start one.
    capture_suspend();
    EXPECT_EQ(capture_state, CAPTURE_OFF);
    capture_toggle("");
    feed("a");
    capture_suspend();
    EXPECT_EQ(capture_state, CAPTURE_SUSPENDED);
    // Characters that arrive while suspended are dropped and not held back, so the chain ends up
    // as "ac".
    feed("b");
    capture_suspend();
    EXPECT_EQ(capture_state, CAPTURE_ON);
    feed("c");
    EXPECT_EQ(chain(), "ac");
}

TEST_F(CaptureTest, HeaderNamesTheConnectedCall)
{
    call_in_progress = true;
    strcpy(connection_name, "Night Owl BBS");
    // 27 characters cover the line end, the name in its brackets and the first three signs after
    // it, so the test does not fix how far the filling runs.
    EXPECT_EQ(header().substr(0, 27), "\r\n=====[ Night Owl BBS ]===");
    call_in_progress = false;
    EXPECT_EQ(header().substr(0, 22), "\r\n=====[ OFF LINE ]===");
    EXPECT_NE(header().find(std::string("]=====[ ") + date_text() + " ]=====[ "), std::string::npos);
}

TEST_F(CaptureTest, ReviewPagesAndSearchesTheTextInMemory)
{
    capture_toggle("");
    for (int i = 1; i <= 60; i++)
        feed("line " + std::to_string(i) + "\r\n");
    const uint16_t ESC = 0x011B, HOME = 0x4700, END = 0x4F00, PGUP = 0x4900, PGDN = 0x5100, UP = 0x4800,
                   DOWN = 0x5000, L = 0x2600 | 'l', CR = 0x1C0D;
    struct Step {
        const char *name;
        std::vector<uint16_t> keys;   // Esc follows
        const char *top;
    };
    auto text = [](const char *s) {
        std::vector<uint16_t> v;
        for (; *s; s++)
            v.push_back(static_cast<uint16_t>(0x0100 | static_cast<uint8_t>(*s)));
        return v;
    };
    auto with = [](std::vector<uint16_t> a, const std::vector<uint16_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Step steps[] = {
        {"opens on the last 22 lines", {}, "line 39"},
        {"Home", {HOME}, "line 1"},
        {"End", {HOME, END}, "line 39"},
        {"PgDn", {HOME, PGDN}, "line 23"},
        {"any other key pages on", {HOME, 0x1E00 | 'a'}, "line 23"},
        {"Up", {HOME, PGDN, UP}, "line 22"},
        {"Down", {HOME, DOWN}, "line 2"},
        {"PgUp", {PGUP}, "line 17"},
        {"PgUp stops at the first line", {HOME, PGUP}, "line 1"},
        {"Up stops at the first line", {HOME, UP}, "line 1"},
        {"search", with(with({HOME, L}, text("line 45")), {CR}), "line 45"},
        {"search wraps round to the start", with(with({END, L}, text("ne 7")), {CR}), "line 7"},
        {"search not found leaves the view", with(with({HOME, L}, text("nowhere")), {CR}), "line 1"},
        {"Esc at the search leaves the view", {HOME, L, ESC}, "line 1"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        // The search text is global and would carry over from the row before.
        capture_search_text[0] = 0;
        for (uint16_t k : s.keys)
            pckbd_push(k);
        // Every row ends with Esc to leave the review, even where an earlier Esc has only closed
        // the search.
        pckbd_push(ESC);
        capture_review();
        EXPECT_FALSE(kbd_hit());
        EXPECT_EQ(win_depth, 0);
        // capture_review_top still tells where the view stood when the review closed. A copy is
        // used because reading a line moves the position on.
        ChainPos p = capture_review_top;
        char line[CHAIN_LINE_MAX + 1];
        chain_read_line(&p, line);
        EXPECT_STREQ(line, s.top);
    }
    // The page as drawn: 22 lines in the interior of the full-screen window.
    win_open(1, 1, 80, 24, "Review Capture Buffer");
    capture_review_draw(chain_view_end());
    EXPECT_EQ(row_text(2, 2, 8), "line 39");
    EXPECT_EQ(row_text(23, 2, 8), "line 60");
    win_close();
}

TEST_F(CaptureTest, ReviewShowsOnlyWhatIsStillInMemory)
{
    capture_toggle("");
    // About 18 KB of text against 8 KB of memory, so several spills have taken place by the end.
    for (int i = 1; i <= 2000; i++)
        feed("row " + std::to_string(i) + "\r\n");
    ASSERT_TRUE(std::ifstream(home + "/$$SPILL").good());
    // Home, then Esc: the view goes to the earliest line that can still be reached and the review
    // closes.
    pckbd_push(0x4700);
    pckbd_push(0x011B);
    capture_review();
    ChainPos p = capture_review_top;
    char line[CHAIN_LINE_MAX + 1];
    chain_read_line(&p, line);
    EXPECT_EQ(p.block == nullptr, false);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(capture_first->data), 3) == "row", false)
        << "the first block in memory starts mid-line after a spill";
    // Twenty bytes are more than the longest row with its line end (10), so the piece is sure to
    // contain a CR. The top line of the review must be just this remainder of a row, as the rest
    // of it has gone to the spill file.
    const std::string first_held(reinterpret_cast<char *>(capture_first->data), 20);
    EXPECT_EQ(std::string(line), first_held.substr(0, first_held.find('\r')));
}

TEST_F(CaptureTest, ReviewWithCaptureOffDoesNothing)
{
    // The whole screen is compared, so even a window that opened and closed without restoring the
    // text beneath it would be noticed.
    const auto before = cells();
    capture_review();
    EXPECT_EQ(cells(), before);
    EXPECT_EQ(win_depth, 0);
}

TEST_F(CaptureTest, ChainLineReaderAcrossBlocks)
{
    struct Case {
        const char *name;
        std::string text;
        std::vector<std::string> lines;
    };
    std::string four;
    // Four lines of 252 bytes make 1008. With 15 more characters the CR becomes byte 1024, the
    // last of its block, and the LF the first of the next, so the reader must look across the
    // boundary to see one line end.
    for (int i = 0; i < 4; i++)
        four += std::string(250, 'a') + "\r\n";   // 1008 bytes
    const Case cases[] = {
        {"CR LF and LF CR are one line end", "one\r\ntwo\n\rthree", {"one", "two", "three"}},
        {"lone CR and lone LF", "a\rb\nc\r\rd", {"a", "b", "c", "", "d"}},
        {"a CR LF split over two blocks", four + std::string(15, 'b') + "\r\nnext\r\n",
         {std::string(250, 'a'), std::string(250, 'a'), std::string(250, 'a'), std::string(250, 'a'),
          std::string(15, 'b'), "next"}},
        {"a line longer than 256 is cut", std::string(300, 'q') + "\r\nz", {std::string(256, 'q'), "z"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The chain of the row before is dropped and capture switched off, so that the toggle
        // starts a fresh one.
        capture_discard();
        capture_state = CAPTURE_OFF;
        capture_toggle("");
        feed(c.text);
        ChainPos p = chain_view_home();
        std::vector<std::string> got;
        // One byte more than the longest line, for the terminating zero. Of the 300 characters in
        // the last row 256 are returned and the other 44 skipped; they do not become a line of
        // their own.
        char line[CHAIN_LINE_MAX + 1];
        while (!chain_at_end(p)) {
            chain_read_line(&p, line);
            got.push_back(line);
        }
        EXPECT_EQ(got, c.lines);
        // Back from the end, line by line, to the first.
        p = ChainPos{capture_last, capture_last->count};
        std::vector<std::string> back;
        for (;;) {
            chain_line_start(&p);
            // Stepping back onto the first line is reported as a null block and not as a position.
            // For one, two, three the loop collects "three" and "two" and stops, and the first
            // line is then added by hand below.
            if (!p.block)
                break;
            // The line is read through a copy, so that p stays at its start and the next step goes
            // further back.
            ChainPos q = p;
            chain_read_line(&q, line);
            back.insert(back.begin(), line);
        }
        back.insert(back.begin(), c.lines.front());
        EXPECT_EQ(back, c.lines);
    }
}

} // namespace
