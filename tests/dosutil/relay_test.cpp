// The relay that gives a child the line, on the test line: both ways,
// every byte value, nothing to the port while it runs, the end of input
// when the far end hangs up, and what the child left unread back to the
// terminal afterwards.
#include "core/core_fixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/relay.h"

namespace {

class RelayTest : public CoreTest {
protected:
    // What the child's end can read within about a second of pumping.
    static std::string child_reads(int fd, size_t want)
    {
        std::string got;
        for (int i = 0; i < 100 && got.size() < want; i++) {
            clk_sim_advance_ms(10);
            line_wait_host(0);
            char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                got.append(buf, size_t(n));
        }
        return got;
    }
    static std::string far_end_gets(size_t want)
    {
        std::string got;
        for (int i = 0; i < 100 && got.size() < want; i++) {
            line_wait_host(10);
            clk_sim_advance_ms(10);
            got += line_take_all(1);
        }
        return got;
    }
};

TEST_F(RelayTest, BytesBothWaysAndNoneToThePort)
{
    line_test_set_modem_status(1, true, true, true, false);
    com_close();
    const int fd = relay_begin(1);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(relay_active(1));
    std::string all;
    for (int b = 0; b < 256; b++)
        all.push_back(char(b));
    line_test_inject(1, all.data(), all.size());
    EXPECT_EQ(child_reads(fd, all.size()), all);

    const std::string reply = "\x18\xff\r\n\0rz", r2(reply.data(), 7);
    ASSERT_EQ(send(fd, r2.data(), r2.size(), 0), ssize_t(r2.size()));
    EXPECT_EQ(far_end_gets(r2.size()), r2);
    relay_end(1);
    EXPECT_FALSE(relay_active(1));
    com_open();
    clk_sim_advance_ms(200);
    EXPECT_EQ(com_rx_count(), 0) << "the port got bytes that were the child's";
}

TEST_F(RelayTest, HangUpEndsTheChildsInput)
{
    line_test_set_modem_status(1, true, true, true, false);
    com_close();
    const int fd = relay_begin(1);
    line_test_inject(1, "last", 4);
    EXPECT_EQ(child_reads(fd, 4), "last");
    line_test_set_modem_status(1, false, true, true, false);
    bool eof = false;
    for (int i = 0; i < 100 && !eof; i++) {
        clk_sim_advance_ms(10);
        line_wait_host(0);
        char c;
        eof = recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    }
    EXPECT_TRUE(eof);
    relay_end(1);
    com_open();
}

TEST_F(RelayTest, WhatTheChildLeftComesBackToTheTerminal)
{
    line_test_set_modem_status(1, true, true, true, false);
    com_close();
    const int fd = relay_begin(1);
    line_test_inject(1, "frame", 5);
    EXPECT_EQ(child_reads(fd, 5), "frame");
    line_test_inject(1, "Command: ", 9);   // the board's prompt, after the child stopped reading
    for (int i = 0; i < 20; i++) {
        clk_sim_advance_ms(10);
        line_wait_host(0);
    }
    relay_end(1);
    com_open();
    std::string back;
    for (int i = 0; i < 100 && back.size() < 9; i++) {
        clk_sim_advance_ms(10);
        while (const char *p = com_poll_byte())
            back.push_back(p[0]);
    }
    EXPECT_EQ(back, "Command: ");
}

}  // namespace
