// The two conversations every built-in protocol follows: the sender's
// (start character, blocks, acknowledgements, retransmission, EOT) and the
// receiver's (offers, frames, validation, the final ACK). The batch headers
// (batch.cpp) and the windowed protocols change them at the marked places.
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "modem/calllog.h"
#include "platform/conio.h"
#include "platform/dosfs.h"
#include "platform/heap.h"
#include "screen/keyboard.h"
#include "screen/status.h"
#include "screen/terminal.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "transfer/xfer_engine.h"

// Sends the files selected in a list and stores files coming in, with one body of code for several
// protocols that differ by the flags in xfer_opts. send_files walks the list and lets
// send_one_file run a file by answering each reply through sender_step, which sends the next block
// or calls retransmit. receive_files takes names from batch headers and lets receive_one_file make
// the offers, pass each frame to block_validate and finish the file. The sender keeps its state in
// tx, the receiver in rx, and both share the error counters and protocol_tag. com_online doubles
// as the cancel flag: once it is cleared, the loops here end.
TransmitNode *transmit_list = nullptr;
char send_directory[61];
char tx_file_name[256];
char rx_file_path[128];
int rx_header_tries = 8;
// -1 means that no size was announced. receive_one_file takes the pair over once and sets it back,
// so that the next file does not inherit it.
long rx_pending_size = -1;
uint32_t rx_pending_time = 0;

