// The windowed conversations byte by byte: zr sends through a loopback
// socket whose far end is this test, which plays the receiver and reads
// every frame, so the window, the resends, the wrap of the block numbers,
// the MEGAlink start, escaping and status request, and WXmodem's frames
// and acknowledgements are seen as they are on the wire.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/cable.h"
#include "support/xfer_peers.h"
#include "transfer/xfer_engine.h"

namespace {

constexpr char SOH = 0x01, EOT = 0x04, ACK = 0x06, DLE = 0x10, NAK = 0x15, SYN = 0x16, CAN = 0x18, H512 = 0x19,
               STATUS = 0x1E;

// The receiving end: raw bytes in, frames decoded the way the protocol puts
// them on the wire.
struct Far {
    int fd = -1;
    std::string raw;          // everything zr sent, as it came
    std::string pending;      // unescaped bytes not yet taken
    bool unescape = false;    // MEGAlink and WXmodem frames
    bool dle = false;

    ~Far()
    {
        if (fd >= 0)
            close(fd);
    }
    void put(const std::string &s) const { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    // Reads what arrives within ms; false when nothing did.
    bool pump(int ms)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        raw.append(buf, static_cast<size_t>(n));
        for (ssize_t i = 0; i < n; i++) {
            const char c = buf[i];
            if (!unescape) {
                pending += c;
            } else if (dle) {
                pending += static_cast<char>(c ^ 0x40);
                dle = false;
            } else if (c == DLE) {
                dle = true;
            } else if (c == SYN && !pending.empty()) {
                pending += c;   // WXmodem frames start with SYN; kept to be seen
            } else {
                pending += c;
            }
        }
        return true;
    }
    // The next n decoded bytes (fewer when the line stays quiet for ms).
    std::string take(size_t n, int ms = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (pending.size() < n && std::chrono::steady_clock::now() < end)
            pump(50);
        const size_t k = pending.size() < n ? pending.size() : n;
        std::string s = pending.substr(0, k);
        pending.erase(0, k);
        return s;
    }
    // True when nothing at all comes for ms.
    bool quiet(int ms)
    {
        if (!pending.empty())
            return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            if (pump(20))
                return false;
        return true;
    }
};

std::string packet(char code, int block)
{
    return std::string{code, static_cast<char>(block), static_cast<char>(255 - block)};
}

int number_of(const std::string &frame) { return frame.size() > 1 ? static_cast<uint8_t>(frame[1]) : -1; }

struct Sending {
    std::string dir = make_temp_dir("edge"), logs = make_temp_dir("edgelog");
    pid_t pid = -1;
    Far far;
    ~Sending()
    {
        if (pid > 0)
            child_wait(pid, 1);
        remove_tree(dir);
        remove_tree(logs);
    }
    // zr sends the files with the protocol code; the test is the line's far end.
    bool start(char code, const std::string &pattern)
    {
        ZrJob job;
        job.direction = 'S';
        job.code = code;
        job.dir = dir;
        job.pattern = pattern;
        job.log_dir = logs;
        far.fd = zr_spawn_on_line(job, &pid, 10000);
        return far.fd >= 0;
    }
    int finish(int ms = 30000)
    {
        const int code = child_wait(pid, ms);
        pid = -1;
        return code;
    }
};

// The receiver's first request, repeated as a receiver does until the
// sender answers (one made before the sender's port was set up is lost).
std::string first_frame(Sending &r, const std::string &request, size_t n)
{
    std::string got;
    for (int i = 0; i < 8 && got.empty(); i++) {
        r.far.put(request);
        got = r.far.take(1, 8000);
    }
    return got + r.far.take(n - got.size());
}

// A SEAlink file header exchange: the request, block 0, its ACK.
std::string sealink_header(Sending &r)
{
    const std::string h = first_frame(r, std::string("C\x01\xFE", 3), 133);
    r.far.put(packet(ACK, 0));
    return h;
}

// The end of a SEAlink file and batch as the receiver answers them.
void sealink_end(Sending &r, int last_block)
{
    EXPECT_EQ(r.far.take(1), std::string(1, EOT));
    r.far.put(packet(ACK, last_block));
    r.far.put(std::string("C\x01\xFE", 3));
    EXPECT_EQ(r.far.take(1), std::string(1, EOT));
    r.far.put(packet(ACK, 0));
}

std::string data_of(const std::string &frame, size_t len) { return frame.substr(3, len); }

TEST(SealinkWire, HeaderCarriesSizeTimeAndNameAndTheWindowIsSix)
{
    Sending r;
    const std::string file = random_bytes(128 * 9, 3);
    write_file(r.dir + "/NAME.DAT", file);
    ASSERT_TRUE(r.start('I', "NAME.DAT"));
    const std::string h = sealink_header(r);
    ASSERT_EQ(h.size(), 133u);
    EXPECT_EQ(h.substr(0, 3), std::string("\x01\x00\xFF", 3));
    EXPECT_EQ(static_cast<uint8_t>(h[3]) | static_cast<uint8_t>(h[4]) << 8, 128 * 9);
    EXPECT_EQ(h.substr(3 + 8, 8), "NAME.DAT");
    EXPECT_EQ(h[3 + 24], 0) << "SEAlink has no all-ones variant";
    EXPECT_EQ(crc16_xmodem(reinterpret_cast<const uint8_t *>(h.data()) + 3, 128),
              static_cast<uint8_t>(h[131]) << 8 | static_cast<uint8_t>(h[132]));
    // Six blocks go out unacknowledged, then the sender waits.
    std::string got;
    for (int b = 1; b <= 6; b++) {
        const std::string f = r.far.take(133);
        ASSERT_EQ(number_of(f), b);
        EXPECT_EQ(static_cast<uint8_t>(f[2]), 255 - b);
        got += data_of(f, 128);
    }
    EXPECT_TRUE(r.far.quiet(1500)) << "a seventh block before any acknowledgement";
    r.far.put(packet(ACK, 6));   // cumulative: releases 1 to 6
    for (int b = 7; b <= 9; b++) {
        const std::string f = r.far.take(133);
        ASSERT_EQ(number_of(f), b);
        got += data_of(f, 128);
        r.far.put(packet(ACK, b));
    }
    EXPECT_TRUE(got == file);
    sealink_end(r, 9);
    EXPECT_EQ(r.finish(), 100);
}

TEST(SealinkWire, NakForSevenWithEightToTwelveInFlightResendsSevenToTwelve)
{
    Sending r;
    write_file(r.dir + "/F.BIN", random_bytes(128 * 14, 5));
    ASSERT_TRUE(r.start('I', "F.BIN"));
    sealink_header(r);
    std::vector<std::string> first(15);
    for (int b = 1; b <= 12; b++) {
        first[b] = r.far.take(133);
        ASSERT_EQ(number_of(first[b]), b);
        if (b <= 6)
            r.far.put(packet(ACK, b));
    }
    r.far.put(packet(NAK, 7));
    // Block 7 alone (window 1) until it is acknowledged, then 8 to 12 again.
    const std::string again7 = r.far.take(133);
    ASSERT_EQ(number_of(again7), 7);
    EXPECT_TRUE(again7 == first[7]);
    EXPECT_TRUE(r.far.quiet(700)) << "more than the rejected block before its acknowledgement";
    r.far.put(packet(ACK, 7));
    for (int b = 8; b <= 14; b++) {
        const std::string f = r.far.take(133);
        ASSERT_EQ(number_of(f), b);
        if (b <= 12) {
            EXPECT_TRUE(f == first[b]) << b;
        }
        r.far.put(packet(ACK, b));
    }
    sealink_end(r, 14);
    EXPECT_EQ(r.finish(), 100);
}

// Packets whose complement does not match change nothing: a garbled NAK
// resends nothing, a garbled ACK releases nothing.
TEST(SealinkWire, APacketWithABadComplementIsDiscarded)
{
    Sending r;
    write_file(r.dir + "/F.BIN", random_bytes(128 * 8, 6));
    ASSERT_TRUE(r.start('I', "F.BIN"));
    sealink_header(r);
    for (int b = 1; b <= 6; b++)
        ASSERT_EQ(number_of(r.far.take(133)), b);
    r.far.put(std::string{NAK, 1, 0x00});
    r.far.put(std::string{ACK, 6, 0x00});
    EXPECT_TRUE(r.far.quiet(2500)) << "a garbled packet was taken";
    r.far.put(packet(ACK, 6));
    for (int b = 7; b <= 8; b++) {
        ASSERT_EQ(number_of(r.far.take(133)), b);
        r.far.put(packet(ACK, b));
    }
    sealink_end(r, 8);
    EXPECT_EQ(r.finish(), 100);
}

TEST(SealinkWire, AnAckForTwoAfterTheWrapReleasesTwoFiftyFiveZeroOneAndTwo)
{
    Sending r;
    const int blocks = 270;
    write_file(r.dir + "/W.BIN", random_bytes(128 * blocks, 8));
    ASSERT_TRUE(r.start('I', "W.BIN"));
    sealink_header(r);
    int sent = 0;   // blocks seen, counted from 1 across the wrap
    for (; sent < 254; sent++) {
        const std::string f = r.far.take(133);
        ASSERT_EQ(number_of(f), (sent + 1) & 255);
        r.far.put(packet(ACK, (sent + 1) & 255));
    }
    // 255, 0, 1, 2, 3, 4 fill the window.
    for (int k = 0; k < 6; k++, sent++)
        ASSERT_EQ(number_of(r.far.take(133)), (sent + 1) & 255);
    EXPECT_TRUE(r.far.quiet(1200));
    r.far.put(packet(ACK, 2));
    // Four slots free: 5, 6, 7, 8 and no resend.
    for (int k = 0; k < 4; k++, sent++)
        ASSERT_EQ(number_of(r.far.take(133)), (sent + 1) & 255);
    EXPECT_TRUE(r.far.quiet(1200));
    r.far.put(packet(ACK, 8));
    for (; sent < blocks; sent++) {
        ASSERT_EQ(number_of(r.far.take(133)), (sent + 1) & 255);
        r.far.put(packet(ACK, (sent + 1) & 255));
    }
    sealink_end(r, blocks & 255);
    EXPECT_EQ(r.finish(), 100);
}

// --- MEGAlink. ---

std::string megalink_header(Sending &r)
{
    r.far.unescape = true;
    const std::string h = first_frame(r, std::string("C\x01\xFE", 3), 133);
    r.far.put(packet(ACK, 0));
    return h;
}

TEST(MegalinkWire, FiveTwelveBytesAreOneFrameThenTheStatusRequestThenThreeAcks)
{
    Sending r;
    std::string file = random_bytes(512, 11);
    file.replace(100, 2, "@\r");   // the at sign plain, the CR after it escaped
    write_file(r.dir + "/M.BIN", file);
    ASSERT_TRUE(r.start('K', "M.BIN"));
    const std::string h = megalink_header(r);
    ASSERT_EQ(h.size(), 133u);
    EXPECT_EQ(h[3 + 24], 1) << "the request 'C' 0x01 0xFE asks for the all-ones CRC-32";
    const std::string f = r.far.take(519);
    ASSERT_EQ(f.size(), 519u);
    EXPECT_EQ(f.substr(0, 3), std::string("\x19\x01\xFE", 3));
    EXPECT_TRUE(data_of(f, 512) == file);
    uint32_t crc = 0;
    for (int i = 515; i < 519; i++)
        crc = crc << 8 | static_cast<uint8_t>(f[i]);
    EXPECT_EQ(crc, crc32_engine(reinterpret_cast<const uint8_t *>(file.data()), 512, 0xFFFF));
    EXPECT_NE(r.far.raw.find(std::string("@\x10\x4D", 3)), std::string::npos);
    EXPECT_EQ(r.far.raw.find(std::string("\x10\x00", 2)), std::string::npos) << "an at sign escaped";
    // The receiver stays silent; the sender asks for its status.
    EXPECT_EQ(r.far.take(1), std::string(1, STATUS));
    r.far.put(packet(ACK, 1));
    EXPECT_EQ(r.far.take(1), std::string(1, EOT));
    r.far.put(std::string(3, ACK));
    r.far.put(std::string("C\x01\xFE", 3));
    EXPECT_EQ(r.far.take(1), std::string(1, EOT));
    r.far.put(std::string(3, ACK));
    EXPECT_EQ(r.finish(), 100);
}

struct OldNakCase {
    const char *what;
    int nak_block;     // named after all 40 blocks went out
    bool resent;       // else the file is canceled
};

class MegalinkNak : public ::testing::TestWithParam<OldNakCase> {};

// A NAK for a block still in the ring resends from it; one for a block
// whose slot was built over cancels the file rather than leave a hole.
TEST_P(MegalinkNak, ResendsFromTheRingOrCancelsTheFile)
{
    const OldNakCase &nc = GetParam();
    Sending r;
    const int blocks = 40;
    const std::string file = random_bytes(512 * blocks, 13);
    write_file(r.dir + "/M.BIN", file);
    ASSERT_TRUE(r.start('K', "M.BIN"));
    megalink_header(r);
    for (int b = 1; b <= blocks; b++)
        ASSERT_EQ(number_of(r.far.take(519)), b);
    EXPECT_EQ(r.far.take(1), std::string(1, STATUS));
    r.far.put(packet(NAK, nc.nak_block));
    if (nc.resent) {
        for (int b = nc.nak_block; b <= blocks; b++) {
            const std::string f = r.far.take(519);
            ASSERT_EQ(number_of(f), b);
            EXPECT_TRUE(data_of(f, 512) == file.substr(512 * (b - 1), 512)) << b;
            if (b == nc.nak_block)
                r.far.put(packet(ACK, b));
        }
        std::string c = r.far.take(1);
        if (c == std::string(1, STATUS)) {
            r.far.put(packet(ACK, blocks));
            c = r.far.take(1);
        }
        EXPECT_EQ(c, std::string(1, EOT));
        r.far.put(std::string(3, ACK));
        r.far.put(std::string("C\x01\xFE", 3));
        EXPECT_EQ(r.far.take(1), std::string(1, EOT));
        r.far.put(std::string(3, ACK));
        EXPECT_EQ(r.finish(), 100) << nc.what;
        EXPECT_EQ(read_file(r.logs + "/ZR.LOG").find("FAILED"), std::string::npos);
    } else {
        while (r.far.pump(1500)) {
        }
        EXPECT_NE(r.far.raw.find(std::string(5, CAN)), std::string::npos) << nc.what;
        EXPECT_EQ(r.finish(), 101) << nc.what;
        EXPECT_NE(read_file(r.logs + "/ZR.LOG").find("MEGLNK TX: M.BIN FAILED"), std::string::npos)
            << read_file(r.logs + "/ZR.LOG");
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, MegalinkNak,
                         ::testing::Values(OldNakCase{"in the ring", 20, true},
                                           OldNakCase{"the oldest the ring holds (31 behind)", 10, true},
                                           OldNakCase{"built over", 9, false},
                                           OldNakCase{"long gone", 2, false}));

// --- WXmodem. ---

// A WXmodem frame as decoded: SYN first, then the 133 bytes.
std::string wx_frame(Far &far)
{
    const std::string s = far.take(1);
    if (s != std::string(1, SYN))
        return s;
    return far.take(133);
}

TEST(WxmodemWire, AnXmodemSendAnsweredWithWTurnsWindowed)
{
    Sending r;
    std::string file = random_bytes(128 * 6, 21);
    file[5] = SYN;
    file[6] = 0x11;
    file[7] = 0x13;
    file[8] = DLE;
    write_file(r.dir + "/X.BIN", file);
    ASSERT_TRUE(r.start('D', "X.BIN"));   // plain Xmodem chosen on the sending side
    r.far.unescape = true;
    std::string got[7];
    ASSERT_EQ(first_frame(r, "W", 1), std::string(1, SYN));
    got[1] = r.far.take(133);
    for (int b = 1; b <= 4; b++) {
        if (b > 1)
            got[b] = wx_frame(r.far);
        ASSERT_EQ(number_of(got[b]), b);
    }
    EXPECT_NE(r.far.raw.find(std::string("\x10\x56\x10\x51\x10\x53\x10\x50", 8)), std::string::npos)
        << "SYN, XON, XOFF and DLE inside a block travel escaped";
    EXPECT_TRUE(data_of(got[1], 128) == file.substr(0, 128));
    EXPECT_TRUE(r.far.quiet(1500)) << "a fifth block in a window of four";
    // A second byte of 7 is no slot: discarded, nothing released.
    r.far.put(std::string{ACK, 7});
    EXPECT_TRUE(r.far.quiet(1500));
    // A NAK naming the next free slot (block 5 AND 3 = 1) resends all four.
    r.far.put(std::string{NAK, 1});
    for (int b = 1; b <= 4; b++) {
        const std::string f = wx_frame(r.far);
        ASSERT_EQ(number_of(f), b);
        EXPECT_TRUE(f == got[b]);
        r.far.put(std::string{ACK, static_cast<char>(b & 3)});
    }
    for (int b = 5; b <= 6; b++) {
        got[b] = wx_frame(r.far);
        ASSERT_EQ(number_of(got[b]), b);
        r.far.put(std::string{ACK, static_cast<char>(b & 3)});
    }
    EXPECT_EQ(r.far.take(1), std::string(1, EOT));
    r.far.put(std::string{ACK, 6 & 3});
    EXPECT_EQ(r.finish(), 100);
}

}  // namespace
