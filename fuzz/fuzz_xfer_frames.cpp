// Arbitrary bytes from the line during a receive: through the frame
// decoder (plain, WXmodem, SEAlink and MEGAlink options, chosen by the
// first byte) into block validation, which answers on a test line and
// stores good blocks in a file; and through the header decoders (Ymodem
// block 0, Telink header, Modem7 name, the SEAlink/MEGAlink header as
// received) into the remote-name rules. No crash, no sanitizer report; a
// stored file never grows past the bytes that came; every name that is
// accepted is a plain name.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "config/startup.h"
#include "platform/platform.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "transfer/transfer.h"
#include "transfer/xfer_engine.h"

namespace {

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "fuzz_xfer_frames: %s\n", what);
    abort();
}

void check_name(const char *in)
{
    char out[64];
    if (!xfer_safe_name(in, out, sizeof out))
        return;
    if (!out[0] || strchr(out, '/') || strchr(out, '\\') || strchr(out, ':') || strstr(out, "..") ||
        strcmp(out, ".") == 0)
        fail("an unsafe name was accepted");
    for (const char *p = out; *p; p++)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F)
            fail("a control character in a name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        plat_test_init();
        settings_defaults(false);
        normalize_settings();
        strcpy(settings.FC, "TRUE");
        win_init();
        allocate_buffers();
        com_open();
        return true;
    }();
    (void)ready;
    if (size < 1)
        return 0;

    // Header decoders on the first 128 bytes after the selector.
    uint8_t block0[128] = {};
    memcpy(block0, data + 1, size - 1 < 128 ? size - 1 : 128);
    char name[130];
    long file_size;
    if (header_parse_ymodem(block0, name, sizeof name, &file_size))
        check_name(name);
    uint16_t t, d;
    header_parse_telink(block0, &file_size, &t, &d);
    char m7[16];
    modem7_to_name(reinterpret_cast<const char *>(block0), m7, sizeof m7);
    check_name(m7);
    {
        // The same bytes as a SEAlink/MEGAlink block 0 as it came.
        static XferBlock h;
        h.count = static_cast<uint16_t>(size - 1 < 133 ? size - 1 : 133);
        memcpy(h.b, data + 1, h.count);
        char hname[64] = "";
        if (windowed_header_take(&h, hname, sizeof hname) && hname[0])
            check_name(hname);
    }

    xfer_reset_options();
    switch (data[0] % 5) {
    case 1: xfer_preset_wxmodem(); break;
    case 2: xfer_preset_megalink(); xfer_opts.check_mode = 2; break;
    case 3: xfer_preset_ymodem_batch(); break;
    case 4: xfer_preset_sealink(); xfer_opts.check_mode = 1; break;
    default: break;
    }
    if (data[0] & 0x10)
        xfer_opts.rx_recovering = 1;
    if (xfer_opts.check_mode == 0)
        xfer_opts.check_mode = (data[0] & 0x20) ? 0 : 1;
    com_online.store(1);

    static XferBlock buf;
    const std::string path = std::string(plat_test_dir()) + "/RX.BIN";
    rx = ReceiverState{};
    rx.buf = &buf;
    rx.soh_len = xfer_opts.check_mode == 0 ? 132 : 133;
    rx.remaining = RX_SIZE_UNKNOWN;
    rx.handle = dos_create("C:\\RX.BIN", 0);
    if (rx.handle < 0)
        fail("cannot create the file");
    error_limit_total = 1 << 30;

    FrameRx f;
    frame_rx_begin(&f, &buf, rx.soh_len, 1000);
    for (size_t i = 1; i < size; i++) {
        const bool complete = frame_rx_feed(&f, data[i]) != 0;
        if (!complete && i + 1 < size)
            continue;
        if (!complete)
            frame_rx_quiet(&f);   // the line went quiet mid-frame
        xfer_retry_a = 0;   // never the interactive continue prompt
        if (buf.count > 0) {
            uint8_t answer;
            block_validate(&buf, &answer);
        }
        frame_rx_begin(&f, &buf, rx.soh_len, 1000);
    }
    rx_flush_disk(rx.chunk_index * 128);
    dos_close(rx.handle);
    {
        char sink[256];
        while (line_test_take(1, sink, sizeof sink) > 0) {
        }
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) > size)
        fail("the file grew past the bytes received");
    unlink(path.c_str());
    return 0;
}
