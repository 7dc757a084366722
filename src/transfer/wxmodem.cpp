// WXmodem: the sender's side of the switch the receiver makes by offering
// 'W', and the windowed settings it then runs with. The frames (SYN, DLE
// escaping), the 2-byte acknowledgements and the window are the engine's
// (xfer_engine.cpp, xfer_frames.cpp); the receiver's offers and fall-back
// are the receiver's start (xmodem.cpp).
#include <cstring>

#include "platform/conio.h"
#include "serial/serial.h"
#include "transfer/xfer_engine.h"

int wxmodem_accept_offer()
{
    // 128-byte CRC blocks, one file: a 1k or batch sender waits for the
    // receiver's fall-back instead.
    if (xfer_opts.opt_1k || xfer_opts.opt_batch)
        return 0;
    xfer_opts.opt_windowed = 1;
    xfer_opts.check_mode = 1;
    xfer_opts.start_char_seen = 1;
    return 1;
}

void wxmodem_sender_setup()
{
    if (!xfer_opts.opt_windowed || xfer_opts.opt_ack_packets)
        return;
    tx.ack_len = 2;
    tx.window_size = 4;
    tx.mask = 3;
    strcpy(protocol_tag, "WXMODM");
    con_cputs("  WXmodem Protocol.");
    com_watch_xoff_on();
}
