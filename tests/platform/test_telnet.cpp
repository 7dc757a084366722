// The telnet decoder fed directly, as a hostile server would feed it:
// subnegotiations that libtelnet would act on or leak as data, and a flood
// of requests from a server that never reads our replies.
#include <gtest/gtest.h>

#include <string>

#include "platform/telnet.h"

namespace {

struct Decoder {
    Telnet *t = tn_new();
    std::string data, out;
    Decoder() { tn_start(t, out); }
    ~Decoder() { tn_free(t); }
    void recv(const std::string &s)
    {
        tn_recv(t, reinterpret_cast<const uint8_t *>(s.data()), s.size(), data, out);
    }
};

// Every IAC in what the client sends starts a whole command.
bool whole_commands(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        if (uint8_t(s[i]) != 0xFF) {
            i++;
            continue;
        }
        if (i + 1 >= s.size())
            return false;
        uint8_t c = uint8_t(s[i + 1]);
        if (c == 0xFA) {
            size_t end = s.find("\xFF\xF0", i + 2);
            if (end == std::string::npos)
                return false;
            i = end + 2;
        } else {
            i += c >= 0xFB && c <= 0xFE ? 3 : 2;
        }
        if (i > s.size())
            return false;
    }
    return true;
}

}  // namespace

TEST(TelnetDecoder, SubnegotiationsWeNeverAgreedToLeaveTheDataAlone)
{
    const std::string after = "Welcome\r\n";
    const std::string cases[] = {
        // Option byte IAC: its content must not turn into data.
        std::string("\xFF\xFA\xFF\xFF" "abc\xFF\xFF" "def\xFF\xF0", 14),
        // COMPRESS2's start marker, never negotiated: the data stays plain.
        std::string("\xFF\xFA\x56\xFF\xF0", 5),
        // An environment request nobody offered.
        std::string("\xFF\xFA\x27\x01\xFF\xF0", 6),
    };
    for (const std::string &sb : cases) {
        Decoder d;
        d.recv("A" + sb + after);
        EXPECT_EQ(d.data, "A" + after);
        EXPECT_TRUE(whole_commands(d.out));
    }
    // Subnegotiations each cut off by the start of the next, then ended:
    // libtelnet must not be left inside one, taking the data for its content.
    Decoder cut;
    std::string starts;
    for (int i = 0; i < 4; i++)
        starts += "\xFA\xFF";
    cut.recv(starts + "\xFF\xF0\xFF\xF0" + after);
    EXPECT_EQ(cut.data, "\xFA" + after);
    // The terminal type is still asked and answered.
    Decoder d;
    d.out.clear();
    d.recv(std::string("\xFF\xFA\x18\x01\xFF\xF0", 6) + after);
    EXPECT_EQ(d.data, after);
    EXPECT_NE(d.out.find(std::string("\xFF\xFA\x18\x00" "ANSI\xFF\xF0", 10)), std::string::npos);
}

TEST(TelnetDecoder, RequestFloodKeepsRepliesBoundedAndWhole)
{
    // Turning window size off and on again: each time a reply and a fresh
    // window-size subnegotiation, which come from libtelnet in pieces. What
    // the user typed may already wait ahead of them: the bound then falls
    // anywhere in a reply.
    std::string storm;
    for (int i = 0; i < 5000; i++)
        storm += "\xFF\xFE\x1F\xFF\xFD\x1F";
    for (size_t typed = 0; typed < 16; typed++) {
        Decoder d;
        d.out.append(TN_OUT_MAX - 4096 + typed, 'x');
        d.recv(storm + "data");
        EXPECT_EQ(d.data, "data");
        EXPECT_GE(d.out.size(), TN_OUT_MAX);
        EXPECT_LE(d.out.size(), TN_OUT_MAX + 64);
        EXPECT_TRUE(whole_commands(d.out)) << typed;
    }
}
