// The transfer engine's port-facing half: the frame receiver's polling
// loop, the sender ring, acknowledgements, the receiver's responses, error
// counting, disk buffering, the status display and the port around a run.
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
#include "platform/uart.h"
#include "screen/keyboard.h"
#include "screen/status.h"
#include "screen/terminal.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"
#include "transfer/xfer_engine.h"

XferOpts xfer_opts;
int transfer_result = 0;
char protocol_tag[8] = "XMODEM";
char preselected_protocol = ' ';
char transfer_start_text[10];
char transfer_time_text[10];
static uint32_t transfer_start_centis;

void xfer_clock_start()
{
    // The start is kept twice: as text, which the counter lines turn into elapsed time on each
    // redraw, and in hundredths, from which xfer_clock_stop works out the logged duration.
    strcpy(transfer_start_text, time_text());
    clock_centis(&transfer_start_centis);
}

void xfer_clock_stop()
{
    strcpy(transfer_time_text, elapsed_text(transfer_start_text));
    log_transfer_time = transfer_time_text;
    log_transfer_centis = static_cast<long>(elapsed_centis(transfer_start_centis));
}
char xfer_file_name[61];
SenderState tx;
ReceiverState rx;
int error_limit_total = 40;

namespace {

// These are references, not copies, so code outside that clears xfer_retry_a or xfer_retry_b
// resets the counts tested in rx_error_step.
int &consecutive_errors = xfer_retry_a;
int &total_errors = xfer_retry_b;

int saved_data_bits = 8, saved_parity = 0;
bool saved_strip = false;
bool port_receiving = false;

// Disk buffer state of the sender.
int chunk_index = 0, chunk_count = 0;
bool exhausted = false;
bool force_fast = false;

int mx_chunks() { return xfer_buffer_count > 0 ? xfer_buffer_count : 4; }

// The byte the receive ring will give next, or -1.
int com_peek()
{
    // On an empty ring the slot at rx_out holds an old byte, so the count is tested first. The
    // index is not moved: the byte is still there for com_take_byte.
    if (com_rx_count() == 0)
        return -1;
    return rx_ring[com_shared.rx_out.load(std::memory_order_acquire)];
}

}  // namespace

// --- Presets. ---

void xfer_reset_options()
{
    const uint16_t keep_init = 0;
    // Everything goes to zero, including check_mode (checksum). The presets below only switch
    // options on, so a reset has to come before a preset, never after it.
    memset(&xfer_opts, 0, sizeof xfer_opts);
    strcpy(xfer_opts.escape_set, "\x10\x11\x13\x16");
    xfer_opts.gap_timeout = 200;
    xfer_opts.crc_init_value = keep_init;
}

void xfer_preset_batch_receive()
{
    xfer_opts.opt_batch = 1;
    strcpy(xfer_file_name, "*");
}

void xfer_preset_megalink()
{
    xfer_opts.opt_windowed = xfer_opts.opt_ack_packets = xfer_opts.opt_megalink = xfer_opts.opt_batch = 1;
    strcpy(xfer_opts.escape_set, "\x10\x11\x13\x40\r");
    xfer_opts.gap_timeout = 800;
}

void xfer_preset_sealink()
{
    xfer_opts.opt_windowed = xfer_opts.opt_ack_packets = xfer_opts.opt_sealink = xfer_opts.opt_batch = 1;
}

void xfer_preset_wxmodem()
{
    xfer_opts.opt_windowed = 1;
    xfer_opts.gap_timeout = 300;
}

void xfer_preset_ymodem_batch()
{
    xfer_opts.opt_1k = xfer_opts.opt_ymodem_batch = xfer_opts.opt_batch = 1;
}

// --- The frame receiver. ---

