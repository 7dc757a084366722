// The transfer engine's byte-level parts: checks, escaping, the frame
// decoder, remote names, the batch header layouts; and the front end's
// tables, the name found on the screen and the transmit list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/startup.h"
#include "modem/dialer.h"
#include "platform/keymap.h"
#include "platform/platform.h"
#include "screen/window.h"
#include "support/fixtures.h"
#include "support/xfer_peers.h"
#include "transfer/transfer.h"
#include "transfer/xfer_engine.h"

namespace {

const uint8_t *u8(const char *s) { return reinterpret_cast<const uint8_t *>(s); }

TEST(Checks, KnownValues)
{
    EXPECT_EQ(crc16_xmodem(u8("123456789"), 9), 0x31C3);
    EXPECT_EQ(crc32_engine(u8("123456789"), 9, 0xFFFF), 0xDD7694F5u);
    EXPECT_EQ(crc32_engine(u8("123456789"), 9, 0), 0x2DFD2D88u);
    CheckState c;
    check_reset(&c, 0, 0);
    check_add(&c, u8("\xFF\x02"), 2);
    EXPECT_EQ(check_value(&c), 0x01u);   // modulo 256
}

TEST(Checks, SentMostSignificantFirstAndReadBack)
{
    for (int mode = 0; mode < 3; mode++) {
        uint8_t frame[16] = {xc::SOH, 1, 0xFE, 'a', 'b', 'c'};
        CheckState c;
        check_reset(&c, mode, mode == 2 ? 0xFFFF : 0);
        check_add(&c, frame + 3, 3);
        const int n = check_put(&c, frame + 6);
        EXPECT_EQ(n, check_size(mode));
        EXPECT_EQ(check_received(frame, 6 + n, mode), check_value(&c)) << mode;
        if (mode == 1) {
            EXPECT_EQ((frame[6] << 8) | frame[7], crc16_xmodem(u8("abc"), 3));
        }
    }
}

TEST(Escaping, Table)
{
    struct Case {
        std::string in, set;
        bool syn;
        std::string out;
    };
    const std::string wx = "\x10\x11\x13\x16", mega = "\x10\x11\x13\x40\r";
    const std::vector<Case> cases = {
        {std::string("\x16", 1), wx, true, std::string("\x16\x10\x56", 3)},      // SYN inside travels escaped
        {std::string("\x00", 1), wx, false, std::string("\x10\x40", 2)},         // NUL is in every set
        {"A\x11\x13Z", wx, false, "A\x10\x51\x10\x53Z"},
        {"@\r", mega, false, "@\x10\x4D"},                                       // CR after an at sign
        {"\r@", mega, false, "\r@"},                                             // CR alone goes plain
        {"@x\r", mega, false, "@x\r"},
    };
    for (const Case &c : cases) {
        uint8_t out[64];
        const int n = xfer_escape(u8(c.in.data()), static_cast<int>(c.in.size()), c.set.c_str(), c.syn, out);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), static_cast<size_t>(n)), c.out) << visible(c.in);
    }
}

// The decoder fed by hand, with the options of a protocol.
struct DecoderTest : ::testing::Test {
    void SetUp() override { xfer_reset_options(); }
    void TearDown() override { xfer_reset_options(); }
    // Feeds bytes until the frame completes; the frame as far as it got.
    std::string feed(const std::string &bytes, int expected, int *used = nullptr)
    {
        FrameRx f;
        frame_rx_begin(&f, &blk, expected, 1000);
        int i = 0;
        for (; i < static_cast<int>(bytes.size()); i++)
            if (frame_rx_feed(&f, static_cast<uint8_t>(bytes[static_cast<size_t>(i)]))) {
                i++;
                break;
            }
        if (used)
            *used = i;
        timeout = f.timeout;
        return std::string(reinterpret_cast<char *>(blk.b), blk.count);
    }
    XferBlock blk;
    uint32_t timeout = 0;
};

std::string frame(uint8_t header, uint8_t number, int data, int check)
{
    std::string s;
    s += static_cast<char>(header);
    s += static_cast<char>(number);
    s += static_cast<char>(255 - number);
    s.append(static_cast<size_t>(data + check), 'x');
    return s;
}

