// The host-input decoder: tables from what terminals send to BIOS
// keystrokes, and the small state machine that collects sequences.
//
// A sequence names a host key (F1, Up, ...) and modifiers; one table then
// gives the PC keystroke for each key in each of the BIOS's four shift
// columns. So xterm's "\e[1;5D", rxvt's "\eOd" and an Esc before "\e[D"
// all go through the same row.
#include "platform/keymap.h"

#include <array>
#include <string_view>

#include "platform/cp437.h"

namespace {

enum HostKey : uint8_t {
    HK_NONE,
    HK_F1, HK_F2, HK_F3, HK_F4, HK_F5, HK_F6, HK_F7, HK_F8, HK_F9, HK_F10, HK_F11, HK_F12,
    HK_HOME, HK_UP, HK_PGUP, HK_LEFT, HK_RIGHT, HK_END, HK_DOWN, HK_PGDN, HK_INS, HK_DEL,
    HK_TAB, HK_ENTER,
    HK_COUNT
};

enum : uint8_t { MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4 };

// Keystrokes per column: plain, Shift, Ctrl, Alt.
constexpr uint16_t PC_KEYS[HK_COUNT][4] = {
    /* none  */ {0, 0, 0, 0},
    /* F1    */ {0x3B00, 0x5400, 0x5E00, 0x6800},
    /* F2    */ {0x3C00, 0x5500, 0x5F00, 0x6900},
    /* F3    */ {0x3D00, 0x5600, 0x6000, 0x6A00},
    /* F4    */ {0x3E00, 0x5700, 0x6100, 0x6B00},
    /* F5    */ {0x3F00, 0x5800, 0x6200, 0x6C00},
    /* F6    */ {0x4000, 0x5900, 0x6300, 0x6D00},
    /* F7    */ {0x4100, 0x5A00, 0x6400, 0x6E00},
    /* F8    */ {0x4200, 0x5B00, 0x6500, 0x6F00},
    /* F9    */ {0x4300, 0x5C00, 0x6600, 0x7000},
    /* F10   */ {0x4400, 0x5D00, 0x6700, 0x7100},
    /* F11   */ {0x8500, 0x8700, 0x8900, 0x8B00},
    // Ctrl-F12 stands in for Ctrl-PrtSc (7200h), which no terminal can send.
    /* F12   */ {0x8600, 0x8800, 0x7200, 0x8C00},
    /* Home  */ {0x4700, 0x4700, 0x7700, 0x9700},
    /* Up    */ {0x4800, 0x4800, 0x8D00, 0x9800},
    /* PgUp  */ {0x4900, 0x4900, 0x8400, 0x9900},
    /* Left  */ {0x4B00, 0x4B00, 0x7300, 0x9B00},
    /* Right */ {0x4D00, 0x4D00, 0x7400, 0x9D00},
    /* End   */ {0x4F00, 0x4F00, 0x7500, 0x9F00},
    /* Down  */ {0x5000, 0x5000, 0x9100, 0xA000},
    /* PgDn  */ {0x5100, 0x5100, 0x7600, 0xA100},
    /* Ins   */ {0x5200, 0x5200, 0x9200, 0xA200},
    /* Del   */ {0x5300, 0x5300, 0x9300, 0xA300},
    /* Tab   */ {0x0F09, 0x0F00, 0x9400, 0xA500},
    /* Enter */ {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},
};

uint16_t pc_key(HostKey k, uint8_t mods)
{
    int col = (mods & MOD_ALT) ? 3 : (mods & MOD_CTRL) ? 2 : (mods & MOD_SHIFT) ? 1 : 0;
    return PC_KEYS[k][col];
}

struct SeqKey { HostKey key; uint8_t mods; };

// "\e[N~": the number N. 1 and 4 are Home and End (Linux console, screen,
// tmux) rather than a VT220's Find and Select; 7 and 8 are rxvt's Home and
// End. 23 and 24 are F11 and F12 (xterm, screen, the console), although
// rxvt sends them for Shift-F1 and Shift-F2 too. 25-34 are F13-F20, which
// the Linux console sends for Shift-F1 to Shift-F8 and terminfo names so;
// rxvt sends the same numbers for Shift-F3 to Shift-F10, and there the
// console's reading wins.
constexpr std::array<SeqKey, 35> TILDE = [] {
    std::array<SeqKey, 35> t{};
    t[1] = {HK_HOME, 0};  t[2] = {HK_INS, 0};  t[3] = {HK_DEL, 0};   t[4] = {HK_END, 0};
    t[5] = {HK_PGUP, 0};  t[6] = {HK_PGDN, 0}; t[7] = {HK_HOME, 0};  t[8] = {HK_END, 0};
    t[11] = {HK_F1, 0};   t[12] = {HK_F2, 0};  t[13] = {HK_F3, 0};   t[14] = {HK_F4, 0};
    t[15] = {HK_F5, 0};   t[17] = {HK_F6, 0};  t[18] = {HK_F7, 0};   t[19] = {HK_F8, 0};
    t[20] = {HK_F9, 0};   t[21] = {HK_F10, 0}; t[23] = {HK_F11, 0};  t[24] = {HK_F12, 0};
    t[25] = {HK_F1, MOD_SHIFT}; t[26] = {HK_F2, MOD_SHIFT}; t[28] = {HK_F3, MOD_SHIFT};
    t[29] = {HK_F4, MOD_SHIFT}; t[31] = {HK_F5, MOD_SHIFT}; t[32] = {HK_F6, MOD_SHIFT};
    t[33] = {HK_F7, MOD_SHIFT}; t[34] = {HK_F8, MOD_SHIFT};
    return t;
}();

// Final letters of "\e[...X" and of "\eO...X". Lower-case a-d are rxvt's
// Shift arrows after CSI and its Ctrl arrows after SS3.
struct FinalKey { char final; SeqKey csi, ss3; };
constexpr FinalKey FINALS[] = {
    {'A', {HK_UP, 0}, {HK_UP, 0}},
    {'B', {HK_DOWN, 0}, {HK_DOWN, 0}},
    {'C', {HK_RIGHT, 0}, {HK_RIGHT, 0}},
    {'D', {HK_LEFT, 0}, {HK_LEFT, 0}},
    {'H', {HK_HOME, 0}, {HK_HOME, 0}},
    {'F', {HK_END, 0}, {HK_END, 0}},
    {'P', {HK_F1, 0}, {HK_F1, 0}},
    {'Q', {HK_F2, 0}, {HK_F2, 0}},
    {'R', {HK_F3, 0}, {HK_F3, 0}},
    {'S', {HK_F4, 0}, {HK_F4, 0}},
    {'Z', {HK_TAB, MOD_SHIFT}, {HK_NONE, 0}},
    {'M', {HK_NONE, 0}, {HK_ENTER, 0}},
    {'a', {HK_UP, MOD_SHIFT}, {HK_UP, MOD_CTRL}},
    {'b', {HK_DOWN, MOD_SHIFT}, {HK_DOWN, MOD_CTRL}},
    {'c', {HK_RIGHT, MOD_SHIFT}, {HK_RIGHT, MOD_CTRL}},
    {'d', {HK_LEFT, MOD_SHIFT}, {HK_LEFT, MOD_CTRL}},
};

// The Linux console's "\e[[A" ... "\e[[E".
constexpr HostKey LINUX_F[] = {HK_F1, HK_F2, HK_F3, HK_F4, HK_F5};

// What one ASCII byte is as a keystroke, and as one with Alt held (0: none).
struct AsciiKey { uint16_t plain, alt; };

// The US layout: characters of each row, unshifted and shifted, and the
// scan code of the row's first key.
struct LayoutRow { uint8_t scan; std::string_view plain, shifted; };
constexpr LayoutRow LAYOUT[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
    {0x39, " ", " "},
};

constexpr std::array<AsciiKey, 128> ASCII_KEYS = [] {
    std::array<AsciiKey, 128> t{};
    for (const LayoutRow &row : LAYOUT)
        for (size_t i = 0; i < row.plain.size(); i++) {
            uint8_t scan = uint8_t(row.scan + i);
            // Alt on the top row has its own codes (Alt-1 78h ... Alt-= 83h).
            uint16_t alt = scan == 0x39 ? 0 : uint16_t((scan <= 0x0D ? scan + 0x76 : scan) << 8);
            uint8_t p = uint8_t(row.plain[i]), s = uint8_t(row.shifted[i]);
            t[p] = {uint16_t(scan << 8 | p), alt};
            t[s] = {uint16_t(scan << 8 | s), alt};
            // Ctrl with a letter: ASCII 1-26 with the letter's scan code.
            if (p >= 'a' && p <= 'z')
                t[p - 'a' + 1] = {uint16_t(scan << 8 | (p - 'a' + 1)), 0};
        }
    t[0x00] = {0x0300, 0};
    t[0x08] = {0x0E7F, 0};          // Ctrl-Backspace (see keymap.h)
    t[0x09] = {0x0F09, 0xA500};
    t[0x0A] = {0x240A, 0};
    t[0x0D] = {0x1C0D, 0x1C00};
    t[0x1B] = {KEY_ESC, 0};
    t[0x1C] = {0x2B1C, 0};
    t[0x1D] = {0x1B1D, 0};
    t[0x1E] = {0x071E, 0};
    t[0x1F] = {0x0C1F, 0};
    t[0x7F] = {0x0E08, 0x0E00};     // Backspace
    return t;
}();

constexpr uint8_t ESC = 0x1B;

struct Out {
    uint16_t *keys;
    int n;
    void push(uint16_t k) { if (k && n < KMAP_MAX_OUT) keys[n++] = k; }
};

// A finished key: with a meta Esc before it, its Alt form, or the Esc and
// the key itself when it has none.
void emit(KeyDecoder *d, Out &o, uint16_t key, uint16_t alt)
{
    if (d->meta) {
        d->meta = false;
        if (alt) {
            o.push(alt);
            return;
        }
        o.push(KEY_ESC);
    }
    o.push(key);
}

void emit_seq(KeyDecoder *d, Out &o, SeqKey k)
{
    emit(d, o, pc_key(k.key, k.mods), pc_key(k.key, uint8_t(k.mods | MOD_ALT)));
}

void clear(KeyDecoder *d)
{
    d->len = 0;
    d->meta = false;
}

// xterm's modifier parameter: 1 + (Shift 1 | Alt 2 | Ctrl 4 | Meta 8).
bool xterm_mods(int m, uint8_t *mods)
{
    if (m < 1 || m > 16)
        return false;
    m -= 1;
    *mods = uint8_t(((m & 1) ? MOD_SHIFT : 0) | ((m & 10) ? MOD_ALT : 0) | ((m & 4) ? MOD_CTRL : 0));
    return true;
}

bool csi_final(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || b == '$'; }

// Has the Esc sequence in buf reached its final byte?
bool seq_complete(const uint8_t *buf, int len)
{
    if (len < 3)
        return false;
    if (buf[1] == '[' && buf[2] == '[')
        return len >= 4;
    return buf[1] == '[' ? csi_final(buf[len - 1]) : (buf[len - 1] >= 0x40 && buf[len - 1] <= 0x7E);
}

// What a complete sequence means; key HK_NONE when it means nothing known.
SeqKey seq_lookup(const uint8_t *buf, int len)
{
    const SeqKey none{HK_NONE, 0};
    if (buf[1] == '[' && buf[2] == '[') {
        uint8_t f = buf[3];
        return (f >= 'A' && f <= 'E') ? SeqKey{LINUX_F[f - 'A'], 0} : none;
    }
    // Up to two numeric parameters; anything else in them is unknown.
    int p[2] = {-1, -1}, np = 0;
    for (int i = 2; i < len - 1; i++) {
        uint8_t b = buf[i];
        if (b >= '0' && b <= '9') {
            if (np == 0) np = 1;
            int &v = p[np - 1];
            v = (v < 0 ? 0 : v) * 10 + (b - '0');
            if (v > 999) return none;
        } else if (b == ';' && buf[1] == '[' && np == 1 && p[0] >= 0) {
            np = 2;
        } else if (b == ';' && buf[1] == '[' && np == 0) {
            np = 2;
            p[0] = 1;
        } else {
            return none;
        }
    }
    uint8_t f = buf[len - 1];
    uint8_t mods = 0;
    if (buf[1] == '[' && (f == '~' || f == '^' || f == '$' || f == '@')) {
        if (p[0] < 0 || p[0] >= int(TILDE.size()) || TILDE[size_t(p[0])].key == HK_NONE)
            return none;
        SeqKey k = TILDE[size_t(p[0])];
        if (np == 2) {
            if (f != '~' || !xterm_mods(p[1], &mods)) return none;
        }
        mods |= f == '^' ? MOD_CTRL : f == '$' ? MOD_SHIFT : f == '@' ? (MOD_CTRL | MOD_SHIFT) : 0;
        return {k.key, uint8_t(k.mods | mods)};
    }
    for (const FinalKey &fk : FINALS) {
        if (fk.final != char(f))
            continue;
        SeqKey k = buf[1] == '[' ? fk.csi : fk.ss3;
        if (k.key == HK_NONE)
            return none;
        // "\e[1;5D", old xterm's "\e[5D" and "\eO5D", or no parameter.
        int m = np == 2 ? (p[0] == 1 ? p[1] : -1) : np == 1 ? p[0] : 1;
        if (!xterm_mods(m, &mods))
            return none;
        return {k.key, uint8_t(k.mods | mods)};
    }
    return none;
}

void feed(KeyDecoder *d, uint8_t byte, Out &o);

// A UTF-8 character in progress (buf[0] is its lead byte).
void feed_utf8(KeyDecoder *d, uint8_t byte, Out &o)
{
    if ((byte & 0xC0) != 0x80) {       // cut short: drop it, take the byte afresh
        d->len = 0;
        feed(d, byte, o);
        return;
    }
    d->buf[d->len++] = byte;
    uint32_t cp;
    int r = utf8_decode(reinterpret_cast<const char *>(d->buf), size_t(d->len), &cp);
    if (r == 0)
        return;
    d->len = 0;
    int c = r > 0 ? unicode_to_cp437(cp) : -1;
    if (c >= 0x80)
        emit(d, o, uint16_t(c), 0);
    else
        d->meta = false;               // nothing the PC could type: dropped
}

void feed(KeyDecoder *d, uint8_t byte, Out &o)
{
    if (d->len == 0) {
        if (byte == ESC) {
            d->buf[0] = ESC;
            d->len = 1;
        } else if (byte >= 0x80) {
            if (byte >= 0xC2 && byte <= 0xF4) {
                d->buf[0] = byte;
                d->len = 1;
            } else {
                d->meta = false;       // not a lead byte: dropped
            }
        } else {
            emit(d, o, ASCII_KEYS[byte].plain, ASCII_KEYS[byte].alt);
        }
        return;
    }
    if (d->buf[0] != ESC) {
        feed_utf8(d, byte, o);
        return;
    }
    if (d->len == 1) {
        if (byte == ESC) {
            // Two Escs: the first was a key of its own unless a sequence follows.
            if (d->meta)
                o.push(KEY_ESC);
            d->meta = true;
            return;
        }
        if (byte == '[' || byte == 'O') {
            d->buf[d->len++] = byte;
            return;
        }
        d->len = 0;
        if (byte < 0x80 && ASCII_KEYS[byte].alt) {
            if (d->meta)                 // Esc Esc x: an Esc, then Alt-x
                o.push(KEY_ESC);
            d->meta = true;
            emit(d, o, ASCII_KEYS[byte].plain, ASCII_KEYS[byte].alt);
            return;
        }
        // Esc and a key that has no Alt form: both, as typed.
        if (d->meta)
            o.push(KEY_ESC);
        d->meta = false;
        o.push(KEY_ESC);
        feed(d, byte, o);
        return;
    }
    if (byte < 0x20 || byte >= 0x7F) {  // a control byte breaks the sequence off
        clear(d);
        feed(d, byte, o);
        return;
    }
    if (d->len == int(sizeof d->buf)) { // runaway: swallowed up to its final byte
        bool final = d->buf[1] == '[' ? csi_final(byte) : (byte >= 0x40 && byte <= 0x7E);
        if (final)
            clear(d);
        return;
    }
    d->buf[d->len++] = byte;
    if (!seq_complete(d->buf, d->len))
        return;
    SeqKey k = seq_lookup(d->buf, d->len);
    d->len = 0;
    if (k.key == HK_NONE) {
        d->meta = false;
        return;
    }
    emit_seq(d, o, k);
}

} // namespace