namespace {

// Reset by a good answer or block, while total_errors runs on for the whole file. A line that
// fails now and then is therefore stopped by the total, a dead one by the consecutive count.
int &consecutive_errors = xfer_retry_a;
int &total_errors = xfer_retry_b;
// A value of cancel_count that CANs cannot reach, since the sender's loop stops at 2. It ends that
// loop too, but as a success.
constexpr int CANCEL_FINISHED = 1000;
// Counts CANs that come without another answer between them. Values from 2 up end the sender's
// loop.
int cancel_count = 0;

bool dm_slow() { return settings.DM[0] == 'S'; }

void log_failure(const char *direction, const char *name)
{
    char text[300];
    snprintf(text, sizeof text, "%s %s: %s FAILED", protocol_tag, direction, name);
    log_write(text);
}

// A file this end will not take (kept, or not creatable): the sender is
// told at once, or it would wait for a start, or for the answer to its
// batch header, until its own timeouts give up, a minute or more during
// which the board does not answer.
void refuse_file(const char *name, int *status)
{
    send_cancel_sequence();
    if (xfer_opts.opt_ymodem_batch)
        strcpy(protocol_tag, "BYMODM");   // otherwise known from the first block
    log_failure("RX", name);
    *status = 1;
}

// Must run while cur_slot still names the block just sent. The division drops the frame's header
// and check bytes: a frame of 133 bytes counts 133 / 128 = 1, one of 1029 counts 8, so
// block_counter is in units of 128 bytes whatever the block size.
void after_block_sent()
{
    xfer_tx_counters();
    tx.sequence++;
    tx.next_slot = tx.sequence & tx.mask;
    tx.block_counter += tx.ring[tx.cur_slot]->count / 128;
}

// Pre-build the next block, or mark the last one; then the acknowledgement.
void after_send_wait(XferBlock *resp)
{
    // Without a window the next block is built here, while the receiver is still busy with the
    // last one. Windowed modes build theirs in sender_step, just before sending. The two places
    // must stay complementary, or a block is built twice or not at all.
    if (tx.block_counter < tx.total_blocks) {
        if (!xfer_opts.opt_windowed)
            block_build(tx.next_slot);
    } else {
        tx.window_size = 1;
        if (xfer_opts.opt_megalink)
            tx.last_block_sent = true;
    }
    // A nonzero first byte marks an answer that has already come in. It is cleared when taken, or
    // it would acknowledge the following block as well.
    if (tx.saved_ack.b[0]) {
        *resp = tx.saved_ack;
        tx.saved_ack.b[0] = 0;
    } else {
        ack_wait(resp);
    }
}

// Resends from the slot in ack_slot up to next_slot, the first one not yet sent, and leaves the
// last answer in resp for the next sender_step. A NAK during a windowed resend starts another
// round here; without a window it goes back to sender_step, which calls this again.
void retransmit(XferBlock *resp)
{
    const int saved_window = tx.window_size;
    const bool saved_last = tx.last_block_sent;
    // After its last block MEGAlink waits with a window of 1 for the status
    // answer; the blocks it resends stream as before (its receiver is silent).
    const int stream_window = xfer_opts.opt_megalink && saved_last ? 32000 : saved_window;
    tx.last_block_sent = false;
    for (;;) {
        total_errors++;
        if (!xfer_opts.opt_megalink)
            consecutive_errors++;
        xfer_tx_counters();
        // The tenth error in a row, or one more than error_limit_total, puts the question to the
        // user. The key stays in resp just when com_online is down afterwards; otherwise the ACK
        // set below replaces it.
        if (consecutive_errors > 9 || total_errors > error_limit_total) {
            alarm_until_key(0);
            char key[4] = {};
            ask_continue(key);
            resp->b[0] = static_cast<uint8_t>(key[0]);
        } else {
            com_check_carrier_loss();
        }
        if (!com_online.load())
            break;
        tx.outstanding = 0;
        int slot = tx.ack_slot;
        line_quiet_wait(150);
        // The first resent block goes out with a window of 1; from the second on stream_window
        // applies.
        tx.window_size = 1;
        resp->b[0] = xc::ACK;
        // Nothing lies between the two slots, so there is nothing to resend, and the ACK just set
        // makes sender_step go on. A windowed mode without ack packets is left out: in its ring of
        // four, equal slots can also mean four blocks outstanding, and the loop below then sends
        // all four.
        if ((xfer_opts.opt_ack_packets || !xfer_opts.opt_windowed) && slot == tx.next_slot)
            break;
        // The test comes after the send, so equal slots at the start go once round the ring. The
        // mask wraps the slot: after 31 with a mask of 31 comes 0. The first answer other than ACK
        // stops the resend.
        do {
            block_send(slot);
            xfer_tx_counters();
            ack_wait(resp);
            tx.window_size = stream_window;
            slot = (slot + 1) & tx.mask;
        } while (com_online.load() && slot != tx.next_slot && resp->b[0] == xc::ACK);
        if (resp->b[0] == xc::NAK && xfer_opts.opt_windowed)
            continue;
        break;
    }
    tx.window_size = saved_window;
    // After the last block MEGAlink asks for the status again: the resent
    // blocks are not known to have arrived until the receiver says so.
    if (com_online.load() && resp->b[0] == xc::ACK &&
        (tx.outstanding >= tx.window_size || (xfer_opts.opt_megalink && saved_last))) {
        tx.last_block_sent = saved_last;
        if (tx.last_block_sent)
            ack_wait(resp);
    }
}

// Handles one answer and, unless the file is finished or canceled, returns with the next one in
// resp. An answer that is neither ACK nor CAN, such as a NAK or an empty one, leads to a resend.
void sender_step(XferBlock *resp)
{
    const uint8_t c = resp->b[0];
    if (c == xc::ACK) {
        consecutive_errors = 0;
        // This ACK was for the last block. resp keeps it, and send_one_file needs both the ACK and
        // CANCEL_FINISHED to call the file sent.
        if (tx.block_counter >= tx.total_blocks) {
            cancel_count = CANCEL_FINISHED;
            return;
        }
        cancel_count = 0;
        tx.cur_slot = tx.next_slot;
        if (xfer_opts.opt_windowed)
            block_build(tx.cur_slot);
        block_send(tx.cur_slot);
        after_block_sent();
        // Has to come before after_send_wait, which may build the next block: the sixth error then
        // already shortens that block, not the one after it.
        if (xfer_opts.opt_1k && total_errors > 5)
            xfer_opts.opt_1k = 0;   // a noisy line: 128-byte blocks from here on
        after_send_wait(resp);
    } else if (c == xc::CAN) {
        // One CAN may be line noise, so a second is awaited before giving up. In windowed modes an
        // answer can hold several bytes, and CAN CAN in one answer counts as two at once.
        cancel_count++;
        if (xfer_opts.opt_windowed && resp->count > 1 && resp->b[1] == xc::CAN)
            cancel_count++;
        if (cancel_count < 2)
            ack_wait(resp);
    } else {
        cancel_count = 0;
        retransmit(resp);
    }
}

}  // namespace

// --- Sender. ---