int block_receive(XferBlock *blk, int expected, uint32_t first_timeout)
{
    // The return value is `expected` on every path, so it says nothing about success. Callers
    // judge by blk->count and com_online.
    FrameRx f;
    frame_rx_begin(&f, blk, expected, first_timeout);
    com_check_carrier_loss();
    if (!com_online.load())
        return expected;
    uint32_t quiet_since = 0;
    bool quiet = false;
    uint32_t last_check = 0;
    // Where the UART was told the frame ends, counted in characters taken
    // from the ring. It keeps that count itself, so it is told again only
    // when the end moves (the header decides the length, an escape or a
    // hunted byte pushes it on): once a frame, not on every wake-up, each
    // telling taking the lock its thread holds while it works.
    long taken = 0, told_end = -1;
    for (;;) {
        int n = com_rx_count();
        if (n > 0) {
            bool done = false;
            // The burst stops at the byte that completes the frame; whatever follows stays in the
            // ring for the next call.
            while (n-- > 0 && !done) {
                taken++;
                done = frame_rx_feed(&f, com_take_byte()) != 0;
            }
            quiet = false;
            idle_tick(1);
            if (done)
                break;
            continue;
        }
        // Nothing waiting: the poll runs the idle tick, which sleeps until a
        // byte arrives (or its bound) once the line has been quiet a while.
        const long end = taken + (f.expected - blk->count);
        // Example: 133 bytes expected and none taken gives an end of 133. After 40 plain bytes it
        // is 40 + 93, still 133, and nothing is told. An escape pair takes two characters but
        // stores one, which moves the end to 134.
        if (end != told_end) {
            told_end = end;
            uart_rx_want(com_port.base, f.expected - blk->count);
        }
        const char *p = com_poll_byte();
        if (p) {
            quiet = false;
            taken++;
            if (frame_rx_feed(&f, static_cast<uint8_t>(p[0])))
                break;
            continue;
        }
        uint32_t now;
        clock_centis(&now);
        // The first empty poll only notes the time. Every byte clears `quiet`, so the timeout
        // measures silence since the last byte, not the age of the frame.
        if (!quiet) {
            quiet = true;
            quiet_since = now;
            last_check = now;
            continue;
        }
        if (elapsed_centis(quiet_since) >= f.timeout) {
            frame_rx_quiet(&f);
            break;
        }
        if (elapsed_centis(last_check) >= 100) {
            // Esc and the carrier are looked at while a frame is awaited.
            last_check = now;
            com_check_carrier_loss();
            if (!com_online.load())
                break;
        }
    }
    // Each exit from the loop passes here, so the UART is not left waiting for the end of a frame
    // nobody reads.
    uart_rx_want(com_port.base, 0);
    return expected;
}

// --- Sender. ---

int tx_ring_alloc()
{
    // These sizes serve only the memory check; the slots themselves are sizeof(XferBlock).
    // MEGAlink asks for 532 * 32 / 1024 + 6 = 22 KB, the 1k protocols for 1044 * 4 / 1024 + 6 = 10
    // KB.
    int size = 148, count = 32;
    if (xfer_opts.opt_megalink) {
        size = 532;
    } else if (xfer_opts.opt_1k) {
        size = 1044;
        count = 4;
        xfer_opts.opt_ack_packets = 0;
    }
    mem_require_kb(size * count / 1024 + 6);
    (void)size;
    tx.slots = count;
    // The loop covers TX_SLOT_MAX entries, not just `count`, so the pointers beyond a four-slot
    // ring are null when tx_ring_free walks the whole array.
    for (int i = 0; i < TX_SLOT_MAX; i++) {
        tx.ring[i] = nullptr;
        if (i < count) {
            // Every slot takes the largest frame: the 1k fall-back and the
            // header of slot 0 use the same buffers.
            tx.ring[i] = static_cast<XferBlock *>(far_alloc(sizeof(XferBlock)));
            if (!tx.ring[i]) {
                tx_ring_free();
                fatal_abort("Out of memory!");
                return 0;
            }
            memset(tx.ring[i], 0, sizeof(XferBlock));
        }
    }
    return 1;
}

void tx_ring_free()
{
    for (XferBlock *&b : tx.ring) {
        far_free(b);
        b = nullptr;
    }
}

void disk_buffer_reset()
{
    // Needed before each new file: leftover chunks of the last one would be sent first, or a set
    // `exhausted` would make the new file look empty. force_fast is not touched.
    chunk_index = chunk_count = 0;
    exhausted = false;
}

