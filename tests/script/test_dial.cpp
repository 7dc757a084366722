// Commands that reach the dialer, the directory, the call log, capture and
// program execution.
#include <cstring>
#include <fstream>
#include <iterator>

#include "script_fixture.h"
#include "common/common.h"
#include "modem/calllog.h"
#include "modem/modem.h"
#include "phonedir/phonedir.h"

namespace {

// The modem's answer, given once the dial string has gone out.
std::string modem_answer;
// Serves as dial_wait_hook. The answer is cleared once injected, so however often the hook is
// called, a test's CONNECT or BUSY arrives once; with no answer set the line stays silent. A test
// sets modem_answer before each run that dials.
void answer_dial()
{
    if (modem_answer.empty())
        return;
    line_test_inject(1, modem_answer.data(), modem_answer.size());
    modem_answer.clear();
}

// Adds what dialling needs to the script fixture: the directory and call log kept on drive C, no
// call in progress, and the modem's answer supplied through the hook. The directory and log are
// global, so both are closed before and after each test; otherwise one test could go on using the
// file another had opened.
class ScriptCallTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        strcpy(settings.DP, "C:");
        strcpy(settings.LO, "C:");
        strcpy(settings.PD, "ZR");
        strcpy(settings.LG, "TRUE");
        settings.CT = 10;
        phone_dir_close();
        calllog_close();
        call_in_progress = false;
        // The base fixture empties just the destination; the password and script name from an
        // earlier dial have to go too.
        memset(&current_call, 0, sizeof current_call);
        call_entry = call_page = 0;
        quiet_mode = true;
        dial_wait_hook = answer_dial;
    }
    void TearDown() override
    {
        phone_dir_close();
        calllog_close();
        // The hook is a global pointer and would otherwise stay set for tests that do not use this
        // fixture.
        dial_wait_hook = nullptr;
        ScriptTest::TearDown();
    }

    static std::string file_text(const std::string &name)
    {
        std::ifstream f(host(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    // ZR.DIR with one entry in use.
    static void write_directory(const char *name, const char *phone, const char *password)
    {
        std::string bytes(PHONE_HEADER_SIZE, '\0');
        memcpy(&bytes[PHONE_TAG_OFFSET], PHONE_DIR_TAG, sizeof PHONE_DIR_TAG);
        // Index 1 is the second entry of the page, so the dialer reports it as entry 2; the others
        // are marked empty.
        for (int i = 0; i < PHONE_PAGE_ENTRIES; i++) {
            PhoneEntry e{};
            e.empty = 1;
            if (i == 1) {
                phone_entry_init(e);
                copy_bounded(e.name, name, sizeof e.name);
                copy_bounded(e.phone, phone, sizeof e.phone);
                copy_bounded(e.password, password, sizeof e.password);
                copy_bounded(e.script, "LOGON", sizeof e.script);
                e.calls = 4;
            }
            // An entry's bytes in the file are the struct as it lies in memory.
            bytes.append(reinterpret_cast<const char *>(&e), sizeof e);
        }
        std::ofstream(host("ZR.DIR"), std::ios::binary) << bytes;
    }
};

}  // namespace

TEST_F(ScriptCallTest, DialConnectsOrSkipsToEnd)
{
    modem_answer = "CONNECT 2400\r\n";
    // The bare WRITELN ends the row with the CONNECT message, so %NAME starts a new one. For a
    // number dialled directly, the name is the number itself.
    std::string s = run("DIAL 5551234\nWRITELN\nWRITELN %NAME");
    EXPECT_NE(s.find("CONNECT with 5551234"), std::string::npos) << s;
    EXPECT_NE(s.find("\n5551234"), std::string::npos) << s;
    EXPECT_NE(sent().find("ATDT5551234"), std::string::npos);
    EXPECT_TRUE(call_in_progress);
    end_call();

    current_call.destination[0] = 0;    // a name stays until END
    modem_answer = "BUSY\r\n";
    s = run("DIAL 5559999\nWRITELN skipped\nEND\nWRITELN after");
    EXPECT_NE(s.find("Cannot make connection with 5559999"), std::string::npos) << s;
    EXPECT_EQ(s.find("skipped"), std::string::npos);
    EXPECT_NE(s.find("after"), std::string::npos);
}

TEST_F(ScriptCallTest, DdialTakesTheEntryAndCreditsIt)
{
    write_directory("Test Board", "5550100", "secret");
    modem_answer = "CONNECT 2400\r\n";
    // "board" finds "Test Board": part of the name is enough and case is ignored.
    std::string s = run("DDIAL board\nWRITELN\nWRITELN %NAME\nV1 = done");
    EXPECT_NE(s.find("CONNECT with Test Board\nTest Board"), std::string::npos) << s;
    EXPECT_STREQ(current_call.password, "secret");
    EXPECT_STREQ(current_call.script_name, "LOGON");
    EXPECT_NE(sent().find("ATDT5550100"), std::string::npos);
    EXPECT_EQ(call_entry, 2);
    const std::string dir = file_text("ZR.DIR");
    PhoneEntry e;
    // Skips the header and one entry to reach index 1. Its count was written as 4, so 5 on disk
    // shows that the call was credited and saved.
    memcpy(&e, dir.data() + PHONE_HEADER_SIZE + PHONE_ENTRY_SIZE, sizeof e);
    EXPECT_EQ(e.calls, 5);
    EXPECT_FALSE(phone_dir_is_open);
    end_call();

    s = run("DDIAL nobody\nWRITELN skipped\nEND\nWRITELN after");
    EXPECT_NE(s.find("Cannot find nobody in the directory."), std::string::npos) << s;
    EXPECT_EQ(s.find("skipped"), std::string::npos);
}

TEST_F(ScriptCallTest, LogWritesACallLogLine)
{
    run("LOG logged on as \"A User\"");
    // Closed before reading, so that the line is in the file even if the log was still open.
    calllog_close();
    const std::string log = file_text("ZR.LOG");
    EXPECT_NE(log.find("  ; logged on as A User\r\n"), std::string::npos) << visible(log);
}

TEST_F(ScriptCallTest, SpawnRunsAProgramAndSaysWhetherItCould)
{
    EXPECT_EQ(run("SPAWN /bin/true\nWRITELN %FAIL"), "0");
    const std::string s = run("SPAWN /no/such/program\nWRITELN\nWRITELN %FAIL");
    EXPECT_EQ(s.substr(s.size() - 1), "1") << s;
}

TEST_F(ScriptCallTest, ASendWithoutMatchingFilesLeavesFailAtZero)
{
    strcpy(settings.UP, "C:");
    // SetUp leaves this at 0, so the check would prove little without another value to start from.
    script_fail = 1;
    EXPECT_EQ(run("XMIT NONE*.TXT\nWRITELN %FAIL"), "0");
    EXPECT_EQ(win_depth, 0);
}