TEST_F(DecoderTest, TheHeaderDecidesTheLength)
{
    int used = 0;
    EXPECT_EQ(feed(frame(xc::STX, 1, 1024, 2) + "tail", 133, &used).size(), 1029u);
    EXPECT_EQ(used, 1029);
    EXPECT_EQ(feed(frame(xc::SOH, 1, 128, 2) + "tail", 133).size(), 133u);
    EXPECT_EQ(feed(frame(xc::SYN, 0, 128, 1) + "tail", 133).size(), 132u);
    EXPECT_EQ(feed(frame(xc::H512, 1, 512, 4) + "tail", 133).size(), 519u);
}

TEST_F(DecoderTest, ALoneEotEndsAfterASecond)
{
    feed("\x04", 133);
    EXPECT_EQ(timeout, 98u);
    feed("\x01", 133);
    EXPECT_EQ(timeout, xfer_opts.gap_timeout);
}

TEST_F(DecoderTest, AWindowedStreamDropsGarbageUntilHeaderAndComplementLineUp)
{
    xfer_preset_wxmodem();
    std::string body = frame(xc::SOH, 5, 128, 2);
    // Garbage, a header with a wrong complement, then SYN and the frame.
    std::string in = std::string("\x01\x05\x05zz", 5) + body;
    EXPECT_EQ(feed(in, 133), body);
}

// CAN CAN met while hunting is the sender's cancel only when CANs and BSs
// alone follow it; data holding them (the rest of a rejected block, a run in
// a file) is hunted past to the next frame.
TEST_F(DecoderTest, AHuntedCancelIsCansAndBackspacesThenQuiet)
{
    const std::string cancel("\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08", 10);
    const std::string body = frame(xc::SOH, 5, 128, 2);
    struct Case {
        const char *what;
        std::string in;
        std::string got;   // the frame as far as it got
        uint32_t timeout;  // the quiet that then ends it
    };
    const std::vector<Case> cases = {
        {"data CAN CAN", std::string("zz\x18\x18" "ab", 6) + body, body, 200},
        {"a run of CANs in data", std::string(40, '\x18') + "q" + body, body, 200},
        {"CAN CAN BS in data", std::string("\x18\x18\x08" "k", 4) + body, body, 200},
        {"the cancel", cancel, cancel, 98},
        {"the cancel after garbage", "zz" + cancel, cancel, 98},
    };
    for (const Case &c : cases) {
        xfer_reset_options();
        xfer_preset_sealink();
        EXPECT_EQ(feed(c.in, 133), c.got) << c.what;
        EXPECT_EQ(timeout, c.timeout) << c.what;
    }
}

// A streaming sender canceled mid-frame: its CANs and BSs end the partial
// frame, and the quiet that follows makes them the cancel. CANs inside the
// data, or a tail that is not the sequence, leave the frame as it was.
TEST_F(DecoderTest, ACancelInsideAStreamedFrameIsTheCancel)
{
    const std::string cancel("\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08", 10);
    const std::string part = frame(xc::H512, 7, 512, 4).substr(0, 200);
    struct Case {
        const char *what;
        std::string in;
        std::string got;
    };
    const std::vector<Case> cases = {
        {"cancel after part of a frame", part + cancel, cancel},
        {"CAN CAN BS inside, more data after", part + "\x18\x18\x08\x08" + "more", part + "\x18\x18\x08\x08" + "more"},
        {"CANs without BSs", part + "\x18\x18\x18", part + "\x18\x18\x18"},
        {"BSs without CANs", part + "\x08\x08\x08", part + "\x08\x08\x08"},
    };
    for (const Case &c : cases) {
        xfer_reset_options();
        xfer_preset_megalink();
        xfer_opts.check_mode = 2;
        FrameRx f;
        frame_rx_begin(&f, &blk, 133, 1000);
        for (char b : c.in)
            ASSERT_EQ(frame_rx_feed(&f, static_cast<uint8_t>(b)), 0) << c.what;
        frame_rx_quiet(&f);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(blk.b), blk.count), c.got) << c.what;
    }
}

TEST_F(DecoderTest, UnescapingUnderWxmodem)
{
    xfer_preset_wxmodem();
    std::string data = std::string("\x01\x02\xFD", 3) + std::string(128, 'a') + "cc";
    data[3] = 0x16;   // a SYN in the data
    data[4] = 0x00;
    uint8_t esc[400];
    const int n = xfer_escape(u8(data.data()), static_cast<int>(data.size()), xfer_opts.escape_set, true, esc);
    std::string wire(reinterpret_cast<char *>(esc), static_cast<size_t>(n));
    wire.insert(10, "\x11\x13");   // flow control characters on the way are dropped
    EXPECT_EQ(feed(wire, 133), data);
    // A bare SYN restarts the frame.
    EXPECT_EQ(feed("\x01\x02\x16" + wire.substr(1), 133), data);
}