int disk_read_chunk(uint8_t *out)
{
    if (exhausted)
        return 0;
    if (chunk_index >= chunk_count) {
        if (!force_fast && !setting_true(settings.DM) && settings.DM[0] == 'S') {
            // SLOW: the line stops around the disk access.
            com_drain_output();
            com_fixed_dte_pause();
        }
        const unsigned want = static_cast<unsigned>(mx_chunks()) * 128;
        const int n = file_read_far(tx.handle, xfer_buffer, want);
        if (n <= 0) {
            exhausted = true;
            return 0;
        }
        // A read of 300 bytes gives (300 + 127) / 128 = 3 chunks, and the 84 bytes from 300 to 384
        // become SUB. The padding stays inside the buffer because `want` is a multiple of 128.
        chunk_count = (n + 127) / 128;
        if (n % 128)
            memset(xfer_buffer + n, xc::SUB, static_cast<size_t>(128 - n % 128));
        chunk_index = 0;
    }
    memcpy(out, xfer_buffer + chunk_index * 128, 128);
    chunk_index++;
    return 1;
}

void block_build(int slot)
{
    // Each call takes the next data from the file, so blocks must be built once and in order; a
    // repeat is served from the slot with block_send. tx.sequence is read here but not advanced.
    XferBlock *blk = tx.ring[slot];
    uint8_t header = xc::SOH;
    int chunks = 1;
    int mode = xfer_opts.check_mode;
    if (xfer_opts.opt_megalink) {
        header = xc::H512;
        chunks = 4;
        // MEGAlink blocks carry CRC-32 whatever check_mode says; xfer_check_mode_line leaves that
        // field at 1 even for MEGAlink.
        mode = 2;
    } else if (xfer_opts.opt_1k) {
        header = xc::STX;
        chunks = 8;
        if (mode == 0)
            mode = 1;   // a 1024-byte block always carries CRC-16
    }
    // The number wraps after 255. The third byte is its complement, so block 5 is sent as 5, 250
    // and the receiver can detect a damaged number.
    const uint8_t number = static_cast<uint8_t>(tx.sequence);
    blk->b[0] = header;
    blk->b[1] = number;
    blk->b[2] = static_cast<uint8_t>(255 - number);
    int count = 3;
    for (int i = 0; i < chunks; i++) {
        // Past the end of the file the block is still filled to full length. A 300-byte file in a
        // 1k block gives three chunks, the last one padded, then five chunks of SUB.
        if (!disk_read_chunk(blk->b + count))
            memset(blk->b + count, xc::SUB, 128);
        count += 128;
    }
    CheckState c;
    check_reset(&c, mode, xfer_opts.crc_init_value);
    // The check covers the data only, not the three header bytes. A 128-byte block with CRC-16
    // comes to 3 + 128 + 2 = 133 bytes.
    check_add(&c, blk->b + 3, count - 3);
    count += check_put(&c, blk->b + count);
    blk->count = static_cast<uint16_t>(count);
    // Records which block the slot now holds. ack_read shows it, and windowed_nak_servable
    // compares it with the number a NAK names.
    tx.slot_number[slot] = number;
}

constexpr int XFER_PUT_STEP = 51;   // bytes between looks at the keyboard and the carrier

void xfer_put_bytes(const uint8_t *p, int n)
{
    // The carrier is looked at after the first byte and then after every
    // XFER_PUT_STEP more.
    for (int i = 0; i < n;) {
        // A 133-byte frame goes out in steps of 1, 51, 51 and 30. When the carrier drops, the rest
        // is left unsent without an error, and callers find out from com_online.
        const int k = std::min(i == 0 ? 1 : XFER_PUT_STEP, n - i);
        com_put_bytes(p + i, k);
        i += k;
        // Output is activity: the key check's idle tick must not sleep.
        idle_tick(1);
        com_check_carrier_loss();
        if (!com_online.load())
            return;
    }
}