int wait_for_receiver()
{
    // Returns 1 just when a Modem7 name was sent. A 0 is a good start for a single file if
    // com_online is still set, but a failure for a batch; send_files tests for this. The character
    // received is passed on through start_char_seen and check_mode.
    xfer_opts.opt_windowed = xfer_opts.opt_ack_packets;
    XferBlock *r = &tx.ack;
    // An attempt is used up by an unknown character or an undecided Modem7 name. A declined 'W' is
    // not counted.
    for (int attempt = 0; attempt < 3;) {
        com_flush_input();
        print_text_at(2, 2, "Wait for receiver to begin.");
        block_receive(r, 1, 4000);
        uint8_t c = r->count ? r->b[0] : 0;
        if (!com_online.load())
            c = xc::CAN;
        switch (c) {
        // Silence ends the wait as well. A single file is then sent with check_mode as send_files
        // left it, 0, just as after a NAK.
        case 0:
            xfer_opts.start_char_seen = 1;
            return 0;
        case xc::ETX:
        case xc::CAN:
            // The cancel is handed on by clearing com_online, which the caller tests to tell it
            // from a start.
            com_online.store(0);
            return 0;
        case xc::NAK:
            // In a batch a NAK asks for the file's name before any block, so the name goes out
            // first and decides the result.
            if (!xfer_opts.opt_batch) {
                xfer_opts.start_char_seen = 1;
                return 0;
            }
            switch (modem7_send_name(tx_file_name)) {
            case 1: return 1;
            case -1: return 0;
            default: attempt++; continue;
            }
        case 'C':
            xfer_opts.start_char_seen = 1;
            xfer_opts.check_mode = 1;
            return 0;
        case 'W':
            if (wxmodem_accept_offer())
                return 0;
            continue;
        default:
            attempt++;
            continue;
        }
    }
    return 0;
}

// Sends EOT up to three times until the receiver answers. An ACK may stand in the second byte,
// behind a leftover one, and an EOT that comes back is accepted too. No result is returned: the
// file is already reported as sent, even if no answer comes.
void send_eot()
{
    XferBlock rec;
    for (int i = 0; i < 3; i++) {
        com_flush_input();
        com_put_byte(xc::EOT);
        block_receive(&rec, tx.ack_len, 2000);
        if (!com_online.load())
            return;
        if (rec.count && (rec.b[0] == xc::ACK || (rec.count > 1 && rec.b[1] == xc::ACK)))
            return;
        if (rec.count && rec.b[0] == xc::EOT)
            return;
    }
}

void send_one_file()
{
    XferBlock *resp = &tx.ack;
    tx.last_block_sent = false;
    strcpy(protocol_tag, "XMODEM");
    error_limit_total = 40;
    // An answer left from the file before would otherwise be taken for this file's first block.
    tx.saved_ack.b[0] = 0;
    consecutive_errors = total_errors = 0;
    tx.last_released = 0;
    cancel_count = 0;
    cursor_hide();

    // Seeking to the end yields the size, and the second seek rewinds for the reads. A failed seek
    // gives a negative value, and the file is then treated as empty.
    const long size = dos_seek(tx.handle, 0, 2);
    dos_seek(tx.handle, 0, 0);
    tx.file_size = size < 0 ? 0 : size;
    long blocks;
    char estimate[24];
    transfer_time_estimate(tx.file_size, &blocks, estimate);
    tx.total_blocks = blocks;
    print_at(2, 12, "%ld Blocks.  %s Transfer Time.", blocks, estimate);

    tx.block_counter = 0;
    disk_buffer_reset();
    tx.sequence = 1;
    xfer_tx_box();
    windowed_keep_request();
    tx.cur_slot = tx.next_slot = 0;
    tx.outstanding = 0;
    tx.ack_len = 1;
    tx.window_size = 1;
    // The ring has mask + 1 slots, 4 here and 32 with ack packets, so mask must be a power of two
    // less one. The window must stay below what the ring holds, or unacknowledged blocks would be
    // overwritten before a resend.
    tx.mask = 3;
    if (xfer_opts.opt_ack_packets) {
        // These answers have three bytes: the code, the block number and its complement.
        tx.ack_len = 3;
        tx.window_size = 6;
        tx.mask = 31;
    }
    xfer_clock_start();
    resp->b[0] = 0;
    resp->count = 0;

    if (xfer_opts.opt_batch)
        send_file_header(tx_file_name);

    if (xfer_opts.opt_1k && !xfer_opts.opt_batch) {
        resp->b[0] = 'C';
        xfer_check_mode_line();
        strcpy(protocol_tag, "YMODEM");
        con_cputs("  Ymodem Protocol.");
    } else if (!xfer_opts.opt_1k && xfer_opts.start_char_seen) {
        if (xfer_opts.check_mode != 0 && !xfer_opts.opt_ack_packets) {
            resp->b[0] = 'C';
            xfer_check_mode_line();
            wxmodem_sender_setup();
        } else if (xfer_opts.check_mode == 0) {
            resp->b[0] = xc::NAK;
        }
    }

    // A block's slot follows from its number: block 1 lies in slot 1, and with a mask of 3 block 4
    // lies in slot 0. The mask must be final before this line.
    tx.cur_slot = tx.sequence & tx.mask;
    xfer_force_fast(true);
    block_build(tx.cur_slot);
    xfer_force_fast(false);
    tx.outstanding = 0;

    if (resp->b[0] != xc::CAN && com_online.load() && xfer_opts.opt_batch && tx.file_size == 0) {
        // An empty file of a batch: its header said so, no block follows.
        cancel_count = CANCEL_FINISHED;
        resp->b[0] = xc::ACK;
    } else if (resp->b[0] != xc::CAN && com_online.load()) {
        com_drain_and_flush();
        block_send(tx.cur_slot);
        // Before after_send_wait, which builds into next_slot and compares block_counter with the
        // total; both are brought up to date here.
        after_block_sent();
        after_send_wait(resp);
        while (cancel_count < 2 && com_online.load())
            sender_step(resp);
    }

    // The receiver has given up, so output still queued is dropped before the drain below.
    if (resp->b[0] == xc::CAN)
        com_discard_output();
    xfer_tx_counters();
    com_drain_and_flush();
    if (!com_online.load()) {
        send_cancel_sequence();
        resp->b[0] = xc::CAN;
    }
    con_cputs("\n\n");
    // Two CANs leave cancel_count at 2, far below CANCEL_FINISHED, and a lost carrier was turned
    // into a CAN above. Both end here.
    if (resp->b[0] == xc::CAN || cancel_count < CANCEL_FINISHED) {
        transfer_result = 1;
        con_cputs(" File transfer canceled!\n");
        xfer_clear_rows(10, 10);
        log_failure("TX", tx_file_name);
    } else {
        transfer_result = 0;
        con_cputs(" File transmission complete.\n");
        // Stopped before send_eot, whose repeated waits would count as transfer time.
        xfer_clock_stop();   // the rating's duration
        char text[300];
        snprintf(text, sizeof text, "%s TX: %s", protocol_tag, tx_file_name);
        transfer_report(tx.handle, text);
        send_eot();
    }
    xfer_error_line("");
    xfer_clear_rows(11, 12);
    cursor_show();
    com_watch_xoff_off();
}