TEST_F(DecoderTest, MegalinkStatusRequestEndsAtOnce)
{
    xfer_preset_megalink();
    xfer_opts.check_mode = 2;
    EXPECT_EQ(feed("\x1E" "abc", 3), "\x1E");
}

TEST(RemoteNames, BecomePlainNamesOrAreRefused)
{
    struct Case {
        const char *in;
        const char *out;   // null: refused
    };
    const std::vector<Case> cases = {
        {"REPORT.TXT", "REPORT.TXT"},
        {"C:\\DIR\\FILE.EXT", "FILE.EXT"},
        {"../../etc/passwd", "passwd"},
        {"/etc/passwd", "passwd"},
        {"a..b", "a.b"},
        {"..", nullptr},
        {".", nullptr},
        {"", nullptr},
        {"dir/", nullptr},
        {"C:", nullptr},
        {"bad\x01\x1bname", "badname"},
        {"lower case & odd!.txt", "lower case & odd!.txt"},
        {"x/..", nullptr},
    };
    for (const Case &c : cases) {
        char out[64];
        const int ok = xfer_safe_name(c.in, out, sizeof out);
        EXPECT_EQ(ok, c.out ? 1 : 0) << visible(c.in);
        if (c.out) {
            EXPECT_STREQ(out, c.out) << visible(c.in);
        }
    }
}

TEST(Modem7, FormChecksumAndName)
{
    char form[12];
    modem7_form("ABC", form);
    EXPECT_STREQ(form, "ABC        ");
    EXPECT_EQ(modem7_checksum(form), 0xE0);
    modem7_form("SIXLET", form);
    EXPECT_STREQ(form, "SIXLET     ");
    char name[16];
    modem7_to_name(form, name, sizeof name);
    EXPECT_STREQ(name, "SIXLET");   // no trailing dot
    modem7_form("FILE.EX", form);
    EXPECT_STREQ(form, "FILE    EX ");
    modem7_to_name(form, name, sizeof name);
    EXPECT_STREQ(name, "FILE.EX");
    modem7_form("LONGERNAME.TXT", form);   // the extension overwrites the spill
    EXPECT_STREQ(form, "LONGERNATXT");
}

TEST(Headers, TelinkLayout)
{
    uint8_t d[128];
    header_fill_telink(d, 0x01020304, 0x1234, 0x5678, "NAME.TXT", true);
    EXPECT_EQ(d[0], 0x04);
    EXPECT_EQ(d[3], 0x01);
    EXPECT_EQ(d[4], 0x34);
    EXPECT_EQ(d[7], 0x56);
    EXPECT_STREQ(reinterpret_cast<char *>(d + 8), "NAME.TXT");
    EXPECT_EQ(d[24], 1);
    EXPECT_STREQ(reinterpret_cast<char *>(d + 25), "ZR 15.01");
    long size;
    uint16_t t, dt;
    header_parse_telink(d, &size, &t, &dt);
    EXPECT_EQ(size, 0x01020304);
    EXPECT_EQ(t, 0x1234);
    EXPECT_EQ(dt, 0x5678);
}

TEST(Headers, YmodemNameSizeAndTheNullBlock)
{
    uint8_t d[128];
    header_fill_ymodem(d, "file.bin", 70000, 0755);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(d)), "file.bin");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(d + 9)), "70000 755");
    char name[64];
    long size;
    EXPECT_EQ(header_parse_ymodem(d, name, sizeof name, &size), 1);
    EXPECT_STREQ(name, "file.bin");
    EXPECT_EQ(size, 70000);
    uint8_t z[128] = {};
    EXPECT_EQ(header_parse_ymodem(z, name, sizeof name, &size), 0);
    // A size that does not parse is no size: nothing is cut.
    uint8_t bad[128] = {'a', 0, '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', 0};
    EXPECT_EQ(header_parse_ymodem(bad, name, sizeof name, &size), 1);
    EXPECT_EQ(size, -1);
}

// --- Front end. ---

struct FrontEnd : ::testing::Test {
    void SetUp() override
    {
        plat_test_init();
        settings_defaults(false);
        normalize_settings();
        win_init();
        allocate_buffers();
    }
    void TearDown() override { free_buffers(); }
    void put_row(int row, const std::string &text)
    {
        for (size_t i = 0; i < text.size(); i++)
            vid_mem()[row * 80 + static_cast<int>(i)] = static_cast<uint16_t>(0x0700 | static_cast<uint8_t>(text[i]));
    }
};

