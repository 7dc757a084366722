// The parts of the engine that only look at bytes: checks, DLE escaping,
// the frame decoder, remote names and the batch header layouts.
//
// The checks are table driven. Their results equal the augmented bitwise
// forms (CRC-16 fed two zero bytes after the data; the engine's CRC-32 fed
// four, without final inversion), so nothing is fed at the end here: the
// CRC-32's all-ones start is the table form's start 0xDEBB20E3.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "transfer/xfer_engine.h"

namespace {

struct CrcTables {
    uint16_t t16[256];
    uint32_t t32[256];
    constexpr CrcTables() : t16(), t32()
    {
        for (int i = 0; i < 256; i++) {
            uint16_t c = static_cast<uint16_t>(i << 8);
            for (int k = 0; k < 8; k++)
                c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
            t16[i] = c;
            uint32_t d = static_cast<uint32_t>(i);
            for (int k = 0; k < 8; k++)
                d = d & 1 ? (d >> 1) ^ 0xEDB88320u : d >> 1;
            t32[i] = d;
        }
    }
};
constexpr CrcTables crc_tables;

constexpr uint32_t CRC32_ALL_ONES_START = 0xDEBB20E3u;

}  // namespace

void check_reset(CheckState *c, int mode, uint16_t init)
{
    c->mode = mode;
    if (mode == 2)
        c->reg = init ? CRC32_ALL_ONES_START : 0;
    else if (mode == 1)
        c->reg = init;      // an augmented register start; 0 in every protocol here
    else
        c->reg = init & 0xFF;
}

void check_add_byte(CheckState *c, uint8_t b)
{
    check_add(c, &b, 1);
}

void check_add(CheckState *c, const uint8_t *p, int n)
{
    uint32_t r = c->reg;
    switch (c->mode) {
    case 0:
        for (int i = 0; i < n; i++)
            r += p[i];
        r &= 0xFF;
        break;
    case 1:
        for (int i = 0; i < n; i++)
            r = ((r << 8) ^ crc_tables.t16[((r >> 8) ^ p[i]) & 0xFF]) & 0xFFFF;
        break;
    default:
        for (int i = 0; i < n; i++)
            r = (r >> 8) ^ crc_tables.t32[(r ^ p[i]) & 0xFF];
        break;
    }
    c->reg = r;
}

uint32_t check_value(const CheckState *c) { return c->reg; }

int check_size(int mode) { return mode == 0 ? 1 : mode == 1 ? 2 : 4; }

int check_put(const CheckState *c, uint8_t *out)
{
    const int n = check_size(c->mode);
    for (int i = 0; i < n; i++)
        out[i] = static_cast<uint8_t>(c->reg >> (8 * (n - 1 - i)));
    return n;
}

uint32_t check_received(const uint8_t *frame, int n, int mode)
{
    const int k = check_size(mode);
    uint32_t v = 0;
    for (int i = n - k; i < n; i++)
        v = (v << 8) | frame[i];
    return v;
}

uint16_t crc16_xmodem(const uint8_t *p, int n)
{
    CheckState c;
    check_reset(&c, 1, 0);
    check_add(&c, p, n);
    return static_cast<uint16_t>(c.reg);
}

uint32_t crc32_engine(const uint8_t *p, int n, uint16_t init)
{
    CheckState c;
    check_reset(&c, 2, init);
    check_add(&c, p, n);
    return c.reg;
}

// --- Escaping. ---

bool xfer_in_escape_set(uint8_t b, const char *escape_set)
{
    if (b == 0)
        return true;    // NUL belongs to every set
    for (const char *p = escape_set; *p; p++)
        if (static_cast<uint8_t>(*p) == b)
            return true;
    return false;
}

int xfer_escape(const uint8_t *in, int n, const char *escape_set, bool lead_syn, uint8_t *out)
{
    int k = 0;
    bool after_at = false;
    if (lead_syn)
        out[k++] = xc::SYN;
    for (int i = 0; i < n; i++) {
        const uint8_t b = in[i];
        if (b == '@' && xfer_in_escape_set(b, escape_set)) {
            // The at sign itself goes plain: only a CR right after it is
            // escaped (the "@CR" a modem could take as a command).
            out[k++] = b;
            after_at = true;
            continue;
        }
        bool esc = xfer_in_escape_set(b, escape_set);
        if (b == '\r' && esc && !after_at)
            esc = false;
        if (esc) {
            out[k++] = xc::DLE;
            out[k++] = b ^ 0x40;
        } else {
            out[k++] = b;
        }
        after_at = false;
    }
    return k;
}

