// Two copies of zr through the test cable: the batch protocols both ways,
// and damaged lines, where every file either arrives identical or the
// transfer fails and says so in ZR.LOG.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cable.h"
#include "support/xfer_peers.h"

namespace {

using Pair = ZrPair;

struct BatchCase {
    const char *what;
    char code;
};

class ZrPairBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(ZrPairBatch, EveryFileArrivesWithItsNameAndSize)
{
    const BatchCase &bc = GetParam();
    Pair p;
    // Six-letter names without extension, block multiples and one past.
    const std::vector<std::pair<std::string, size_t>> files = {
        {"SIXLET", 1}, {"B.DAT", 128}, {"C.DAT", 129}, {"D.BIN", 1024}, {"E.BIN", 1025}, {"EMPTY.TXT", 0}, {"F.BIN", 9000}};
    std::string pattern;
    for (size_t i = 0; i < files.size(); i++) {
        write_file(p.send + "/" + files[i].first, random_bytes(files[i].second, static_cast<unsigned>(i + 1)));
        pattern += files[i].first + ";";
    }
    int tx = 0, rx = 0;
    CableOptions opt;
    opt.bit_rate = 0;
    zr_pair_run(bc.code, p, pattern, "", opt, &tx, &rx);
    EXPECT_EQ(tx, 100) << bc.what;
    EXPECT_EQ(rx, 100) << bc.what;
    for (const auto &f : files) {
        const std::string got = read_file(p.recv + "/" + f.first);
        EXPECT_EQ(got.size(), f.second) << bc.what << " " << f.first;
        EXPECT_TRUE(got == read_file(p.send + "/" + f.first)) << bc.what << " " << f.first;
    }
    EXPECT_NE(read_file(p.logs + "/ZR.LOG").find(" RX: SIXLET"), std::string::npos) << read_file(p.logs + "/ZR.LOG");
}

INSTANTIATE_TEST_SUITE_P(Protocols, ZrPairBatch,
                         ::testing::Values(BatchCase{"Telink", 'A'}, BatchCase{"1k Telink", 'B'},
                                           BatchCase{"Ymodem batch", 'G'}));

}  // namespace

namespace {

// Damaged lines: each transfer ends, and the receiver's file is either
// identical with success on both sides, or the receiver reports failure and
// ZR.LOG says FAILED. A damaged file is never reported complete.
struct NoiseCase {
    const char *what;
    char code;
    double ber, drop, dup;
    long cut;           // bytes before the line is cut; -1 never
    bool must_fail;     // a cut line cannot end well
};

class ZrPairNoise : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(ZrPairNoise, EndsWithTheFileWholeOrAFailureSaidSo)
{
    const NoiseCase &nc = GetParam();
    Pair p;
    const std::string data = random_bytes(40000, 99);
    write_file(p.send + "/NOISY.BIN", data);
    CableOptions opt;
    opt.bit_rate = 115200;
    opt.bit_error_rate = nc.ber;
    opt.drop_rate = nc.drop;
    opt.dup_rate = nc.dup;
    opt.cut_after = nc.cut;
    opt.seed = 7;
    int tx = 0, rx = 0;
    zr_pair_run(nc.code, p, "NOISY.BIN", "NOISY.BIN", opt, &tx, &rx, 240000);
    // Both ended by themselves (not killed), with a result.
    ASSERT_TRUE(tx == 100 || tx == 101) << nc.what << ": sender " << tx;
    ASSERT_TRUE(rx == 100 || rx == 101) << nc.what << ": receiver " << rx;
    std::string got = read_file(p.recv + "/NOISY.BIN");
    const bool padded = nc.code == 'D' || nc.code == 'F';
    if (padded && got.size() > data.size() && got.find_first_not_of('\x1A', data.size()) == std::string::npos)
        got.resize(data.size());
    const std::string log = read_file(p.logs + "/ZR.LOG");
    if (rx == 100) {
        EXPECT_FALSE(nc.must_fail) << nc.what;
        EXPECT_TRUE(got == data) << nc.what << ": reported complete, " << got.size() << " bytes";
        EXPECT_NE(log.find(" RX: NOISY.BIN"), std::string::npos) << log;
    } else {
        EXPECT_NE(log.find("RX: NOISY.BIN FAILED"), std::string::npos) << nc.what << ": " << log;
    }
    if (tx == 100 && !nc.must_fail) {
        EXPECT_EQ(rx, 100) << nc.what << ": the sender finished, the receiver did not";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ZrPairNoise,
    ::testing::Values(NoiseCase{"Xmodem, flipped bits", 'D', 2e-5, 0, 0, -1, false},
                      NoiseCase{"Ymodem, flipped bits", 'F', 2e-5, 0, 0, -1, false},
                      NoiseCase{"Ymodem batch, flipped bits", 'G', 2e-5, 0, 0, -1, false},
                      NoiseCase{"Telink, flipped bits", 'A', 2e-5, 0, 0, -1, false},
                      NoiseCase{"Xmodem, dropped bytes", 'D', 0, 2e-4, 0, -1, false},
                      NoiseCase{"Ymodem, dropped bytes", 'F', 0, 2e-4, 0, -1, false},
                      NoiseCase{"Xmodem, doubled bytes", 'D', 0, 0, 2e-4, -1, false},
                      NoiseCase{"Ymodem batch, doubled bytes", 'G', 0, 0, 2e-4, -1, false},
                      NoiseCase{"Xmodem, cut line", 'D', 0, 0, 0, 20000, true},
                      NoiseCase{"Ymodem batch, cut line", 'G', 0, 0, 0, 20000, true},
                      NoiseCase{"1k Telink, cut line", 'B', 0, 0, 0, 20000, true}));

}  // namespace
