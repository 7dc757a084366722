// SEAlink and MEGAlink: the receiver's file header exchange (the 3-byte
// request, block 0 with size, time and name, the end of the batch) and the
// sender's check that a NAK can still be served from its ring. The data
// phase is the engine's windowed conversation (xmodem.cpp, xfer_engine.cpp).
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "platform/conio.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "transfer/xfer_engine.h"

namespace {

// The name of a header: bytes 8 to 23, at most 15 characters.
void header_name(const uint8_t *data, char *out, int size)
{
    char raw[16];
    int k = 0;
    for (int i = 8; i < 23 && data[i]; i++)
        raw[k++] = static_cast<char>(data[i]);
    raw[k] = 0;
    if (!xfer_safe_name(raw, out, size))
        out[0] = 0;
}

void answer_batch_end()
{
    if (xfer_opts.opt_megalink) {
        const uint8_t acks[3] = {xc::ACK, xc::ACK, xc::ACK};
        xfer_put_bytes(acks, 3);
    } else {
        const uint8_t ack[3] = {xc::ACK, 0x00, 0xFF};
        xfer_put_bytes(ack, 3);
    }
    com_drain_output();
}

}  // namespace

int windowed_header_take(const XferBlock *f, char *name, int size)
{
    const int n = f->count;
    if (n < 3 || f->b[1] != 0 || f->b[2] != 0xFF) {
        xfer_rx_error("Block Sequence Error");
        return 0;
    }
    if (n != 133 || crc16_xmodem(f->b + 3, 128) != check_received(f->b, n, 1)) {
        xfer_rx_error("Checksum/CRC Error");
        return 0;
    }
    const uint8_t *d = f->b + 3;
    long file_size;
    uint16_t time, date;
    header_parse_telink(d, &file_size, &time, &date);
    rx_pending_size = file_size;
    rx_pending_time = (static_cast<uint32_t>(date) << 16) | time;
    header_name(d, name, size);
    if (file_size < 4096000) {
        long blocks;
        char estimate[24];
        transfer_time_estimate(file_size, &blocks, estimate);
        print_at(2, 12, "%ld Blocks.  %s Transfer Time.", blocks, estimate);
    }
    xfer_opts.crc_init_value = d[24] == 1 ? 0xFFFF : 0;
    return 1;
}

uint8_t windowed_header_receive(char *name, int size, int tries)
{
    XferBlock *f = rx.buf;
    com_drain_and_flush();
    name[0] = 0;
    xfer_opts.check_mode = 1;
    xfer_opts.rx_recovering = 0;
    uint8_t ch = 'C';
    const uint32_t saved_gap = xfer_opts.gap_timeout;
    uint8_t result = xc::CAN;
    for (int t = 0; t < tries; t++) {
        xfer_clock_start();
        // Flushed before the request, not after: on a fast line the
        // sender's answer can be here before a flush after it.
        com_flush_input();
        const uint8_t request[3] = {ch, 0x01, 0xFE};
        xfer_put_bytes(request, 3);
        block_receive(f, 133, 800);
        if (!com_online.load()) {
            f->b[0] = xc::CAN;
            f->count = 1;
        }
        uint8_t first = f->count ? f->b[0] : 0;
        if (first == xc::SOH) {
            if (windowed_header_take(f, name, size)) {
                xfer_opts.gap_timeout = saved_gap;
                // An unusable name is refused when the file is created.
                return xc::ACK;
            }
        } else if (first == xc::EOT) {
            answer_batch_end();
        } else if (first != 0 && first != xc::CAN) {
            if (f->count == 2) {
                // Two bytes and silence: a sender still answering the
                // previous file's end; a CR moves it along.
                xfer_opts.gap_timeout = 200;
                if (t > 0) {
                    first = xc::EOT;
                    com_put_byte('\r');
                }
            } else {
                xfer_rx_error("Start of Header Error");
            }
        }
        if (f->count > 0)
            ch = xc::NAK;
        if (first == xc::ETX || first == xc::EOT || first == xc::CAN)
            break;
    }
    xfer_opts.gap_timeout = saved_gap;
    return result;
}

int windowed_nak_servable(uint8_t block)
{
    // The ring holds the last TX_SLOT_MAX blocks built; tx.sequence is the
    // number the next one gets. A block further back than that, or not yet
    // sent, has no copy to resend.
    const int behind = (static_cast<uint8_t>(tx.sequence) - block) & 0xFF;
    if (behind == 0)
        return 1;   // everything sent arrived: nothing to resend
    if (behind >= tx.slots)
        return 0;   // its slot is the one the next block is built in
    return tx.slot_number[block & tx.mask] == block;
}

int windowed_nak_refused(uint8_t block)
{
    if (windowed_nak_servable(block))
        return 0;
    // Blocks after it were built over its slot: resending the slot would
    // put a later block in its place and the receiver would keep a file
    // with a hole. The file ends here as a failure on both sides.
    char text[64];
    snprintf(text, sizeof text, "Block #%d is no longer held; file canceled.", block);
    xfer_error_line(text);
    send_cancel_sequence();
    com_drain_output();   // out before the end of the file discards output
    return 1;
}

void windowed_keep_request()
{
    // The receiver asks for the next header as soon as it has answered
    // the last EOT; flushing here would cost it a full retry.
    if (xfer_opts.opt_ack_packets)
        com_drain_output();
    else
        com_drain_and_flush();
}