// --- The frame decoder. ---

void frame_rx_begin(FrameRx *f, XferBlock *blk, int expected, uint32_t first_timeout)
{
    f->blk = blk;
    f->expected = expected;
    f->limit = 132;
    f->dle_pending = false;
    f->unescape = (xfer_opts.opt_windowed != 0) != (xfer_opts.opt_sealink != 0);
    f->hunt = xfer_opts.opt_windowed != 0;
    f->want_header = xfer_opts.check_mode == 2 ? xc::H512 : xc::SOH;
    f->timeout = first_timeout;
    f->cancel_held = false;
    blk->count = 0;
    blk->b[0] = 0;
}

namespace {

bool cancel_byte(uint8_t b) { return b == xc::CAN || b == xc::BS; }

int store_byte(FrameRx *f, uint8_t b)
{
    XferBlock *blk = f->blk;
    if (blk->count >= XFER_FRAME_MAX)
        return 1;
    if (f->cancel_held && !cancel_byte(b)) {
        // Data that happened to hold CAN CAN (a rejected block's rest, a
        // run in a file): the hunt goes on from its last two bytes, which
        // is where dropping the others one by one would have left it.
        f->cancel_held = false;
        if (blk->count > 0) {
            blk->b[0] = blk->b[blk->count - 1];
            blk->count = 1;
        }
    }
    blk->b[blk->count++] = b;
    const int count = blk->count;
    if (count > 3 && count < f->limit)
        return count >= f->expected;
    f->timeout = xfer_opts.gap_timeout;
    if (count == 3 && f->hunt && f->expected > 128) {
        if (blk->b[0] == xc::CAN && blk->b[1] == xc::CAN && cancel_byte(blk->b[2])) {
            // The sender's cancel is CANs then BSs, then nothing: held
            // until about a second of quiet ends the frame (the caller sees
            // a short frame starting with CAN). A data byte instead resumes
            // the hunt: file data must never read as a cancel.
            f->cancel_held = true;
            f->timeout = 98;
            return 0;
        }
        if (blk->b[0] != f->want_header || blk->b[1] != static_cast<uint8_t>(255 - blk->b[2])) {
            blk->b[0] = blk->b[1];
            blk->b[1] = blk->b[2];
            blk->count = 2;
            return 0;
        }
    }
    if (count == 3 && f->expected > 128) {
        switch (blk->b[0]) {
        case xc::SOH: break;
        case xc::SYN: f->expected = 132; break;
        case xc::H512: f->expected = 519; f->limit = 516; break;
        default: f->expected = 1029; f->limit = 1028; break;
        }
    }
    if (!xfer_opts.rx_recovering && count == 1) {
        if (b == xc::EOT)
            f->timeout = 98;   // a lone EOT ends its frame after about a second
        else if (b == xc::STATUS_REQ && xfer_opts.opt_megalink)
            f->expected = count;
    }
    return blk->count >= f->expected;
}

}  // namespace

int frame_rx_feed(FrameRx *f, uint8_t b)
{
    if (!f->unescape)
        return store_byte(f, b);
    if (f->dle_pending) {
        f->dle_pending = false;
        return store_byte(f, b ^ 0x40);
    }
    switch (b) {
    case xc::DLE:
        f->dle_pending = true;
        return 0;
    case xc::XON:
    case xc::XOFF:
        return 0;
    case xc::SYN:
        if (!xfer_opts.opt_megalink) {
            f->blk->count = 0;   // a new frame starts
            f->cancel_held = false;
            f->expected = f->expected > 128 ? f->expected : f->expected;
            f->limit = 132;
            return 0;
        }
        return store_byte(f, b);
    default:
        return store_byte(f, b);
    }
}

void frame_rx_quiet(FrameRx *f)
{
    XferBlock *blk = f->blk;
    if (!f->hunt || blk->count <= 3)
        return;
    int i = blk->count, bs = 0, can = 0;
    while (i > 0 && blk->b[i - 1] == xc::BS) {
        i--;
        bs++;
    }
    while (i > 0 && blk->b[i - 1] == xc::CAN) {
        i--;
        can++;
    }
    if (bs < 2 || can < 2)
        return;
    const int n = blk->count - i;
    memmove(blk->b, blk->b + i, static_cast<size_t>(n));
    blk->count = n;
}

// --- Names from the remote. ---

