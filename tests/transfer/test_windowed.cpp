// SEAlink, MEGAlink and WXmodem between two copies of zr through the test
// cable: batches and single files of awkward sizes and every byte value,
// damaged and delayed lines, and the edge cases of the windowed
// conversations. A file either arrives identical or the transfer fails and
// says so in ZR.LOG.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/cable.h"
#include "support/xfer_peers.h"

namespace {

using Pair = ZrPair;

// A file of every byte value, with the runs the escaping has to get right.
std::string awkward_bytes(size_t n, unsigned seed)
{
    std::string s = random_bytes(n, seed);
    const std::string runs = std::string("\x10\x11\x13\x16\x18\x40\x0d\xff\x00\x1e\x19\x01\x04\x06\x15", 15) +
                             "\x40\x0d\x10\x10\x40\x40\x0d\x0d";
    for (size_t i = 0; i + runs.size() < n; i += 300)
        s.replace(i, runs.size(), runs);
    return s;
}

struct ProtoCase {
    const char *what;
    char code;
    bool batch;
    const char *tag;   // the receiver's ZR.LOG lines
};
const ProtoCase kSealink{"SEAlink", 'I', true, "SEALNK"}, kMegalink{"MEGAlink", 'K', true, "MEGLNK"},
    kWxmodem{"WXmodem", 'E', false, "WXMODM"};

// The batch protocols announce the size; WXmodem's file ends with the
// last block's SUB padding.
void expect_arrived(const ProtoCase &pc, const Pair &p, const std::string &name)
{
    const std::string sent = read_file(p.send + "/" + name), got = read_file(p.recv + "/" + name);
    if (pc.batch) {
        EXPECT_EQ(got.size(), sent.size()) << pc.what << " " << name;
        EXPECT_TRUE(got == sent) << pc.what << " " << name;
        return;
    }
    EXPECT_EQ(got.size(), (sent.size() + 127) / 128 * 128) << pc.what << " " << name;
    EXPECT_TRUE(got.compare(0, sent.size(), sent) == 0) << pc.what << " " << name;
    EXPECT_EQ(got.find_first_not_of('\x1a', sent.size()), std::string::npos) << pc.what << " " << name;
}

class Windowed : public ::testing::TestWithParam<ProtoCase> {};

// Sizes around the block sizes of all three (128 and 512) and the ring (32
// blocks), and a file of nothing.
TEST_P(Windowed, EveryFileArrivesIdenticalWithItsName)
{
    const ProtoCase &pc = GetParam();
    Pair p;
    std::vector<std::pair<std::string, size_t>> files = {
        {"ONE.BIN", 1},     {"B128.DAT", 128},   {"B129.DAT", 129},   {"B512.DAT", 512},
        {"B513.DAT", 513},  {"EMPTY.TXT", 0},    {"RING.BIN", 32 * 512 + 1}, {"WRAP.BIN", 300 * 128 + 77}};
    if (!pc.batch)
        files = {{"WRAP.BIN", 300 * 128 + 77}};
    std::string pattern;
    for (size_t i = 0; i < files.size(); i++) {
        write_file(p.send + "/" + files[i].first, awkward_bytes(files[i].second, static_cast<unsigned>(i + 7)));
        pattern += files[i].first + ";";
    }
    int tx = 0, rx = 0;
    CableOptions opt;
    zr_pair_run(pc.code, p, pattern, pc.batch ? "" : files[0].first, opt, &tx, &rx);
    EXPECT_EQ(tx, 100) << pc.what;
    EXPECT_EQ(rx, 100) << pc.what;
    const std::string log = read_file(p.logs + "/ZR.LOG");
    for (const auto &f : files) {
        expect_arrived(pc, p, f.first);
        // The empty file too, which has no block to tell the protocol by.
        EXPECT_NE(log.find(std::string(pc.tag) + " RX: " + f.first), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("FAILED"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Protocols, Windowed, ::testing::Values(kSealink, kMegalink, kWxmodem),
                         [](const auto &info) { return std::string(info.param.what); });

struct LineCase {
    const char *what;
    ProtoCase proto;
    CableOptions opt;
};

CableOptions line(double ber, double drop, double dup, int latency_ms, long cut_after, uint32_t seed)
{
    CableOptions o;
    o.bit_rate = 115200;
    o.bit_error_rate = ber;
    o.drop_rate = drop;
    o.dup_rate = dup;
    o.latency_ms = latency_ms;
    o.cut_after = cut_after;
    o.seed = seed;
    return o;
}

class WindowedLine : public ::testing::TestWithParam<LineCase> {};

// Whatever the line does, a file that is kept is identical, and a transfer
// that could not deliver one says so on both sides and in ZR.LOG.
TEST_P(WindowedLine, FileArrivesIdenticalOrTheTransferFails)
{
    const LineCase &lc = GetParam();
    Pair p;
    const std::vector<std::string> names = lc.proto.batch ? std::vector<std::string>{"FIRST.BIN", "SECOND.BIN"}
                                                          : std::vector<std::string>{"FIRST.BIN"};
    std::string pattern;
    for (size_t i = 0; i < names.size(); i++) {
        write_file(p.send + "/" + names[i], awkward_bytes(24000 + 700 * i, static_cast<unsigned>(40 + i)));
        pattern += names[i] + ";";
    }
    int tx = 0, rx = 0;
    const CableStats st = zr_pair_run(lc.proto.code, p, pattern, lc.proto.batch ? "" : names[0], lc.opt, &tx, &rx, 240000);
    const std::string log = read_file(p.logs + "/ZR.LOG");
    const bool damaged = st.flipped || st.dropped || st.duplicated || st.cut;
    ASSERT_TRUE(tx == 100 || tx == 101) << lc.what << " sender " << tx;
    ASSERT_TRUE(rx == 100 || rx == 101) << lc.what << " receiver " << rx;
    for (const std::string &n : names) {
        // A failed file is logged "RX: NAME FAILED": only one logged without
        // it must have arrived whole.
        const bool logged_ok = log.find(" RX: " + n + " ") != std::string::npos &&
                               log.find(" RX: " + n + " FAILED") == std::string::npos;
        if (logged_ok)
            expect_arrived(lc.proto, p, n);
    }
    if (rx == 100) {
        EXPECT_EQ(log.find("FAILED"), std::string::npos) << lc.what << log;
        for (const std::string &n : names)
            expect_arrived(lc.proto, p, n);
    } else {
        EXPECT_NE(log.find("RX: "), std::string::npos) << lc.what << log;
        EXPECT_NE(log.find("FAILED"), std::string::npos) << lc.what << log;
    }
    if (lc.opt.cut_after >= 0) {
        // Cut in the middle of a file: both ends have seen it end.
        EXPECT_EQ(rx, 101) << lc.what << log;
        EXPECT_EQ(tx, 101) << lc.what;
    }
    if (!damaged) {
        EXPECT_EQ(tx, 100) << lc.what;
        EXPECT_EQ(rx, 100) << lc.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WindowedLine,
    ::testing::Values(LineCase{"SEAlink_flips", kSealink, line(2e-5, 0, 0, 0, -1, 3)},
                      LineCase{"MEGAlink_flips", kMegalink, line(2e-5, 0, 0, 0, -1, 3)},
                      LineCase{"WXmodem_flips", kWxmodem, line(2e-5, 0, 0, 0, -1, 3)},
                      LineCase{"SEAlink_drops_dups", kSealink, line(0, 1e-4, 1e-4, 0, -1, 5)},
                      LineCase{"MEGAlink_drops_dups", kMegalink, line(0, 1e-4, 1e-4, 0, -1, 5)},
                      LineCase{"WXmodem_drops_dups", kWxmodem, line(0, 1e-4, 1e-4, 0, -1, 5)},
                      LineCase{"SEAlink_delay_flips", kSealink, line(1e-5, 0, 0, 100, -1, 9)},
                      LineCase{"MEGAlink_delay_flips", kMegalink, line(1e-5, 0, 0, 100, -1, 9)},
                      LineCase{"WXmodem_delay", kWxmodem, line(0, 0, 0, 100, -1, 9)},
                      LineCase{"SEAlink_cut_in_the_first_file", kSealink, line(0, 0, 0, 0, 9000, 1)},
                      LineCase{"SEAlink_cut_in_the_second_file", kSealink, line(0, 0, 0, 0, 37000, 1)},
                      LineCase{"MEGAlink_cut_in_the_first_file", kMegalink, line(0, 0, 0, 0, 9000, 1)},
                      LineCase{"MEGAlink_cut_in_the_second_file", kMegalink, line(0, 0, 0, 0, 37000, 1)},
                      LineCase{"WXmodem_cut", kWxmodem, line(0, 0, 0, 0, 9000, 1)}),
    [](const auto &info) { return std::string(info.param.what); });

// A WXmodem receiver against a plain Xmodem-CRC sender, which ignores the
// 'W' offers: after three of them the receiver asks with 'C' and the file
// comes as Xmodem-CRC.
TEST(WxmodemFallBack, ReceivesFromLrzszSxInCrcMode)
{
    if (system("command -v sx >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sx is not installed";
    Pair p;
    const std::string file = awkward_bytes(5000, 31);
    write_file(p.send + "/sx.bin", file);
    int lport = 0;
    const int lfd = cable_listen(&lport);
    ASSERT_GE(lfd, 0);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ZrJob job;
    job.direction = 'R';
    job.code = 'E';
    job.dir = p.recv;
    job.pattern = "sx.bin";
    job.port = lport;
    job.log_dir = p.logs;
    const pid_t zr = zr_spawn(job);
    int fd_a = -1;
    for (int i = 0; i < 500 && fd_a < 0; i++) {
        fd_a = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK);
        if (fd_a < 0)
            usleep(10000);
    }
    close(lfd);
    ASSERT_GE(fd_a, 0);
    Cable *c = cable_start(fd_a, sv[0], CableOptions{});
    const pid_t sx = peer_spawn({"sx", "sx.bin"}, sv[1], p.send, p.send + "/sx.err");
    close(sv[1]);
    const int zr_code = child_wait(zr, 90000);
    const int sx_code = child_wait(sx, 20000);
    cable_stop(c);
    EXPECT_EQ(zr_code, 100);
    EXPECT_EQ(sx_code, 0) << read_file(p.send + "/sx.err");
    const std::string got = read_file(p.recv + "/sx.bin");
    EXPECT_EQ(got.size(), (file.size() + 127) / 128 * 128);
    EXPECT_TRUE(got.compare(0, file.size(), file) == 0);
    const std::string log = read_file(p.logs + "/ZR.LOG");
    EXPECT_NE(log.find("XMODEM RX: SX.BIN"), std::string::npos) << log;
}

}  // namespace