// Leaves its outcome in transfer_result: 0 for sent, 1 for canceled, 3 for a file that could not
// be opened. The first failure ends the whole batch. The loop is left by break and not by return,
// so that the ring is freed and the port ended on every path.
void send_files()
{
    xfer_draw_hint(true);
    tx_ring_alloc();
    xfer_port_begin(false);
    windowed_keep_request();
    bool all_sent = true;
    for (TransmitNode *node = transmit_list; node; node = node->next) {
        if (!node->selected)
            continue;
        copy_bounded(tx_file_name, node->name, sizeof tx_file_name);
        char path[320];
        snprintf(path, sizeof path, "%s%s", send_directory, node->name);
        transfer_result = 0;
        tx.handle = dos_open(path, DOS_READ | DOS_DENY_NONE);
        if (tx.handle < 0) {
            transfer_result = 3;
            char upper[320];
            copy_bounded(upper, node->name, sizeof upper);
            error_access(upper);
            all_sent = false;
            break;
        }
        tx.packet_shown = 0;
        // wait_for_receiver raises this to 1 for a 'C' but does not lower it for a NAK, so a value
        // left from the file before would choose the wrong check.
        xfer_opts.check_mode = 0;
        // These protocols do not wait for a start character here; their exchange begins with the
        // file header in send_one_file.
        if (xfer_opts.opt_ack_packets || xfer_opts.opt_ymodem_batch) {
            xfer_opts.check_mode = 1;
        } else if (!wait_for_receiver() && (xfer_opts.opt_batch || !com_online.load())) {
            // The receiver keeps asking for a start until told (a canceled
            // question, a failed Modem7 name), so it is told.
            send_cancel_sequence();
            con_cputs("\n Transfer startup canceled!\n");
            dos_close(tx.handle);
            transfer_result = 1;
            log_failure("TX", tx_file_name);
            all_sent = false;
            break;
        }
        send_one_file();
        dos_close(tx.handle);
        if (transfer_result == 1) {
            all_sent = false;
            break;
        }
        // Without a batch just the first selected file is sent.
        if (!xfer_opts.opt_batch)
            break;
    }
    // The end of the batch is announced after complete success alone; after a failure the receiver
    // must not take the batch for finished.
    if (all_sent && xfer_opts.opt_batch && com_online.load())
        send_batch_end();
    tx_ring_free();
    xfer_port_end();
}

// --- Receiver. ---