void block_send(int slot)
{
    blanker_activity = 1;
    // Each call adds one, also when the same slot is sent again; ack_read takes them off as
    // acknowledgements arrive.
    tx.outstanding++;
    XferBlock *blk = tx.ring[slot];
    tx.packet_shown = blk->b[1];
    // SEAlink is windowed but sends its blocks raw. For the others the escaped copy goes into a
    // separate buffer, with room for every byte to become two, so the slot stays plain and can be
    // escaped afresh for a repeat.
    if (xfer_opts.opt_windowed && !xfer_opts.opt_sealink) {
        static uint8_t escaped[2 * XFER_FRAME_MAX + 2];
        const int n = xfer_escape(blk->b, blk->count, xfer_opts.escape_set, !xfer_opts.opt_ack_packets, escaped);
        xfer_put_bytes(escaped, n);
    } else {
        xfer_put_bytes(blk->b, blk->count);
    }
    com_push_output();
}

void ack_read(XferBlock *rec)
{
    for (;;) {
        // An acknowledgement cut after its first byte must not pass as complete. With 0xFF in both
        // places the complement test fails (0xFF ^ 0xFF is 0), and as a WXmodem slot number 0xFF
        // is above the mask.
        rec->b[1] = rec->b[2] = 0xFF;
        tx.ack_slot = tx.cur_slot;
        uint8_t c = 0;
        for (int tries = 0; tries < 10; tries++) {
            block_receive(rec, tx.ack_len, 1000);
            if (!com_online.load()) {
                // A lost carrier is reported as a received CAN, so callers need only one test for
                // a transfer that has ended.
                rec->b[0] = xc::CAN;
                rec->count = 1;
            }
            c = rec->count ? rec->b[0] : 0;
            if (c == xc::CAN)
                return;
            if (c == xc::ACK || c == xc::NAK)
                break;
            // A stray byte (a receiver's repeated request, noise): the
            // windowed sender keeps the blocks it is sending.
            if (!xfer_opts.opt_ack_packets)
                com_discard_output();
            com_flush_input();
        }
        // Nothing arrived, so b[0] may still hold an earlier answer; left alone, an old ACK would
        // be taken for a new one.
        if (!rec->count)
            rec->b[0] = 0;
        if (xfer_opts.opt_windowed) {
            bool valid = true;
            int slot = rec->b[1];
            if (xfer_opts.opt_ack_packets) {
                if (static_cast<uint8_t>(rec->b[2] ^ 0xFF) == rec->b[1]) {
                    tx.packet_shown = rec->b[1];
                    // The packet names a block, and its low bits give the slot: with a mask of 31,
                    // block 37 is in slot 5.
                    slot = rec->b[1] & tx.mask;
                } else {
                    valid = false;
                }
            } else if (slot > tx.mask) {
                valid = false;
            } else {
                // A WXmodem acknowledgement carries the slot, not the block number, so the number
                // to display is looked up.
                tx.packet_shown = tx.slot_number[slot];
            }
            if (!valid) {
                // A packet cut or garbled on the line. WXmodem flushes both
                // ways; the 3-byte packets lose only the input, so no block
                // still going out is cut short.
                if (!xfer_opts.opt_ack_packets)
                    com_discard_output();
                com_flush_input();
                continue;
            }
            tx.ack_slot = slot;
        }
        if (c == xc::ACK && !xfer_opts.opt_megalink) {
            int s = tx.ack_slot;
            // One ACK covers all blocks up to the one it names. With mask 3, last_released 3 and
            // an ACK for slot 1, s goes 1, 0, 3 and two blocks are released. A repeated ACK
            // releases none.
            while (s != tx.last_released && tx.outstanding > 0) {
                tx.outstanding--;
                s = (s - 1) & tx.mask;
            }
            tx.last_released = tx.ack_slot;
        } else if (c == xc::NAK) {
            // Tested before the output is discarded. On a refusal the cancel sequence has already
            // gone out, and the answer is changed to CAN so the caller ends the file instead of
            // resending the slot.
            if (xfer_opts.opt_megalink && windowed_nak_refused(rec->b[1])) {
                rec->b[0] = rec->b[1] = xc::CAN;
                rec->count = 2;
                return;
            }
            com_discard_output();
            char text[48];
            int n = snprintf(text, sizeof text, "Error at block #%ld", tx.block_counter);
            if (xfer_opts.opt_windowed)
                snprintf(text + n, sizeof text - static_cast<size_t>(n), ", packet #%d", tx.packet_shown);
            xfer_error_line(text);
        }
        return;
    }
}

