// Two copies of zr through the test cable: the batch protocols both ways,
// and damaged lines, where every file either arrives identical or the
// transfer fails and says so in ZR.LOG.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cable.h"
#include "support/xfer_peers.h"

namespace {

struct Pair {
    std::string send = make_temp_dir("psend"), recv = make_temp_dir("precv"), logs = make_temp_dir("plog");
    ~Pair()
    {
        remove_tree(send);
        remove_tree(recv);
        remove_tree(logs);
    }
};

// Runs sender and receiver; their exit codes (100 + transfer_result).
void run_pair(char code, const Pair &p, const std::string &spec, const std::string &rx_name, const CableOptions &opt,
              int *tx_code, int *rx_code, int max_ms = 90000)
{
    int pa = 0, pb = 0;
    Cable *c = cable_start_listening(opt, &pa, &pb);
    ASSERT_NE(c, nullptr);
    ZrJob r;
    r.direction = 'R';
    r.code = code;
    r.dir = p.recv;
    r.spec = rx_name;
    r.port = pb;
    r.log_dir = p.logs;
    ZrJob s;
    s.direction = 'S';
    s.code = code;
    s.dir = p.send;
    s.spec = spec;
    s.port = pa;
    const pid_t rp = zr_spawn(r);
    const pid_t sp = zr_spawn(s);
    *tx_code = child_wait(sp, max_ms);
    *rx_code = child_wait(rp, 30000);
    cable_stop(c);
}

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
    std::string spec;
    for (size_t i = 0; i < files.size(); i++) {
        write_file(p.send + "/" + files[i].first, random_bytes(files[i].second, static_cast<unsigned>(i + 1)));
        spec += files[i].first + ";";
    }
    int tx = 0, rx = 0;
    CableOptions opt;
    opt.bit_rate = 0;
    run_pair(bc.code, p, spec, "", opt, &tx, &rx);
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