uint8_t receiver_start()
{
    XferBlock *f = rx.buf;
    // 3 bytes of header, 128 of data and 2 of CRC. With a one-byte checksum it is 132, so soh_len
    // must change together with check_mode.
    rx.soh_len = 133;
    uint8_t offered = 'C';
    xfer_opts.check_mode = xfer_opts.opt_megalink ? 2 : 1;
    int before_fallback = 2;
    if (xfer_opts.opt_ack_packets)
        offered = xc::NAK;
    else if (xfer_opts.opt_windowed)
        offered = 'W';
    // A checksum wanted from the start replaces the other offers, but not for batches or 1k
    // blocks.
    if (xfer_checksum_rx && !xfer_opts.opt_batch && !xfer_opts.opt_1k) {
        offered = xc::NAK;
        xfer_opts.check_mode = 0;
        rx.soh_len = 132;
    }
    // Makes at most six offers and steps down after the third and the fifth. Starting with 'W'
    // they are W W W C C NAK, starting with 'C' they are C C C NAK NAK NAK. Leaving 'W' also
    // clears opt_windowed, unless ack packets are in use.
    for (int attempt = 0;; attempt++) {
        if (attempt > before_fallback) {
            if (offered == 'C') {
                offered = xc::NAK;
                xfer_opts.check_mode = 0;
                rx.soh_len = 132;
            } else if (offered == 'W') {
                offered = 'C';
            }
            xfer_opts.opt_windowed = xfer_opts.opt_ack_packets;
            before_fallback += 2;
        }
        if (!xfer_opts.opt_ack_packets) {
            if (attempt == 0)
                sleep_seconds(1);
            com_flush_input();
            // Input was flushed just before, so that old bytes are not read as the answer to this
            // offer.
            com_put_byte(offered);
        } else if (attempt > 0) {
            // A NAK for block 1, with 0xFE = 255 - 1 as complement. The first round sends nothing,
            // as receive_one_file has already sent an ACK for block 0.
            com_put_byte(offered);
            com_put_byte(0x01);
            com_put_byte(0xFE);
        }
        // Restarted with each offer, so the wait for a slow sender is not counted.
        if (!xfer_opts.opt_batch)
            xfer_clock_start();
        block_receive(f, rx.soh_len, 800);
        if (!com_online.load()) {
            // A lost carrier is made to look like a CAN, so the caller needs one cancel path.
            f->b[0] = xc::CAN;
            f->count = 1;
        }
        const uint8_t b = f->count ? f->b[0] : 0;
        if (b == xc::SOH || b == xc::STX || b == xc::ETX || b == xc::SYN || b == xc::CAN || b == xc::H512)
            break;
        if (b == xc::EOT && rx.size_known && rx.remaining == 0)
            break;   // a header announced an empty file: nothing else comes
        if (attempt + 1 >= 6)
            break;
    }
    // After six failed offers this may be 0 or a stray byte. receive_one_file goes on all the
    // same: block_validate rejects the frame and its answer asks again.
    return f->count ? f->b[0] : 0;
}