void ack_wait(XferBlock *rec)
{
    status_force_redraw();
    idle_tick(0);
    // Without a window each block waits for its own answer. The windowed path below returns as
    // soon as another block may be sent.
    if (!xfer_opts.opt_windowed) {
        com_drain_output();
        // What came before the answer goes, byte by byte: an ACK arriving
        // meanwhile (the line runs ahead of the drain) stays for ack_read.
        while (com_rx_count() > 0 && com_peek() != xc::ACK)
            com_take_byte();
        ack_read(rec);
        return;
    }
    if (tx.window_size == 1) {
        com_drain_output();
        com_fixed_dte_pause();
    }
    // Preset for the returns that read nothing: with room in the window, the caller sees an ACK
    // and goes on sending.
    rec->b[0] = xc::ACK;
    rec->count = 1;
    if (com_rx_count() > 0) {
        ack_read(rec);
        // A MEGAlink ACK releases nothing: waiting on for another would
        // wait for a receiver that stays silent.
        if (rec->b[0] != xc::ACK || xfer_opts.opt_megalink)
            return;
    }
    for (;;) {
        // With a window of 4 and 3 blocks outstanding the sender goes on at once; with 4 it stays
        // in ack_read until an answer comes. Waiting input is read even when there is room, so a
        // NAK is noticed early.
        if (tx.outstanding < tx.window_size && com_rx_count() == 0)
            return;
        // No block is awaiting an answer, so whatever is in the ring cannot be one.
        if (tx.outstanding == 0) {
            com_flush_input();
            return;
        }
        // response_send normally keeps a MEGAlink ACK to itself, so after the last block the
        // sender has to ask whether everything arrived.
        if (xfer_opts.opt_megalink && tx.last_block_sent) {
            status_request(rec);
            return;
        }
        ack_read(rec);
        if (xfer_opts.opt_megalink || rec->b[0] != xc::ACK)
            return;
    }
}

void status_request(XferBlock *rec)
{
    for (int round = 0; round < 4 && com_online.load(); round++) {
        xfer_error_line("Sending request for status.");
        com_put_byte(xc::STATUS_REQ);
        // In hundredths of a second: four rounds of 10 seconds, or of 20 with FD on.
        const uint32_t wait = setting_true(settings.FD) ? 2000 : 1000;
        xfer_wait_input(wait);
        if (com_rx_count() > 0) {
            ack_read(rec);
            if (rec->count > 0 && (rec->b[0] == xc::ACK || rec->b[0] == xc::NAK || rec->b[0] == xc::CAN))
                return;
            com_flush_input();
        }
        com_check_carrier_loss();
        if (!com_online.load()) {
            rec->b[0] = xc::CAN;
            rec->count = 1;
            return;
        }
    }
}

// --- Receiver. ---

void response_send(uint8_t code, int block)
{
    if (!xfer_opts.opt_windowed) {
        // An older answer not yet sent is dropped. For a NAK the line must first be quiet for 50
        // steps of 10 ms, so the request does not fall into the rest of a bad block; the byte is
        // queued after that because line_quiet_wait discards output.
        com_discard_output();
        if (code == xc::NAK)
            line_quiet_wait(50);
        com_put_byte(code);
        com_push_output();
        return;
    }
    if (code == xc::NAK) {
        rx.nak_pending = true;
        rx.out_of_order = 0;
    } else if (code == xc::ACK) {
        rx.nak_pending = false;
        if (xfer_opts.opt_megalink) {
            // A good MEGAlink block is only counted. An ACK is really sent while rx_recovering is
            // set, as it is after a NAK, or when the count reaches 32000.
            rx.since_ack++;
            if (!xfer_opts.rx_recovering && rx.since_ack < 32000)
                return;
        }
    }
    rx.since_ack = 0;
    com_put_byte(code);
    const uint8_t number = static_cast<uint8_t>(block);
    if (xfer_opts.opt_ack_packets) {
        const uint8_t pair[2] = {number, static_cast<uint8_t>(255 - number)};
        for (uint8_t b : pair) {
            // The number or its complement may itself be a control character: 0x11 goes out as
            // DLE, 0x51.
            if (xfer_opts.opt_megalink && xfer_in_escape_set(b, xfer_opts.escape_set)) {
                com_put_byte(xc::DLE);
                com_put_byte(b ^ 0x40);
            } else {
                com_put_byte(b);
            }
        }
    } else {
        // WXmodem answers with the sender's slot in a ring of four: block 6 is acknowledged as 2.
        com_put_byte(number & 3);
    }
    com_push_output();
    if (code == xc::NAK) {
        // The NAK has to leave before line_quiet_wait, which would discard it. The input is
        // dropped because it follows the bad block.
        com_drain_and_flush();
        if (xfer_opts.opt_megalink)
            line_quiet_wait(12);
        xfer_opts.rx_recovering = 1;
    }
}

