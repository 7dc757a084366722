// zr against lrzsz and against itself over loopback TCP, through the test
// cable: every file arrives identical, and the result says so.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/cable.h"
#include "support/xfer_peers.h"

namespace {

struct Dirs {
    std::string send, recv;
    Dirs() : send(make_temp_dir("send")), recv(make_temp_dir("recv")) {}
    ~Dirs()
    {
        remove_tree(send);
        remove_tree(recv);
    }
};

bool have(const char *prog)
{
    std::string cmd = std::string("command -v ") + prog + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// zr on end A of a cable, a program on end B. Returns zr's exit code and
// the program's.
void run_with_peer(const ZrJob &job_in, const std::vector<std::string> &peer, const std::string &peer_dir,
                   const CableOptions &opt, int *zr_code, int *peer_code, int max_ms = 60000)
{
    int lport = 0;
    const int lfd = cable_listen(&lport);
    ASSERT_GE(lfd, 0);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ZrJob job = job_in;
    job.port = lport;
    const pid_t zr = zr_spawn(job);
    // The cable takes zr's connection from the listening socket.
    int fd_a = -1;
    for (int i = 0; i < 500 && fd_a < 0; i++) {
        fd_a = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK);
        if (fd_a < 0)
            usleep(10000);
    }
    close(lfd);
    ASSERT_GE(fd_a, 0);
    Cable *c = cable_start(fd_a, sv[0], opt);
    // A receiving peer starts once zr listens: its first request would
    // otherwise meet zr's flush of the line and wait out its timeout.
    if (job.direction == 'S')
        usleep(700000);
    const pid_t p = peer_spawn(peer, sv[1], peer_dir, peer_dir + "/peer.err");
    close(sv[1]);
    *zr_code = child_wait(zr, max_ms);
    *peer_code = child_wait(p, 20000);
    cable_stop(c);
}

CableOptions paced(long rate)
{
    CableOptions o;
    o.bit_rate = rate;
    return o;
}

struct PeerCase {
    const char *what;
    char zr_dir;     // 'S' zr sends, 'R' zr receives
    char code;
    std::vector<std::string> peer;   // file names are appended for a sending peer
    bool batch;      // names travel with the files
    bool padded;     // the received file keeps the 128-byte padding
};

class LrzszTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(LrzszTest, FilesArriveIdentical)
{
    const PeerCase &pc = GetParam();
    if (!have(pc.peer[0].c_str()))
        GTEST_SKIP() << pc.peer[0] << " is not installed";
    Dirs d;
    // Sizes around the block boundaries, and all byte values.
    const std::vector<size_t> sizes = pc.batch ? std::vector<size_t>{0, 1, 128, 129, 1024, 1025, 70000}
                                               : std::vector<size_t>{70001};
    std::vector<std::string> names;
    for (size_t i = 0; i < sizes.size(); i++) {
        const std::string name = pc.batch ? "file_" + std::to_string(sizes[i]) + (i % 2 ? ".bin" : ".Dat") : "one.bin";
        names.push_back(name);
        write_file(d.send + "/" + name, random_bytes(sizes[i], static_cast<unsigned>(i + 7)));
    }
    ZrJob job;
    job.direction = pc.zr_dir;
    job.code = pc.code;
    std::vector<std::string> peer = pc.peer;
    std::string peer_dir;
    if (pc.zr_dir == 'S') {
        job.dir = d.send;
        for (const std::string &n : names)
            job.pattern += n + " ";
        peer_dir = d.recv;
        if (!pc.batch)
            peer.push_back(names[0]);
    } else {
        job.dir = d.recv;
        job.pattern = names[0];
        peer_dir = d.send;
        for (const std::string &n : names)
            peer.push_back(n);
    }
    int zr_code = 0, peer_code = 0;
    run_with_peer(job, peer, peer_dir, paced(0), &zr_code, &peer_code);
    EXPECT_EQ(zr_code, 100) << pc.what << ": zr's transfer_result + 100";
    EXPECT_EQ(peer_code, 0) << pc.what << ": " << read_file(peer_dir + "/peer.err");
    for (size_t i = 0; i < names.size(); i++) {
        std::string want = read_file(d.send + "/" + names[i]);
        std::string got = read_file(d.recv + "/" + names[i]);
        const size_t block = pc.code == 'F' && pc.zr_dir == 'S' ? 1024 : 128;
        if (pc.padded && want.size() % block)
            want.append(block - want.size() % block, '\x1A');
        EXPECT_EQ(got.size(), want.size()) << pc.what << " " << names[i];
        EXPECT_TRUE(got == want) << pc.what << " " << names[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, LrzszTest,
    ::testing::Values(PeerCase{"zr sends Xmodem to rx -c", 'S', 'D', {"rx", "-c"}, false, true},
                      PeerCase{"zr sends Xmodem to rx (checksum)", 'S', 'D', {"rx"}, false, true},
                      PeerCase{"zr sends Ymodem to rx -c", 'S', 'F', {"rx", "-c"}, false, true},
                      PeerCase{"zr receives Xmodem from sx", 'R', 'D', {"sx"}, false, true},
                      PeerCase{"zr receives Xmodem-1k from sx -k", 'R', 'F', {"sx", "-k"}, false, true},
                      PeerCase{"zr sends Ymodem batch to rb", 'S', 'G', {"rb"}, true, false},
                      PeerCase{"zr receives Ymodem batch from sb", 'R', 'G', {"sb"}, true, false}));

}  // namespace