// Checks one frame, stores it if it is the next one, and sets the answer: ACK, the result of
// rx_error_step, or 0 for silence. The answer is also sent from here unless dm_slow() holds; then
// receive_one_file sends it after a pause. The checks run from complement to check value to block
// number, so a number is trusted once the frame has proved intact.
void block_validate(XferBlock *f, uint8_t *answer)
{
    *answer = xc::ACK;
    // Kept as a full count, while the frame carries its low byte: after block 255 this is 256, and
    // the frame must say 0.
    const int expected = rx.last_good + 1;
    rx.expected_block = expected;
    const uint8_t received = f->b[1];
    rx.received_block = received;
    const bool slow = dm_slow();
    const char *err = nullptr;
    const uint8_t header = f->b[0];
    const int n = f->count;

    auto check_ok = [&](int mode) {
        const int k = check_size(mode);
        // Keeps the data length below from going negative for a short frame. With 133 bytes and a
        // two-byte check it is 133 - 3 - 2 = 128.
        if (n < 3 + k)
            return false;
        CheckState c;
        check_reset(&c, mode, mode == 2 ? xfer_opts.crc_init_value : 0);
        check_add(&c, f->b + 3, n - 3 - k);
        return check_value(&c) == check_received(f->b, n, mode);
    };

    // Number and complement add up to 255: block 5 comes with 250. The length is tested first
    // because a shorter frame has no third byte.
    if (n < 3 || f->b[2] != static_cast<uint8_t>(255 - received)) {
        err = "Complement Error";
    } else if (header == xc::SYN) {
        // A Telink header is block 0 and is valid just before the first data block. Its length
        // tells the check: 132 bytes carry a checksum, 133 the check in check_mode.
        if (!(rx.last_good == 0 && received == 0)) {
            err = "Block Sequence Error";
        } else if (n != 132 && n != 133) {
            err = "Block Length Error";
        } else if (!check_ok(n == 132 ? 0 : xfer_opts.check_mode)) {
            err = "Checksum/CRC Error";
        } else {
            if (!slow)
                response_send(xc::ACK, 0);
            consecutive_errors = 0;
            long size;
            uint16_t time, date;
            header_parse_telink(f->b + 3, &size, &time, &date);
            rx.remaining = size;
            rx.size_known = true;
            // The date goes into the high 16 bits, the time into the low ones.
            rx.file_time = (static_cast<uint32_t>(date) << 16) | time;
            if (size < 4096000) {
                long blocks;
                char estimate[24];
                transfer_time_estimate(size, &blocks, estimate);
                print_at(2, 12, "%ld Blocks.  %s Transfer Time.", blocks, estimate);
            }
            return;
        }
    } else {
        // Long blocks fix their own check, two bytes after STX and four after H512; a 128-byte
        // block uses the one agreed on.
        const int mode = header == xc::STX ? 1 : header == xc::H512 ? 2 : xfer_opts.check_mode;
        if (!check_ok(mode)) {
            err = "Checksum/CRC Error";
        } else if (received == (rx.last_good & 255)) {
            // The sender repeated a block already stored, as it does when the ACK was lost. It is
            // acknowledged again but not stored, or the file would hold it twice. Windowed modes
            // stay silent.
            if (xfer_opts.opt_windowed) {
                *answer = 0;
                return;
            }
            xfer_rx_error("Duplicate Block Received");
            if (!slow)
                response_send(xc::ACK, rx.last_good);
            return;
        } else if (received != (expected & 255)) {
            if (!rx.nak_pending) {
                err = "Block Sequence Error";
            } else {
                // After a NAK the rest of the sender's window still arrives. Up to nine such
                // blocks are ignored; the tenth, or one that is not ahead, is reported as an
                // error.
                rx.out_of_order++;
                const int e = expected & 255;
                // The second half handles the wrap: with 250 expected, a received 3 is smaller but
                // really ahead.
                const bool ahead = received > e || (e > 245 && received < 10);
                if (ahead && rx.out_of_order < 10) {
                    *answer = 0;
                    return;
                }
                rx.nak_pending = false;
                err = "Block Sequence Error";
            }
        } else {
            // Number of 128-byte pieces in the frame; -1 marks a wrong length, 0 an unknown header
            // byte. 1029 is 3 + 1024 + 2, giving 8, and 519 is 3 + 512 + 4, giving 4.
            int chunks = 0;
            if (header == xc::SOH)
                chunks = n == rx.soh_len ? 1 : -1;
            else if (header == xc::STX)
                chunks = n == 1029 ? 8 : -1;
            else if (header == xc::H512)
                chunks = n == 519 ? 4 : -1;
            if (chunks < 0) {
                err = "Block Length Error";
            } else if (chunks == 0) {
                err = "Start of Header Error";
            } else {
                // Acknowledged before the disk write: the sender's next
                // block is on its way while this one is stored.
                if (!slow)
                    response_send(xc::ACK, expected);
                consecutive_errors = 0;
                rx_store_chunks(chunks, f->b + 3);
                if (header != xc::STX)
                    xfer_opts.rx_recovering = 0;
                return;
            }
        }
    }
    xfer_rx_error(err);
    *answer = rx_error_step();
    if (!slow)
        response_send(*answer, expected);
}