uint8_t rx_error_step()
{
    // Counted here for every protocol, but MEGAlink errors never add to the consecutive count. The
    // tenth error in a row, or a total above error_limit_total, asks the user, and the key pressed
    // is returned in place of NAK.
    total_errors++;
    if (!xfer_opts.opt_megalink)
        consecutive_errors++;
    if (consecutive_errors > 9 || total_errors > error_limit_total) {
        alarm_until_key(0);
        char key[4] = {};
        ask_continue(key);
        return static_cast<uint8_t>(key[0]);
    }
    return xc::NAK;
}

namespace {

// One write of the disk buffer; a short write is a failed one.
int write_disk(const uint8_t *p, unsigned n)
{
    if (n == 0)
        return 1;
    const int w = file_write_far(rx.handle, p, n);
    if (w == static_cast<int>(n))
        return 1;
    error_cannot_do("write to disk");
    alarm_repeat(0);
    // A failed write is treated like a lost carrier: the loops that test com_online,
    // rx_store_chunks among them, then stop.
    com_online.store(0);
    return 0;
}

void full_buffer_write()
{
    const bool slow = settings.DM[0] == 'S';
    if (xfer_opts.opt_windowed && slow) {
        com_drain_output();
        if (!xfer_opts.opt_sealink)
            com_send_xoff();
        // Until a second passes with nothing new.
        for (;;) {
            const int before = com_rx_count();
            sleep_seconds(1);
            if (com_rx_count() == before)
                break;
        }
    }
    const bool rts = setting_true(settings.RS);
    if (rts && com_is_open) {
        // Interrupts are off so that no handler can change the modem control register between the
        // read and the write. Bit 0x02 is RTS, lowered during the disk write and raised again
        // afterwards.
        irq_disable();
        port_out(static_cast<uint16_t>(com_port.base + 4), port_in(static_cast<uint16_t>(com_port.base + 4)) & ~0x02);
        irq_enable();
        delay_ms(1);
    }
    write_disk(xfer_buffer, static_cast<unsigned>(rx.chunk_index) * 128);
    rx.chunk_index = 0;
    if (rts && com_is_open) {
        irq_disable();
        port_out(static_cast<uint16_t>(com_port.base + 4), port_in(static_cast<uint16_t>(com_port.base + 4)) | 0x02);
        irq_enable();
    }
    com_send_xon();
}

}  // namespace

int rx_store_chunks(int chunks, const uint8_t *data)
{
    for (int i = 0; i < chunks && com_online.load(); i++) {
        const uint8_t *chunk = data + 128 * i;
        // For a 300-byte file `remaining` goes 300, 172, 44, and the third chunk takes the branch
        // below, writing 2 * 128 + 44 = 300 bytes. A size that divides evenly also ends there,
        // since exactly 128 is not above 128. Chunks after that are padding and are ignored.
        if (!rx.size_known || rx.remaining > 128) {
            memcpy(xfer_buffer + rx.chunk_index * 128, chunk, 128);
            rx.chunk_index++;
            if (rx.size_known)
                rx.remaining -= 128;
            if (rx.chunk_index >= mx_chunks())
                full_buffer_write();
        } else if (rx.remaining > 0) {
            memcpy(xfer_buffer + rx.chunk_index * 128, chunk, 128);
            write_disk(xfer_buffer, static_cast<unsigned>(rx.chunk_index * 128 + rx.remaining));
            // Set after the last write, because writing gives the file a new time. The high half
            // is the date, the low half the time.
            if (rx.file_time)
                dos_set_ftime(rx.handle, static_cast<uint16_t>(rx.file_time >> 16), static_cast<uint16_t>(rx.file_time));
            rx.chunk_index = 0;
            rx.remaining = 0;
        }
    }
    // Counted in units of 128 bytes, so a 1024-byte block adds 8.
    rx.block_counter += chunks;
    rx.last_good = rx.expected_block;
    return 1;
}

