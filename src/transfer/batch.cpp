// Batch headers: the Modem7 name exchange, the file header block 0 of the
// Telink family and of Ymodem batch, and the ends of a batch.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/common.h"
#include "config/settings.h"
#include "core/core.h"
#include "platform/conio.h"
#include "platform/dosfs.h"
#include "platform/proc.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "transfer/xfer_engine.h"

namespace {

// Exchanges what surrounds the files of a batch. The sender either spells the name out with an
// answer to each character, or sends a block 0 built in tx.ring[0], repeated through
// retransmit_header until it is accepted or given up; send_batch_end closes the batch. The
// receiver enters at receive_next_header, which picks the exchange from xfer_opts and hands back a
// control byte: ACK for a header, CAN for the end of the batch or a failure. Losing com_online is
// turned into a CAN, so callers mostly test that one byte.
void retransmit_header(XferBlock *resp);

// One byte from the line within the time; 0 for silence, CAN when offline.
uint8_t read_one(uint32_t centis)
{
    XferBlock r;
    block_receive(&r, 1, centis);
    if (!com_online.load())
        return xc::CAN;
    // A real zero byte gives the same result as silence. The online test comes first, so a byte
    // that arrived as the call dropped is reported as CAN.
    return r.count ? r.b[0] : 0;
}

// The receiver's request before a header or the end of a batch.
void wait_request(XferBlock *resp)
{
    // Up to three answers are read, to skip stray bytes before the request. Silence ends the wait
    // at once with b[0] set to 0, and after three unknown answers the last one stays in resp.
    // Callers stop only on CAN, so in both cases they go on and send.
    for (int i = 0; i < 3; i++) {
        block_receive(resp, tx.ack_len, 3500);
        if (!com_online.load()) {
            resp->b[0] = xc::CAN;
            resp->count = 1;
            return;
        }
        if (resp->count == 0) {
            resp->b[0] = 0;
            return;
        }
        const uint8_t c = resp->b[0];
        if (c == 'C' || c == xc::NAK || c == xc::CAN)
            return;
    }
}

// Returns the date in the high 16 bits and the time in the low 16, in local time. 0 means no time
// stamp; it is also the result for years before 1980, which the DOS format cannot hold.
uint32_t unix_to_dos(long t)
{
    if (t <= 0)
        return 0;
    time_t tt = static_cast<time_t>(t);
    struct tm tmv;
    if (!localtime_r(&tt, &tmv) || tmv.tm_year < 80)
        return 0;
    const uint16_t date = dos_pack_date(tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
    const uint16_t time = dos_pack_time(tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return (static_cast<uint32_t>(date) << 16) | time;
}

long dos_to_unix(uint16_t date, uint16_t time)
{
    if (date == 0)
        return 0;
    struct tm tmv {};
    // For example, date 5821h gives 44 + 80 = 124 (2024), month 1 and day 1; time 63C5h gives
    // 12:30 and 5 * 2 = 10 seconds, since DOS keeps seconds in steps of two.
    tmv.tm_year = ((date >> 9) & 0x7F) + 80;
    tmv.tm_mon = ((date >> 5) & 0x0F) - 1;
    tmv.tm_mday = date & 0x1F;
    tmv.tm_hour = (time >> 11) & 0x1F;
    tmv.tm_min = (time >> 5) & 0x3F;
    tmv.tm_sec = (time & 0x1F) * 2;
    // Lets mktime work out whether daylight saving time applied on that date.
    tmv.tm_isdst = -1;
    const time_t t = mktime(&tmv);
    return t < 0 ? 0 : static_cast<long>(t);
}

}  // namespace

// --- Sender. ---

int modem7_send_name(const char *name)
{
    char form[12];
    modem7_form(name, form);
    com_put_byte(xc::ACK);
    // Both sides start the sum with SUB and compare only its low byte. With SUB at its ASCII value
    // 26, eleven 'A's give 26 + 11 * 65 = 741, sent as 229.
    unsigned sum = xc::SUB;
    for (int i = 0; i < 11; i++) {
        com_put_byte(static_cast<uint8_t>(form[i]));
        sum += static_cast<uint8_t>(form[i]);
        const uint8_t c = read_one(1000);
        if (c == xc::ACK)
            continue;
        com_put_byte('u');
        return c == xc::NAK ? -1 : 0;
    }
    com_put_byte(xc::SUB);
    XferBlock r;
    block_receive(&r, 1, 1000);
    if (com_online.load() && r.count && r.b[0] == static_cast<uint8_t>(sum)) {
        com_put_byte(xc::ACK);
        return 1;
    }
    com_put_byte('u');
    return 0;
}

// Returns 1 when block 0 was acknowledged, else 0. Its acceptance also fixes the check mode and
// the protocol tag for the data blocks that follow.
int send_file_header(const char *name)
{
    XferBlock *h = tx.ring[0];
    XferBlock *resp = &tx.ack;
    tx.cur_slot = 0;
    tx.next_slot = 1;
    memset(h, 0, sizeof *h);
    h->b[0] = xc::SOH;
    h->b[1] = 0;
    h->b[2] = 0xFF;
    // Three lead bytes and 128 of data; the check bytes are appended at this offset further down,
    // which raises the count.
    h->count = 131;
    uint16_t date = 0, time = 0;
    dos_get_ftime(tx.handle, &date, &time);
    if (xfer_opts.opt_ymodem_batch) {
        header_fill_ymodem(h->b + 3, name, tx.file_size, static_cast<uint32_t>(dos_to_unix(date, time)));
    } else {
        if (!xfer_opts.opt_ack_packets)
            h->b[0] = xc::SYN;
        header_fill_telink(h->b + 3, tx.file_size, time, date, name, false);
    }
    windowed_keep_request();
    wait_request(resp);
    xfer_opts.crc_init_value = 0;
    if (xfer_opts.opt_megalink && resp->count >= 3 && resp->b[1] == 0x01 && resp->b[2] == 0xFE) {
        xfer_opts.crc_init_value = 0xFFFF;
        // This byte lies inside the 128 that are checked, so it must be set before check_add runs.
        h->b[3 + 24] = 1;
    }
    if (resp->b[0] == xc::CAN)
        return 0;
    if (resp->b[0] == 'C')
        xfer_check_mode_line();
    // Block 0 goes out with its own check mode, which must stay in force through the
    // retransmissions. The mode for the data blocks waits in kept and is put back on leaving; an
    // ACK changes it to 1, or to 2 for MegaLink.
    int kept = xfer_opts.check_mode;
    xfer_opts.check_mode = (xfer_opts.opt_ack_packets || xfer_opts.opt_ymodem_batch) ? 1 : 0;
    CheckState c;
    check_reset(&c, xfer_opts.check_mode, 0);
    check_add(&c, h->b + 3, 128);
    h->count = static_cast<uint16_t>(h->count + check_put(&c, h->b + h->count));
    tx.slot_number[0] = 0;

    com_drain_and_flush();
    xfer_clock_start();
    block_send(0);
    if (!com_online.load()) {
        resp->b[0] = xc::CAN;
        xfer_opts.check_mode = static_cast<uint8_t>(kept);
        return 0;
    }
    com_drain_output();
    // A quick receiver may have answered while the output drained. An ACK at the head of the
    // receive ring is therefore kept; anything else there is dropped as left over from before the
    // block.
    if (com_rx_count() == 0 || rx_ring[com_shared.rx_out.load()] != xc::ACK)
        com_flush_input();
    block_receive(resp, tx.ack_len, 2000);
    if (!com_online.load()) {
        resp->b[0] = xc::CAN;
        resp->count = 1;
    }
    int accepted = 0;
    for (int tries = 0; tries < 10; tries++) {
        const uint8_t r = resp->count ? resp->b[0] : 0;
        if (r == xc::ACK) {
            xfer_opts.check_mode = 1;
            kept = 1;
            con_gotoxy(16, 10);
            if (xfer_opts.opt_sealink) {
                con_cprintf("  SEAlink: %s", name);
                strcpy(protocol_tag, "SEALNK");
            } else if (xfer_opts.opt_megalink) {
                con_cprintf("  MegaLink: %s", name);
                strcpy(protocol_tag, "MEGLNK");
                kept = 2;
                tx.window_size = 32000;
                com_watch_xoff_on();
            } else if (xfer_opts.opt_ymodem_batch) {
                con_cprintf("  Ymodem Batch: %s", name);
                strcpy(protocol_tag, "BYMODM");
                // The receiver asks once more after its ACK, this time for the data, and that
                // request is taken off the line here.
                wait_request(resp);
            } else if (xfer_opts.opt_1k) {
                con_cprintf("  1k Telink: %s", name);
                strcpy(protocol_tag, "1kTLNK");
            } else {
                con_cprintf("  Telink Mode: %s", name);
                strcpy(protocol_tag, "TELINK");
            }
            accepted = 1;
            break;
        }
        if (r == xc::CAN)
            break;
        // Silence costs two of the ten tries: a receiver that never answers is given up after five
        // rounds, one that answers wrongly after ten.
        if (resp->count == 0)
            tries++;
        tx.ack_slot = 0;
        retransmit_header(resp);
        if (!com_online.load())
            break;
    }
    xfer_opts.check_mode = static_cast<uint8_t>(kept);
    return accepted;
}

namespace {

// Block 0 again after a bad or missing answer, with the sender's error
// counting and the quiet wait of a retransmission.
void retransmit_header(XferBlock *resp)
{
    int &consecutive = xfer_retry_a;
    int &total = xfer_retry_b;
    total++;
    consecutive++;
    xfer_tx_counters();
    if (consecutive > 9 || total > error_limit_total) {
        char key[4] = {};
        // The key is not looked at: a No shows as com_online cleared. When the question is shown,
        // ask_continue also zeroes both counters, so after a Yes the counting starts afresh.
        ask_continue(key);
        if (!com_online.load()) {
            resp->b[0] = xc::CAN;
            resp->count = 1;
            return;
        }
    }
    line_quiet_wait(150);
    tx.outstanding = 0;
    block_send(0);
    com_drain_output();
    block_receive(resp, tx.ack_len, 2000);
    if (!com_online.load()) {
        resp->b[0] = xc::CAN;
        resp->count = 1;
    }
}

}  // namespace

void send_batch_end()
{
    XferBlock *resp = &tx.ack;
    if (xfer_opts.opt_ymodem_batch) {
        for (int i = 0; i < 3; i++) {
            const uint8_t c = read_one(3500);
            if (c == xc::CAN || c == 0)
                return;
            if (c != 'C' && c != xc::NAK)
                continue;
            // The rest of the array is zero, including the two check bytes. That is already
            // correct, because the CRC-16 of 128 zero bytes is 0 when it starts from 0.
            uint8_t null_block[133] = {xc::SOH, 0x00, 0xFF};
            for (int k = 0; k < 3; k++) {
                xfer_put_bytes(null_block, 133);
                // Only a NAK gets the block again, at most three sendings in all; an ACK, silence
                // or a lost call ends the batch.
                if (read_one(2000) != xc::NAK)
                    break;
            }
            return;
        }
        return;
    }
    wait_request(resp);
    if (resp->b[0] == xc::CAN)
        return;
    send_eot();
}

// --- Receiver. ---

namespace {

// Returns ACK with the name filled in, NAK when the exchange must start over, and CAN when the
// batch is over or has failed.
uint8_t modem7_receive(char *name, int size)
{
    char form[16] = {};
    int got = 0;
    unsigned sum = xc::SUB;
    com_drain_and_flush();
    com_put_byte(xc::NAK);
    int unanswered = 0;
    // A clean exchange takes 14 steps: the opening ACK, 11 characters, SUB and the closing ACK.
    // The other 7 leave room for silences before the first character, and the limit ends an
    // exchange that never closes.
    for (int step = 0; step < 21; step++) {
        XferBlock r;
        block_receive(&r, 1, 800);
        if (!com_online.load())
            return xc::CAN;
        if (r.count == 0) {
            // Silence in the middle of a name gives up; only before the first character is the NAK
            // repeated.
            if (got > 0)
                return xc::CAN;
            com_put_byte(xc::NAK);
            xfer_clock_start();
            if (++unanswered >= 10)
                return xc::CAN;
            continue;
        }
        const uint8_t b = r.b[0];
        switch (b) {
        case xc::SOH:
        case xc::STX:
        case xc::SYN:
        case xc::CAN:
            return xc::CAN;
        case xc::EOT:
            com_put_byte(xc::ACK);
            com_drain_output();
            return xc::CAN;
        case xc::ACK:
            if (got == 0)
                continue;   // the sender's opening
            // The sender's ACK confirms the checksum, but a name with fewer than 11 characters is
            // still refused.
            if (got < 11)
                return xc::NAK;
            modem7_to_name(form, name, size);
            return xc::ACK;
        case xc::NAK:
        case 'u':
            return xc::NAK;
        case xc::SUB:
            com_put_byte(static_cast<uint8_t>(sum));
            break;
        default:
            com_put_byte(xc::ACK);
            // Surplus characters are counted and summed but not stored, so form cannot overflow
            // and keeps its closing zero.
            if (got < 11)
                form[got] = static_cast<char>(b);
            got++;
            sum += b;
            break;
        }
    }
    return xc::CAN;
}

uint8_t ymodem_header_receive(char *name, int size, int tries)
{
    XferBlock *f = rx.buf;
    com_drain_and_flush();
    name[0] = 0;
    xfer_opts.check_mode = 1;
    uint8_t ch = 'C';
    for (int t = 0; t < tries; t++) {
        com_flush_input();
        com_put_byte(ch);
        xfer_clock_start();
        block_receive(f, 133, 800);
        if (!com_online.load())
            return xc::CAN;
        const uint8_t b = f->count ? f->b[0] : 0;
        if (b == xc::SOH || b == xc::STX) {
            const int n = f->count;
            // Block 0 carries number 0 and its complement FFh. The length test also keeps n - 5
            // below from going negative.
            if (n < 5 || f->b[1] != 0 || f->b[2] != 0xFF) {
                // The five bytes outside the data are three in front and two of CRC, so only 133
                // (128 of data) and 1029 (1024 of data) are valid lengths.
                xfer_rx_error("Block Sequence Error");
            } else if (crc16_xmodem(f->b + 3, n - 5) != check_received(f->b, n, 1) ||
                       (n != 133 && n != 1029)) {
                xfer_rx_error("Checksum/CRC Error");
            } else {
                com_put_byte(xc::ACK);
                char raw[128];
                long file_size = -1;
                if (!header_parse_ymodem(f->b + 3, raw, sizeof raw, &file_size))
                    return xc::CAN;   // the null block 0: the batch is over
                // The announced size cuts the file's padding; its time stamp
                // (octal seconds after the size) dates the file.
                rx_pending_size = file_size;
                const char *p = reinterpret_cast<const char *>(f->b + 3);
                const char *sz = p + strlen(raw) + 1;
                long mtime = 0;
                const char *sp = sz < p + 127 ? strchr(sz, ' ') : nullptr;
                // For example, "1000 10000000000" gives octal 10000000000 = 1073741824, a day in
                // January 2004. Without a valid number mtime stays 0 and so does the time stamp.
                if (file_size >= 0 && sp && sp < p + 127)
                    mtime = strtol(sp + 1, nullptr, 8);
                rx_pending_time = unix_to_dos(mtime);
                if (!xfer_safe_name(raw, name, size))
                    name[0] = 0;
                return xc::ACK;
            }
        } else if (b != 0 && b != xc::EOT && b != xc::CAN) {
            xfer_rx_error("Start of Header Error");
        }
        // 'C' is repeated while the line is silent; once something has arrived, NAK asks for it
        // again.
        if (f->count > 0)
            ch = xc::NAK;
        if (b == xc::ETX || b == xc::EOT || b == xc::CAN)
            break;
    }
    return xc::CAN;
}

}  // namespace

uint8_t receive_next_header(char *name, int size, int tries)
{
    for (;;) {
        xfer_clock_start();
        uint8_t r;
        char raw[64] = "";
        if (xfer_opts.opt_ack_packets) {
            return windowed_header_receive(name, size, tries);
        } else if (xfer_opts.opt_ymodem_batch) {
            r = ymodem_header_receive(name, size, tries);
            if (r == xc::ACK && !name[0])
                return xc::ACK;   // refused when the file is created
            return r;
        } else {
            r = modem7_receive(raw, sizeof raw);
        }
        // Only the Modem7 exchange gets here with NAK; the name is then asked for from the
        // beginning.
        if (r == xc::NAK)
            continue;
        if (r == xc::ACK && !xfer_safe_name(raw, name, size))
            name[0] = 0;
        return r;
    }
}