// Returns 1 for a complete file and 0 otherwise, with *status as the reverse. Local refusals come
// before the first offer, and each tells the sender.
int receive_one_file(const char *name, int *status, const char *dir)
{
    // SEAlink and MEGAlink are known from the options: an empty file of
    // their batch, which has no first block to tell, is logged as theirs.
    strcpy(protocol_tag, !xfer_opts.opt_ack_packets ? "XMODEM" : xfer_opts.opt_megalink ? "MEGLNK" : "SEALNK");
    rx.since_ack = 0;
    rx.out_of_order = 0;
    rx.nak_pending = false;
    error_limit_total = 40;
    if (!name[0]) {
        // A remote's name that could not be made a plain file name.
        error_cannot_do("create file");
        kbd_pause(3000);
        send_cancel_sequence();   // the sender would wait out its timeouts
        *status = 1;
        return 0;
    }
    char path[128];
    snprintf(path, sizeof path, "%s%s", dir, name);
    if (!xfer_opts.opt_ack_packets)
        com_drain_and_flush();

    if (file_exists(path)) {
        win_open(15, 8, 65, 14, "File EXISTS!");
        con_cprintf("\n    '%s' already exists.   PRESS KEY! ", path);
        alarm_repeat(0);
        con_cputs("\n\n    Continue?  y/n  ");
        const int key = wait_yes_no();
        win_close();
        if (key != 'Y') {
            refuse_file(name, status);
            return 0;
        }
    }
    const int h = file_create_retry(path);
    if (h < 0) {
        error_cannot_do("create file");
        wait_any_key();
        refuse_file(name, status);
        return 0;
    }
    rx.handle = h;
    copy_bounded(rx_file_path, path, sizeof rx_file_path);

    cursor_hide();
    rx.block_counter = 0;
    // Makes block 1 the first one expected.
    rx.last_good = 0;
    rx.received_block = 0;
    consecutive_errors = total_errors = 0;
    rx.chunk_index = 0;
    xfer_rx_box();
    rx.size_known = false;
    rx.remaining = RX_SIZE_UNKNOWN;
    rx.file_time = 0;
    // Acknowledges block 0, and not before the file has been created: the sender may start on it.
    if (xfer_opts.opt_ack_packets) {
        const uint8_t ack[3] = {xc::ACK, 0x00, 0xFF};
        xfer_put_bytes(ack, 3);
    }
    if (rx_pending_size >= 0) {
        // The size and time a Ymodem block 0 announced.
        rx.remaining = rx_pending_size;
        rx.size_known = true;
        rx.file_time = rx_pending_time;
        rx_pending_size = -1;
        rx_pending_time = 0;
    }

    const uint8_t first = receiver_start();
    XferBlock *f = rx.buf;
    // A 128-byte block with a checksum is plain XMODEM and keeps the tag set at the top.
    if (rx.soh_len == 133 || first != xc::SOH) {
        switch (first) {
        case xc::SOH:
            xfer_check_mode_line();
            if (xfer_opts.opt_ack_packets) {
                strcpy(protocol_tag, "SEALNK");
                con_cprintf("  SEAlink: %s", name);
            } else if (xfer_opts.opt_windowed) {
                strcpy(protocol_tag, "WXMODM");
                con_cputs("  WXmodem Protocol.");
            } else if (xfer_opts.opt_batch) {
                strcpy(protocol_tag, "MODEM7");
                con_cprintf("  Modem7 Mode: %s", name);
            }
            break;
        case xc::STX:
            xfer_check_mode_line();
            if (xfer_opts.opt_batch) {
                strcpy(protocol_tag, "BYMODM");
                con_cprintf("  Ymodem Batch: %s", name);
            } else {
                strcpy(protocol_tag, "YMODEM");
                con_cputs("  Ymodem Protocol.");
            }
            break;
        case xc::SYN:
            xfer_check_mode_line();
            if (xfer_opts.opt_1k) {
                strcpy(protocol_tag, "1kTLNK");
                con_cprintf("  1k Telink Mode: %s", name);
            } else {
                strcpy(protocol_tag, "TELINK");
                con_cprintf("  Telink Mode: %s", name);
            }
            break;
        case xc::H512:
            xfer_check_mode_line();
            con_cprintf("  MegaLink: %s", name);
            strcpy(protocol_tag, "MEGLNK");
            xfer_opts.check_mode = 2;
            break;
        case xc::CAN:
        case xc::ETX:
            // Ends the loop below before any frame is checked, and the lost-carrier path then
            // reports the cancel.
            com_online.store(0);
            break;
        default:
            break;
        }
    }
    // Overrides the choice above, because a Ymodem batch may start with a 128-byte block and would
    // be tagged as Modem7.
    if (xfer_opts.opt_ymodem_batch)
        strcpy(protocol_tag, "BYMODM");

    for (;;) {
        // While a windowed receiver recovers, the line still carries the
        // rest of the rejected window: a piece of it that happens to begin
        // with EOT is not the sender's end of file.
        const bool eot = f->b[0] == xc::EOT && !(xfer_opts.opt_windowed && xfer_opts.rx_recovering);
        // CAN and EOT count in short frames alone. A damaged data block that happens to start with
        // one of them is longer than 90 bytes and goes to block_validate.
        if ((f->count <= 90 && f->count > 0 && (f->b[0] == xc::CAN || eot)) || !com_online.load())
            break;
        uint8_t answer;
        block_validate(f, &answer);
        if (dm_slow() && com_online.load()) {
            sleep_seconds(1);
            if (answer)
                response_send(answer, rx.expected_block);
        }
        // Stays here until there is a frame to check. Timeouts are answered from here, since no
        // frame reaches block_validate.
        for (;;) {
            xfer_rx_counters();
            block_receive(f, rx.soh_len, 1000);
            if (f->count == 0) {
                if (!com_online.load())
                    break;
                xfer_rx_error("Timeout error");
                rx.expected_block = rx.last_good + 1;
                response_send(rx_error_step(), rx.expected_block);
                continue;
            }
            if (f->b[0] == xc::STATUS_REQ && xfer_opts.opt_megalink) {
                xfer_error_line("Status request received");
                rx.since_ack = 32000;
                response_send(xc::ACK, rx.last_good);
                continue;
            }
            break;
        }
    }

    xfer_opts.rx_recovering = 0;
    xfer_rx_counters();
    com_drain_and_flush();
    *status = 0;
    if (!com_online.load()) {
        send_cancel_sequence();
        f->b[0] = xc::CAN;
        f->count = 1;
        *status = 1;
    }
    // Pieces still in memory are written even after a cancel. A known size cuts off the padding:
    // with 300 bytes remaining and 3 pieces, 300 of the 384 bytes are written. Without a size the
    // padding stays in the file.
    if (rx.chunk_index > 0) {
        long n = rx.chunk_index * 128L;
        if (rx.size_known && rx.remaining < n)
            n = rx.remaining;
        if (rx.size_known)
            rx.remaining -= n;
        rx_flush_disk(static_cast<int>(n));
    }
    con_cputs("\n\n");
    // A file whose announced size did not all arrive is not complete,
    // whatever the sender's EOT says.
    const bool short_file = rx.size_known && rx.remaining > 0;
    if (*status == 1 || (f->count < 90 && f->b[0] == xc::CAN) || short_file) {
        *status = 1;
        // This sender believes the file is done, so it has to be told. After a CAN it already
        // knows, or the lost-carrier path has sent the sequence.
        if (short_file && f->b[0] != xc::CAN)
            send_cancel_sequence();
        con_cputs(" File transfer canceled!\n");
        xfer_clear_rows(10, 10);
        log_failure("RX", name);
    } else {
        rx.since_ack = 32000;
        // The answer to the EOT, sent after the last pieces were written. MEGAlink gets three bare
        // ACK bytes instead of a numbered one.
        if (xfer_opts.opt_megalink)
            term_reply("\x06\x06\x06");
        else
            response_send(xc::ACK, rx.last_good);
        com_drain_output();
        con_cputs(" File transfer complete.\n");
        xfer_clock_stop();   // the rating's duration
        char text[300];
        snprintf(text, sizeof text, "%s RX: %s", protocol_tag, name);
        transfer_report(rx.handle, text);
        *status = 0;
    }
    file_close_report(rx.handle, rx_file_path);
    xfer_error_line("");
    xfer_clear_rows(11, 12);
    cursor_show();
    return *status == 0;
}