int rx_flush_disk(int bytes)
{
    rx.chunk_index = 0;
    return write_disk(xfer_buffer, static_cast<unsigned>(bytes));
}

void line_quiet_wait(int n)
{
    // Unsent output is lost here, so a caller drains first whatever must still go out. The wait
    // ends after n quiet steps of 10 ms in a row, or after 1000 steps on a line that never falls
    // silent.
    com_discard_output();
    com_flush_input();
    int quiet = 0;
    for (int steps = 0; steps < 1000 && quiet < n; steps++) {
        delay_ms(10);
        if (com_rx_count() > 0) {
            com_flush_input();
            quiet = 0;
        } else {
            quiet++;
        }
    }
}

void send_cancel_sequence()
{
    // The block being sent goes out first, so the cancel characters do not land in the middle of
    // its data. The backspaces after the five CANs erase them if the remote is already back at a
    // prompt.
    com_drain_output();
    if (setting_true(settings.FD) && xfer_opts.opt_megalink)
        sleep_seconds(5);
    term_reply("\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08");
}

void transfer_time_estimate(long size, long *blocks, char *text)
{
    *blocks = size / 128 + (size % 128 ? 1 : 0);
    long speed = static_cast<long>(port.line_speed ? port.line_speed : port.baud);
    if (speed <= 0)
        speed = 2400;
    // 100000 bytes at 2400 give 100000000 / 201600 = 496 seconds, shown as 8.16. The product is
    // 64-bit because a 32-bit one would overflow a little above 2 MB. `text` needs room for 24
    // characters.
    const long long secs = static_cast<long long>(size) * 1000 / (speed * 84);
    char buf[24];
    snprintf(buf, sizeof buf, "%lld.%02lld", secs / 60, secs % 60);
    trim_leading_blanks(buf);
    strcpy(text, buf);
}

// --- Status display. ---

void xfer_draw_hint(bool transmit)
{
    status_area_begin();
    print_text_at(28, transmit ? 17 : 14, "\x11 [Esc] to exit transfer \x10");
    status_area_end();
}

namespace {

void draw_box(const char *titles, const char *subtitles)
{
    print_text_at(2, 2, "\xda\xc4\xc4\xc4\xc4\xc4\xc4\xc2\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc2\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc2"
                        "\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc2\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xbf");
    print_text_at(2, 3, titles);
    print_text_at(2, 4, subtitles);
    print_text_at(2, 5, "\xc0\xc4\xc4\xc4\xc4\xc4\xc4\xc1\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc1\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc1"
                        "\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc1\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xd9");
    xfer_clear_rows(9, 10);
}

}  // namespace

void xfer_tx_box()
{
    draw_box("\xb3 Block\xb3 Error \xb3 Window \xb3 Sent  \xb3 Elapse \xb3",
             "\xb3 Count\xb3 Count \xb3 Level  \xb3 Pkt#  \xb3 Time   \xb3");
}

void xfer_rx_box()
{
    draw_box("\xb3 Block\xb3 Error \xb3 Wanted \xb3 Recv'd\xb3 Elapse \xb3",
             "\xb3 Count\xb3 Count \xb3 Pkt#   \xb3 Pkt#  \xb3 Time   \xb3");
}

