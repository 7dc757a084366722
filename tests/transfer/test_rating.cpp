// A built-in transfer's Performance Rating and ZR.LOG line: the duration is
// timed in hundredths, the time text keeps whole seconds.
#include "core/core_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/common.h"
#include "modem/calllog.h"
#include "modem/modem.h"
#include "platform/dosfs.h"
#include "transfer/transfer.h"

namespace {

class Rating : public CoreTest {};

// Read as whole seconds of the time of day, 1.8 s that end in the next
// second took one: a file moved at 95% of 115200 bit/s was rated 171%
// (and, past 150, not rated at all); 0.4 s across a second's turn took one
// too (38%).
TEST_F(Rating, ComesFromTheHundredthsTheFileTook)
{
    struct Case {
        int start_ms;     // into the second the transfer starts in
        int took_ms;
        long bytes;
        const char *time_text;
        const char *rating;
    };
    const Case cases[] = {
        {100, 1800, 19700, " 0:00.01", "    95 %"},
        {900, 400, 4378, " 0:00.01", "    95 %"},
        {0, 60000, 656640, " 0:01.00", "    95 %"},
    };
    mkdir(host("home").c_str(), 0755);
    copy_bounded(settings.LO, "C:\\HOME", sizeof settings.LO);
    copy_bounded(settings.LG, "TRUE", sizeof settings.LG);
    connect_speed = 115200;
    win_open(1, 1, 80, 24, "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        int h, m, s, hs;
        clk_time(&h, &m, &s, &hs);
        clk_sim_advance_ms(static_cast<uint64_t>(1000 - hs * 10 + c.start_ms));
        xfer_clock_start();
        clk_sim_advance_ms(static_cast<uint64_t>(c.took_ms));
        xfer_clock_stop();
        EXPECT_STREQ(transfer_time_text, c.time_text);
        {
            std::ofstream(host("F.BIN"), std::ios::binary) << std::string(static_cast<size_t>(c.bytes), 'x');
        }
        const int fh = dos_open("C:\\F.BIN", DOS_READ);
        ASSERT_GE(fh, 0);
        transfer_report(fh, "Xmodem RX: F.BIN");
        dos_close(fh);
        std::ifstream f(host("home/ZR.LOG"), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        const std::string log = ss.str();
        const std::string last = log.substr(log.rfind("XMODEM RX:"));
        char want[100];
        snprintf(want, sizeof want, "%-23s%8ld  %s  %s", "XMODEM RX: F.BIN", c.bytes, c.time_text, c.rating);
        EXPECT_EQ(last.substr(0, last.find('\r')), want);
    }
    win_close();
}

}  // namespace