void kmap_reset(KeyDecoder *d)
{
    *d = KeyDecoder{};
}

int kmap_feed(KeyDecoder *d, uint8_t byte, uint64_t now_ms, uint16_t out[KMAP_MAX_OUT])
{
    Out o{out, 0};
    // A pending sequence older than the timeout ends before this byte counts.
    o.n = kmap_expire(d, now_ms, out);
    d->last_ms = now_ms;
    feed(d, byte, o);
    return o.n;
}

int kmap_expire(KeyDecoder *d, uint64_t now_ms, uint16_t out[KMAP_MAX_OUT])
{
    Out o{out, 0};
    if (d->len == 0 || now_ms - d->last_ms < uint64_t(KMAP_ESC_TIMEOUT_MS))
        return 0;
    if (d->buf[0] == ESC && d->len == 1) {
        if (d->meta)
            o.push(KEY_ESC);
        o.push(KEY_ESC);
    } else if (d->buf[0] == ESC && d->len == 2) {
        // Alt-[ and Alt-O begin sequences; alone they are the keys.
        if (d->meta)
            o.push(KEY_ESC);
        o.push(d->buf[1] == 'O' ? 0x1800 : 0x1A00);
    }
    clear(d);
    return o.n;
}

int kmap_deadline_ms(const KeyDecoder *d, uint64_t now_ms)
{
    if (d->len == 0)
        return -1;
    uint64_t due = d->last_ms + uint64_t(KMAP_ESC_TIMEOUT_MS);
    return now_ms >= due ? 0 : int(due - now_ms);
}

uint16_t kmap_ascii_key(uint8_t c)
{
    return c < ASCII_KEYS.size() ? ASCII_KEYS[c].plain : 0;
}