void xfer_tx_counters()
{
    con_gotoxy(6, 6);
    con_cprintf("%5ld      %3d     ", tx.block_counter, total_errors);
    // Both forms are 11 characters wide, so the packet number after them stays in its column.
    if (tx.outstanding > 8)
        con_cputs("STREAM     ");
    else
        con_cprintf("%4d       ", tx.outstanding);
    con_cprintf("%3d  %s\n", tx.packet_shown & 0xFF, elapsed_text(transfer_start_text));
}

void xfer_rx_counters()
{
    con_gotoxy(6, 6);
    con_cprintf("%5ld      %3d       %3d      %3d  %s\n", rx.block_counter, total_errors,
                (rx.last_good + 1) & 0xFF, rx.received_block & 0xFF, elapsed_text(transfer_start_text));
}

void xfer_check_mode_line()
{
    con_gotoxy(1, 10);
    con_cputs(" CRC");
    if (xfer_opts.opt_megalink)
        con_cputs("-32");
    if (xfer_opts.crc_init_value == 0xFFFF)
        con_cputs("f");
    con_cputs(" Mode. ");
    // Besides drawing, this puts the receiver in CRC mode: a 128-byte frame is now 3 + 128 + 2 =
    // 133 bytes long.
    xfer_opts.check_mode = 1;
    rx.soh_len = 133;
}

void xfer_error_line(const char *text)
{
    con_gotoxy(2, 8);
    con_clreol();
    con_cputs(text);
}

void xfer_rx_error(const char *text)
{
    char line[64];
    snprintf(line, sizeof line, "%s at block #%ld", text, rx.block_counter);
    xfer_error_line(line);
}

void xfer_clear_rows(int from, int to)
{
    for (int r = from; r <= to; r++) {
        con_gotoxy(1, r);
        con_clreol();
    }
}

// --- The port around a transfer. ---

void xfer_port_begin(bool receiving)
{
    // Binary data may contain the XOFF character, which must not stop the output. com_online is
    // raised because a failed disk write in an earlier run leaves it at 0.
    com_watch_xoff_off();
    com_online.store(1);
    saved_data_bits = port.data_bits;
    saved_parity = port.parity;
    // Programming the UART again drops what waits in it: the remote's
    // first bytes would be lost when the format is already right.
    if (port.data_bits != 8 || port.parity != 0)
        com_set_params(port.baud, port.line_speed, port.stop_bits, 8, 0);
    port_receiving = receiving;
    uart_quick_input(true);
    if (receiving) {
        // Eight-bit data would be damaged by stripping. The old setting is saved only for a
        // receive, which is why xfer_port_end looks at port_receiving before restoring it.
        saved_strip = strip_bit7;
        strip_bit7 = false;
    }
}

void xfer_port_end()
{
    // The last answer of a run must be on the line before the port is set
    // back or the program goes on to end: the transmitter still holds it
    // when the output ring is already empty.
    com_drain_output();
    for (int i = 0; i < 200 && com_is_open; i++) {
        irq_disable();
        const uint8_t lsr = port_in(static_cast<uint16_t>(com_port.base + 5));
        irq_enable();
        // Bit 0x40 of the line status register means the transmitter is completely empty. The wait
        // is limited to 200 steps of 10 ms, two seconds.
        if (lsr & 0x40)
            break;
        delay_ms(10);
    }
    if (saved_data_bits != port.data_bits || saved_parity != port.parity)
        com_set_params(port.baud, port.line_speed, port.stop_bits, saved_data_bits, saved_parity);
    if (port_receiving)
        strip_bit7 = saved_strip;
    com_watch_xoff_off();
    uart_quick_input(false);
    cursor_show();
    // The other options last until the next protocol selection, but this start value came from one
    // sender's header and must not carry over to the next run.
    xfer_opts.crc_init_value = 0;
}

void xfer_force_fast(bool on) { force_fast = on; }

int xfer_wait_input(uint32_t centis)
{
    // Returns 1 as soon as input is waiting, even when the carrier is already gone, and 0 on a
    // timeout or a lost carrier.
    uint32_t t0;
    clock_centis(&t0);
    while (com_rx_count() == 0) {
        if (!com_online.load() || elapsed_centis(t0) >= centis)
            return 0;
        idle_tick(0);   // sleeps until a byte arrives once the line stays quiet
    }
    return 1;
}
