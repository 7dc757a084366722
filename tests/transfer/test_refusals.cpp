// A transfer this end gives up before any data moves (the user keeps the
// file that exists, the file cannot be created, the receiver botches the
// start): the other end is told with the cancel sequence at once, or the
// board it runs on sits in its own timeouts for a minute or more.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>

#include "support/cable.h"
#include "support/xfer_peers.h"

namespace {

const std::string CANCEL("\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08");

// The test is the far end of one zr job.
struct FarEnd {
    std::string dir = make_temp_dir("refuse"), logs = make_temp_dir("refuselog");
    pid_t pid = -1;
    int fd = -1;
    std::string seen;   // everything zr sent

    ~FarEnd()
    {
        if (fd >= 0)
            close(fd);
        if (pid > 0)
            child_wait(pid, 1);
        remove_tree(dir);
        remove_tree(logs);
    }
    bool start(char direction, char code, const std::string &pattern)
    {
        ZrJob job;
        job.direction = direction;
        job.code = code;
        job.dir = dir;
        job.pattern = pattern;
        job.log_dir = logs;
        fd = zr_spawn_on_line(job, &pid, 10000);
        return fd >= 0;
    }
    void put(const std::string &s) const { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    // Reads until the text has come (true) or zr closed the line.
    bool until(const std::string &text, int max_ms = 60000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
        while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[512];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, static_cast<size_t>(n));
        }
        return seen.find(text) != std::string::npos;
    }
    int finish() { const int c = child_wait(pid, 30000); pid = -1; return c; }
    // ZR.LOG, upper-cased (a batch names the file as the header did).
    std::string log() const
    {
        std::string s = read_file(logs + "/ZR.LOG");
        for (char &c : s)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return s;
    }
};

uint16_t crc16(const std::string &s)
{
    uint16_t crc = 0;
    for (unsigned char c : s) {
        crc ^= static_cast<uint16_t>(c << 8);
        for (int i = 0; i < 8; i++)
            crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::string ymodem_header(const std::string &name, size_t size)
{
    std::string data = name + '\0' + std::to_string(size) + " 0";
    data.resize(128, '\0');
    const uint16_t c = crc16(data);
    return std::string("\x01\x00\xFF", 3) + data + static_cast<char>(c >> 8) + static_cast<char>(c & 0xFF);
}

struct Refusal {
    const char *what;
    char code;              // D Xmodem (the name from the prompt), G Ymodem batch (from block 0)
    bool in_the_way_is_dir; // a directory under the name: the file cannot be created
};

class ReceiverRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(ReceiverRefuses, TheSenderIsToldAndTheFileStays)
{
    const Refusal &r = GetParam();
    FarEnd far;
    if (r.in_the_way_is_dir)
        ASSERT_EQ(mkdir((far.dir + "/HAVE.BIN").c_str(), 0755), 0);
    else
        write_file(far.dir + "/HAVE.BIN", "the user's own");
    ASSERT_TRUE(far.start('R', r.code, "HAVE.BIN"));
    if (r.code == 'G') {
        ASSERT_TRUE(far.until("C")) << r.what;
        far.put(ymodem_header("have.bin", 5));
    }
    // zr's user answers N to "File EXISTS!" (a key stops the alarm, N the
    // question), or any key to the "Cannot create" error.
    EXPECT_TRUE(far.until(CANCEL)) << r.what << ": the sender was not told; zr sent: " << far.seen.size() << " bytes";
    EXPECT_EQ(far.finish(), 101) << r.what;
    if (!r.in_the_way_is_dir) {
        EXPECT_EQ(read_file(far.dir + "/HAVE.BIN"), "the user's own") << r.what;
    }
    EXPECT_NE(far.log().find("RX: HAVE.BIN FAILED"), std::string::npos) << r.what << ": " << far.log();
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiverRefuses,
                         ::testing::Values(Refusal{"Xmodem, the file exists", 'D', false},
                                           Refusal{"Xmodem, a directory under the name", 'D', true},
                                           Refusal{"Ymodem batch, the file exists", 'G', false}));

// A Telink receiver that NAKs the file name: the sender gives up the batch
// ("Transfer startup canceled!") and says so on the line.
TEST(SenderGivesUp, ABotchedNameExchangeIsCanceledOnTheLine)
{
    FarEnd far;
    write_file(far.dir + "/NAMED.BIN", std::string(300, 'n'));
    ASSERT_TRUE(far.start('S', 'A', "NAMED.BIN"));
    // The receiver's start, repeated as a receiver does (one made before
    // the sender's port was set up is lost), until ACK and the name's
    // first letter come.
    bool named = false;
    for (int i = 0; i < 10 && !named; i++) {
        far.put("\x15");
        named = far.until("\x06N", 5000);
    }
    ASSERT_TRUE(named) << "zr sent: " << far.seen.size() << " bytes";
    far.put("\x15");                   // refused
    EXPECT_TRUE(far.until(CANCEL)) << "zr sent: " << far.seen.size() << " bytes";
    EXPECT_EQ(far.finish(), 101);
    EXPECT_NE(far.log().find("TX: NAMED.BIN FAILED"), std::string::npos) << far.log();
}

}  // namespace
