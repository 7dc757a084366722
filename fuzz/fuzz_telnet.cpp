// A hostile telnet server against the client's decoder: no crash, no
// sanitizer report, the replies bounded and always whole telnet commands
// (a peer must be able to parse what we send), and the data the server
// sends after its negotiation comes through unchanged.
//
// The input is a script of what the server sends, one step at a time (the
// first byte of each step says which):
//   0  data: n bytes, an IAC doubled as the protocol wants
//   1  negotiation: IAC WILL/WONT/DO/DONT and an option
//   2  a subnegotiation of any length, possibly far over the bound, with
//      IACs in its content doubled
//   3  another command (NOP, AYT, GA ...)
//   4  raw garbage, then IAC SE IAC SE, which ends whatever it left open
//   5  a short piece repeated up to 12000 times (a flood), ended the same way
// The stream goes to the decoder in pieces whose sizes come from the input
// too. Data since the last garbage must be the end of what was delivered;
// without garbage, everything delivered must be exactly the data sent.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/telnet.h"

namespace {

constexpr uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251;
const std::string RESYNC = "\xFF\xF0\xFF\xF0";

[[noreturn]] void fail(const char *what, size_t at)
{
    fprintf(stderr, "fuzz_telnet: %s (at %zu)\n", what, at);
    abort();
}

// Every IAC in what we send starts a whole command.
void check_replies(const std::string &s)
{
    size_t i = 0, n = s.size();
    while (i < n) {
        if (uint8_t(s[i]) != IAC) {
            i++;
            continue;
        }
        if (i + 1 >= n)
            fail("reply ends inside a command", i);
        uint8_t c = uint8_t(s[i + 1]);
        if (c >= WILL) {  // WILL WONT DO DONT, and IAC IAC
            if (c != IAC && i + 2 >= n)
                fail("negotiation without its option", i);
            i += c == IAC ? 2 : 3;
        } else if (c == SB) {
            size_t j = i + 2;
            for (;;) {
                if (j + 1 >= n)
                    fail("subnegotiation without its end", i);
                if (uint8_t(s[j]) == IAC) {
                    uint8_t e = uint8_t(s[j + 1]);
                    if (e == SE)
                        break;
                    if (e != IAC)
                        fail("lone IAC inside a subnegotiation", j);
                    j += 2;
                } else {
                    j++;
                }
            }
            i = j + 2;
        } else {
            i += 2;
        }
    }
}

void put_escaped(std::string &s, uint8_t b)
{
    s.push_back(char(b));
    if (b == IAC)
        s.push_back(char(IAC));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    FuzzedDataProvider in(bytes, size);
    std::string stream, expect;
    bool garbage = false;
    while (in.remaining_bytes() > 0 && stream.size() < (1u << 18)) {
        switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: {
            size_t n = in.ConsumeIntegralInRange<size_t>(1, 64);
            for (size_t i = 0; i < n && in.remaining_bytes() > 0; i++) {
                // No NUL: whether one after a CR is data depends on the binary
                // mode the negotiation left, which this script does not track.
                uint8_t b = in.ConsumeIntegralInRange<uint8_t>(1, 255);
                put_escaped(stream, b);
                expect.push_back(char(b));
            }
            break;
        }
        case 1:
            stream.push_back(char(IAC));
            stream.push_back(char(in.ConsumeIntegralInRange<uint8_t>(WILL, 254)));
            stream.push_back(char(in.ConsumeIntegral<uint8_t>()));
            break;
        case 2: {
            stream.push_back(char(IAC));
            stream.push_back(char(SB));
            size_t len = in.ConsumeIntegralInRange<size_t>(0, 3 * TN_SB_MAX);
            std::string piece = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, 8));
            if (piece.empty())
                piece = "\x18";
            for (size_t i = 0; i < len; i++)
                put_escaped(stream, uint8_t(piece[i % piece.size()]));
            stream.push_back(char(IAC));
            stream.push_back(char(SE));
            break;
        }
        case 3:
            stream.push_back(char(IAC));
            stream.push_back(char(in.ConsumeIntegralInRange<uint8_t>(241, 249)));
            break;
        case 4:
            stream += in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, 32));
            stream += RESYNC;
            expect.clear();
            garbage = true;
            break;
        default: {
            std::string piece = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, 16));
            unsigned times = in.ConsumeIntegralInRange<unsigned>(0, 12000);
            for (unsigned i = 0; i < times && stream.size() < (1u << 18); i++)
                stream += piece;
            stream += RESYNC;
            expect.clear();
            garbage = true;
            break;
        }
        }
    }

    Telnet *t = tn_new();
    if (!t)
        return 0;
    std::string data, out;
    tn_start(t, out);
    // Piece sizes: a few fixed cuts, so that every state is also crossed
    // between two calls, then whatever is left in one go.
    const size_t cuts[] = {1, 2, 3, 7, 64, 4096};
    size_t at = 0, k = size;
    while (at < stream.size()) {
        size_t n = std::min(stream.size() - at, cuts[k++ % 6]);
        tn_recv(t, reinterpret_cast<const uint8_t *>(stream.data()) + at, n, data, out);
        at += n;
        // A server that never reads what we answer: the replies stay bounded.
        if (out.size() > TN_OUT_MAX + 256)
            fail("replies grow without bound", out.size());
    }
    check_replies(out);
    tn_free(t);

    if (garbage) {
        if (data.size() < expect.size() || data.compare(data.size() - expect.size(), expect.size(), expect) != 0)
            fail("data after the negotiation was lost or changed", data.size());
    } else if (data != expect) {
        fail("data was lost, changed or invented", data.size());
    }
    return 0;
}