TEST_F(FrontEnd, KeysMapToCodes)
{
    struct Case {
        char key, code;
    };
    const std::vector<Case> cases = {{'T', 'A'}, {'1', 'B'}, {'X', 'D'}, {'W', 'E'}, {'Y', 'F'}, {'B', 'G'},
                                     {'S', 'I'}, {'C', 'J'}, {'M', 'K'}, {'Q', 0},   {0x1B, 0x1B}, {'\r', '\r'}};
    for (const Case &c : cases)
        EXPECT_EQ(proto_code_from_letter(c.key), c.code) << c.key;
    EXPECT_STREQ(protocol_name('G'), "YMODEM BATCH");
    EXPECT_STREQ(protocol_name('D'), "XMODEM");
}

TEST_F(FrontEnd, ExternalRowsFillTheirSlots)
{
    // The default rows: Jmodem J, Kermit K, Zmodem Z, Ymodem-G G, BiModem I.
    EXPECT_EQ(proto_code_from_letter('J'), 'M');
    EXPECT_EQ(proto_code_from_letter('Z'), 'O');
    // Hidden codes reach the external slot with their stand-by letter.
    EXPECT_EQ(proto_normalize_code('H'), 'O');
    EXPECT_EQ(proto_normalize_code('C'), 'N');
    EXPECT_EQ(proto_normalize_code('D'), 'D');
    EXPECT_EQ(proto_count_available(), 9 + 5);
}

TEST_F(FrontEnd, TheDialledEntrysMethodSkipsTheMenu)
{
    // MEGAlink straight to the name prompt; Esc there opens the menu, Esc again leaves.
    current_call.transfer_method = 'K';
    pckbd_push(KEY_ESC);
    pckbd_push(KEY_ESC);
    char code = 0, name[61];
    transfer_dialog('T', &code, name);
    EXPECT_EQ(code, 0x1B);
    bool seen = false;
    for (int r = 0; r < 25 && !seen; r++) {
        std::string row;
        for (int c = 0; c < 80; c++)
            row += static_cast<char>(vid_mem()[r * 80 + c] & 0xFF);
        seen = row.find("MEGALINK selected.") != std::string::npos;
    }
    // The second Esc was read by the menu the first one opened.
    EXPECT_TRUE(seen);
    EXPECT_EQ(pckbd_peek(), 0);
    win_close_all();
    current_call.transfer_method = ' ';
}

TEST_F(FrontEnd, NameOnTheScreen)
{
    struct Case {
        const char *line;
        const char *name;
    };
    const std::vector<Case> cases = {
        {"File name? REPORT.TXT", "REPORT.TXT"},
        {"Time 12:30", ""},
        {"Download: files.zip now", "FILES.ZIP"},
        {"Name; a.b.c", ""},
        {"nothing here.txt", ""},
        // A path on the board's screen offers only its file name.
        {"Get: /tmp/E.BIN", "E.BIN"},
        {"Get: ../E.BIN", "E.BIN"},
        {"File? C:\\A\\B.BAT", "B.BAT"},
        {"Get: dir.x/", ""},
    };
    for (const Case &c : cases) {
        vid_reset();
        put_row(3, c.line);
        vid_set_cursor(0, 4);
        char out[64];
        screen_file_name(out);
        EXPECT_STREQ(out, c.name) << c.line;
    }
}

TEST_F(FrontEnd, TransmitListFromSpecifications)
{
    const std::string dir = plat_test_dir();
    ASSERT_EQ(dos_mkdir("C:\\UP"), 0);
    for (const char *n : {"A.TXT", "B.TXT", "UP/X.ZIP", "UP/Y.ZIP", "UP/Z.DOC"})
        write_file(dir + "/" + n, "data");
    long total = 0;
    EXPECT_EQ(build_transmit_list("A.TXT;B.TXT", &total), 2);
    EXPECT_EQ(total, 8);
    EXPECT_STREQ(send_directory, "");
    EXPECT_EQ(build_transmit_list("C:\\UP\\*.ZIP", &total), 2);
    EXPECT_STREQ(send_directory, "C:\\UP\\");
    EXPECT_STREQ(transmit_list->name, "X.ZIP");
    transfer_result = 0;
    EXPECT_EQ(build_transmit_list("NONE.TXT", &total), 0);
    EXPECT_EQ(transfer_result, 3);
    transmit_list_free();
}

}  // namespace