int xfer_safe_name(const char *in, char *out, int size)
{
    // The last component only: whatever a remote says, the file lands in
    // the download directory.
    const char *base = in;
    for (const char *p = in; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':')
            base = p + 1;
    int k = 0;
    for (const char *p = base; *p && k < size - 1; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F)
            continue;
        if (c == '.' && k > 0 && out[k - 1] == '.')
            continue;   // no ".." anywhere
        out[k++] = static_cast<char>(c);
    }
    out[k] = 0;
    while (k > 0 && out[k - 1] == ' ')
        out[--k] = 0;
    if (k == 0 || strcmp(out, ".") == 0) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

void modem7_form(const char *name, char out[12])
{
    char t[17];
    memset(t, ' ', 16);
    t[16] = 0;
    int pos = 0;
    bool dot_seen = false;
    for (int i = 0; i < 16 && name[i]; i++) {
        if (name[i] == '.' && !dot_seen) {
            dot_seen = true;
            pos = 8;
            continue;
        }
        if (pos < 16)
            t[pos++] = name[i];
    }
    memcpy(out, t, 11);
    out[11] = 0;
}

uint8_t modem7_checksum(const char form[11])
{
    unsigned sum = xc::SUB;
    for (int i = 0; i < 11; i++)
        sum += static_cast<uint8_t>(form[i]);
    return static_cast<uint8_t>(sum);
}

void modem7_to_name(const char form[11], char *out, int size)
{
    char t[16];
    int k = 0;
    for (int i = 0; i < 8 && form[i] != ' '; i++)
        t[k++] = form[i];
    t[k++] = '.';
    for (int i = 8; i < 11 && form[i] != ' '; i++)
        t[k++] = form[i];
    if (t[k - 1] == '.')
        k--;
    t[k] = 0;
    snprintf(out, static_cast<size_t>(size), "%s", t);
}

// --- Batch header layouts. ---

void header_fill_telink(uint8_t d[128], long size, uint16_t time, uint16_t date, const char *name, bool crc_f)
{
    memset(d, 0, 128);
    const uint32_t s = static_cast<uint32_t>(size);
    for (int i = 0; i < 4; i++)
        d[i] = static_cast<uint8_t>(s >> (8 * i));
    d[4] = static_cast<uint8_t>(time);
    d[5] = static_cast<uint8_t>(time >> 8);
    d[6] = static_cast<uint8_t>(date);
    d[7] = static_cast<uint8_t>(date >> 8);
    for (int i = 0; i < 15 && name[i]; i++)
        d[8 + i] = static_cast<uint8_t>(name[i]);
    d[24] = crc_f ? 1 : 0;
    snprintf(reinterpret_cast<char *>(d + 25), 16, "ZR %s", "15.01");
}

void header_parse_telink(const uint8_t d[128], long *size, uint16_t *time, uint16_t *date)
{
    uint32_t s = 0;
    for (int i = 3; i >= 0; i--)
        s = (s << 8) | d[i];
    *size = static_cast<long>(s);
    *time = static_cast<uint16_t>(d[4] | (d[5] << 8));
    *date = static_cast<uint16_t>(d[6] | (d[7] << 8));
}

void header_fill_ymodem(uint8_t d[128], const char *name, long size, uint32_t mtime)
{
    memset(d, 0, 128);
    int n = snprintf(reinterpret_cast<char *>(d), 100, "%s", name);
    if (n > 99)
        n = 99;
    snprintf(reinterpret_cast<char *>(d) + n + 1, static_cast<size_t>(127 - n), "%ld %lo", size,
             static_cast<unsigned long>(mtime));
}

int header_parse_ymodem(const uint8_t d[128], char *name, int size, long *file_size)
{
    int k = 0;
    int i = 0;
    for (; i < 128 && d[i]; i++)
        if (k < size - 1)
            name[k++] = static_cast<char>(d[i]);
    name[k] = 0;
    *file_size = -1;
    if (k == 0)
        return 0;
    // The size, in decimal, after the name's NUL; a header without one (or
    // with one that makes no sense) leaves the size unknown.
    i++;
    long s = 0;
    int digits = 0;
    for (; i < 128 && d[i] >= '0' && d[i] <= '9' && digits < 10; i++, digits++)
        s = s * 10 + (d[i] - '0');
    if (digits > 0 && digits < 10 && (i >= 128 || d[i] == ' ' || d[i] == 0))
        *file_size = s;
    return 1;
}