// Owns the single frame buffer that rx.buf points to while files are received, and frees it at the
// end. In a batch the name supplies just a directory, and the file names come from the sender's
// headers.
void receive_files(const char *name)
{
    XferBlock *buf = static_cast<XferBlock *>(far_alloc(sizeof(XferBlock)));
    if (!buf) {
        fatal_abort("Out of memory!");
        return;
    }
    rx.buf = buf;
    rx_header_tries = 8;
    rx_pending_size = -1;
    xfer_draw_hint(false);
    xfer_port_begin(true);
    rx.block_counter = 0;
    int status = 1;
    if (!xfer_opts.opt_batch) {
        receive_one_file(name, &status, "");
        transfer_result = status;
    } else {
        char dir[82] = "";
        int cut = -1;
        for (int i = 0; name[i]; i++)
            if (name[i] == ':' || name[i] == '\\' || name[i] == '/')
                cut = i;
        if (cut >= 0 && cut + 1 >= 1 && cut + 1 <= 79) {
            memcpy(dir, name, static_cast<size_t>(cut + 1));
            dir[cut + 1] = 0;
        }
        char file[64];
        // Stands if no first header arrives. Once a file is complete, a header result other than
        // ACK ends the batch as a success.
        transfer_result = 1;
        if (receive_next_header(file, sizeof file, rx_header_tries) == xc::ACK) {
            rx_header_tries = 3;
            for (;;) {
                receive_one_file(file, &status, dir);
                if (status == 1) {
                    // receive_one_file has told the sender (unless the
                    // sender canceled): told twice, the second burst would
                    // reach the board's menu as ten unknown commands.
                    transfer_result = 1;
                    break;
                }
                if (receive_next_header(file, sizeof file, rx_header_tries) != xc::ACK) {
                    transfer_result = 0;
                    break;
                }
            }
        }
    }
    xfer_port_end();
    far_free(buf);
    rx.buf = nullptr;
}
