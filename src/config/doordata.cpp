// ZRDOOR.DAT: format, parse, write in one piece, read back in door mode.
#include "config/doordata.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "modem/calllog.h"
#include "modem/dialer.h"
#include "phonedir/phonedir.h"
#include "platform/platform.h"
#include "screen/keyboard.h"

// The one record that both directions share. door_data_write formats whatever it holds at that
// moment, so it has to be filled beforehand; door_data_readback parses the file over it and then
// copies the values on to the call, settings and door variables. Fields the file does not supply
// keep what they had here.
DoorData door_data;
// Null means there is nothing more to do after a read-back.
void (*door_return_hook)(const DoorData &, int) = nullptr;

namespace {

enum class Kind { Text, Number };
// One text line, described by where its field lies in DoorData. The offset that does not apply is
// 0, which is also a valid offset, so kind has to be tested before either is used.
struct LineField {
    Kind kind;
    size_t text;   // offset of the char[81] field
    size_t number; // offset of the int field
};

#define DOOR_TEXT(f) {Kind::Text, offsetof(DoorData, f), 0}
#define DOOR_NUMBER(f) {Kind::Number, 0, offsetof(DoorData, f)}

// Lines 1 to 24 in file order.
constexpr LineField LINES[] = {
    DOOR_TEXT(command),   DOOR_TEXT(upsince),      DOOR_TEXT(status_name2), DOOR_TEXT(dest_copy),
    DOOR_TEXT(connect_time), DOOR_TEXT(text6),     DOOR_TEXT(text7),        DOOR_TEXT(text8),
    DOOR_NUMBER(n1),      DOOR_NUMBER(n2),         DOOR_NUMBER(capture_count), DOOR_TEXT(text12),
    DOOR_TEXT(return_dir), DOOR_TEXT(ext_dir),     DOOR_TEXT(text15),       DOOR_TEXT(startup_dir),
    DOOR_TEXT(dial),      DOOR_TEXT(dest),         DOOR_TEXT(last_call),    DOOR_TEXT(script),
    DOOR_TEXT(password),  DOOR_TEXT(xfer_name),    DOOR_TEXT(run_label),    DOOR_TEXT(xfer_start),
};
// A line's place in the table is its line number in the file, so an entry added or dropped would
// shift the lines after it and the count door_data_parse returns.
static_assert(sizeof LINES / sizeof LINES[0] == 24);

char *text_of(DoorData &d, const LineField &f) { return reinterpret_cast<char *>(&d) + f.text; }
const char *text_of(const DoorData &d, const LineField &f) { return reinterpret_cast<const char *>(&d) + f.text; }
// Returns a reference so that door_data_parse can have the number stored straight into the record.
int &number_of(DoorData &d, const LineField &f) { return *reinterpret_cast<int *>(reinterpret_cast<char *>(&d) + f.number); }
int number_of(const DoorData &d, const LineField &f)
{
    return *reinterpret_cast<const int *>(reinterpret_cast<const char *>(&d) + f.number);
}

// The packed line's fixed-width fields, in column order. A value too big
// for its columns is written as the largest that fits, so the columns
// after it stay where a reader looks for them.
enum class Pack { Digit, Offset32, Plain, Wide };
// The two flags tell get_value and set_value which type lies at the offset; with both false it is
// an int. A flag that disagrees with the member's type would make them touch the wrong number of
// bytes.
struct PackField {
    int col, width;
    Pack how;
    size_t field;    // offset in DoorData
    bool is_long, is_char;
};

#define PK_INT(c, w, how, f) {c, w, how, offsetof(DoorData, f), false, false}
#define PK_LONG(c, w, f) {c, w, Pack::Wide, offsetof(DoorData, f), true, false}
#define PK_CHAR(c, how, f) {c, 1, how, offsetof(DoorData, f), false, true}

// Columns 21, 30, 48, 53, 57 and 61 belong to no field and stay blank as separators. Column 39 has
// no field either; packed_line puts a '0' there. The last field ends in column 64, which matches
// DOOR_PACKED_LENGTH.
constexpr PackField PACKED[] = {
    PK_CHAR(0, Pack::Plain, state0),
    PK_INT(1, 1, Pack::Digit, flags[0]), PK_INT(2, 1, Pack::Digit, flags[1]), PK_INT(3, 1, Pack::Digit, flags[2]),
    PK_INT(4, 1, Pack::Digit, flags[3]), PK_INT(5, 1, Pack::Digit, flags[4]), PK_INT(6, 1, Pack::Digit, flags[5]),
    PK_INT(7, 1, Pack::Digit, flags[6]),
    PK_INT(8, 1, Pack::Digit, call_in_progress), PK_INT(9, 1, Pack::Digit, beeps_off),
    PK_INT(10, 1, Pack::Digit, strip_8th),
    PK_INT(11, 1, Pack::Offset32, entry), PK_INT(12, 1, Pack::Offset32, page),
    PK_LONG(13, 8, sent), PK_LONG(22, 8, received),
    PK_INT(31, 1, Pack::Digit, flag31),
    PK_INT(32, 1, Pack::Digit, v_overlay_disabled), PK_INT(33, 1, Pack::Digit, v_d),
    PK_INT(34, 1, Pack::Digit, v_l), PK_INT(35, 1, Pack::Digit, v_s), PK_INT(36, 1, Pack::Digit, v_minus),
    PK_INT(37, 1, Pack::Digit, flag37), PK_INT(38, 1, Pack::Digit, option_s),
    PK_INT(40, 1, Pack::Digit, option_m), PK_INT(41, 1, Pack::Digit, option_m2),
    PK_CHAR(42, Pack::Offset32, state42), PK_CHAR(43, Pack::Offset32, method),
    PK_INT(44, 4, Pack::Wide, alarm_hz),
    PK_INT(49, 1, Pack::Digit, flag49),
    PK_INT(50, 3, Pack::Wide, value50), PK_INT(54, 3, Pack::Wide, value54), PK_INT(58, 3, Pack::Wide, value58),
    PK_INT(62, 3, Pack::Wide, option_t),
};

long get_value(const DoorData &d, const PackField &f)
{
    const char *p = reinterpret_cast<const char *>(&d) + f.field;
    // Read as unsigned, a character above 7Fh gives 128 to 255 instead of a negative number, which
    // the clamp in packed_line would turn into 0.
    if (f.is_char)
        return static_cast<unsigned char>(*p);
    if (f.is_long)
        return *reinterpret_cast<const long *>(p);
    return *reinterpret_cast<const int *>(p);
}

void set_value(DoorData &d, const PackField &f, long v)
{
    char *p = reinterpret_cast<char *>(&d) + f.field;
    if (f.is_char)
        *p = static_cast<char>(v);
    else if (f.is_long)
        *reinterpret_cast<long *>(p) = v;
    else
        *reinterpret_cast<int *>(p) = static_cast<int>(v);
}

// The largest number with this many decimal digits: for width 3, m grows to 1000 and the result is
// 999.
long max_of_width(int width)
{
    long m = 1;
    for (int i = 0; i < width; i++)
        m *= 10;
    return m - 1;
}

std::string packed_line(const DoorData &d)
{
    std::string s(DOOR_PACKED_LENGTH, ' ');
    s[39] = '0';
    for (const PackField &f : PACKED) {
        long v = get_value(d, f);
        switch (f.how) {
        case Pack::Plain:
            s[f.col] = v >= 32 && v < 127 ? char(v) : ' ';  // never a control in a text line
            break;
        case Pack::Offset32:
            // The limit of 94 makes the highest character 126, a '~'. An entry of 100 is therefore
            // written as '~' and comes back as 94.
            v = std::clamp(v, 0L, 94L);                      // a printable character
            s[f.col] = char(v + 32);
            break;
        case Pack::Digit:
            s[f.col] = char('0' + std::clamp(v, 0L, 9L));
            break;
        case Pack::Wide: {
            char buf[24];
            // After the clamp the zero-padded text is exactly as wide as the field, so the
            // replacement leaves the line's length alone. An alarm_hz of 440 becomes "0440", and a
            // negative value becomes all zeros.
            snprintf(buf, sizeof buf, "%0*ld", f.width, std::clamp(v, 0L, max_of_width(f.width)));
            s.replace(size_t(f.col), size_t(f.width), buf);
            break;
        }
        }
    }
    return s;
}

void unpack_line(const char *s, size_t n, DoorData &d)
{
    for (const PackField &f : PACKED) {
        // A short line fills the fields it covers completely, and the others keep their values.
        // With 43 characters, state42 is still read but method in column 43 is not.
        if (size_t(f.col + f.width) > n)
            continue;
        const char *p = s + f.col;
        switch (f.how) {
        case Pack::Plain: set_value(d, f, static_cast<unsigned char>(*p)); break;
        case Pack::Offset32:
            // A control character would give a negative number here, so the field is left as it
            // was.
            if (static_cast<unsigned char>(*p) >= 32)
                set_value(d, f, static_cast<unsigned char>(*p) - 32);
            break;
        case Pack::Digit:
            if (*p >= '0' && *p <= '9')
                set_value(d, f, *p - '0');
            break;
        case Pack::Wide: {
            // The number is stored when all its columns are digits; a blank or a sign among them
            // leaves the old value in place. The widest field has 8 digits, which a long can hold.
            long v = 0;
            bool ok = true;
            for (int k = 0; k < f.width; k++) {
                if (p[k] < '0' || p[k] > '9') {
                    ok = false;
                    break;
                }
                v = v * 10 + (p[k] - '0');
            }
            if (ok)
                set_value(d, f, v);
            break;
        }
        }
    }
}

// A text as one line: a CR or LF in it would move every line after it.
void put_text_line(std::string &out, const char *text)
{
    for (const char *p = text; *p; p++)
        out.push_back(*p == '\r' || *p == '\n' ? ' ' : *p);
    out += "\r\n";
}

// Leading blanks and text after the digits are accepted, so " 12abc" gives 12. An empty line fails
// because strtol then moves nowhere. On failure out is left untouched.
bool parse_number(const std::string &line, int &out)
{
    const char *p = line.c_str();
    char *end;
    // strtol sets errno on overflow but does not clear it, so an older error would otherwise look
    // like a bad number.
    errno = 0;
    const long v = strtol(p, &end, 10);
    // The range test matters where long is wider than int.
    if (end == p || errno != 0 || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

std::string door_data_format(const DoorData &d)
{
    std::string out;
    for (const LineField &f : LINES) {
        if (f.kind == Kind::Text) {
            put_text_line(out, text_of(d, f));
        } else {
            out += std::to_string(number_of(d, f));
            out += "\r\n";
        }
    }
    out += packed_line(d);
    out += "\r\n";
    return out;
}

// The text needs no terminator, since n bounds it. Lines are stored as they are read, so a stop
// halfway leaves the earlier fields already replaced.
int door_data_parse(const char *text, size_t n, DoorData &d)
{
    size_t pos = 0;
    int taken = 0;
    auto next_line = [&](std::string &line) {
        if (pos >= n)
            return false;
        const char *start = text + pos;
        const void *nl = memchr(start, '\n', n - pos);
        // A last line without a line feed still counts as a line, and so does an empty one in the
        // middle.
        const size_t len = nl ? size_t(static_cast<const char *>(nl) - start) : n - pos;
        line.assign(start, len);
        pos += len + (nl ? 1 : 0);
        // Lines that end in a bare LF are accepted too.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    };
    std::string line;
    for (const LineField &f : LINES) {
        if (!next_line(line))
            return taken;
        if (f.kind == Kind::Text) {
            copy_bounded(text_of(d, f), line.c_str(), DOOR_TEXT_MAX + 1);
        } else if (!parse_number(line, number_of(d, f))) {
            return taken;
        }
        taken++;
    }
    if (!next_line(line))
        return taken;
    unpack_line(line.data(), line.size(), d);
    // The packed line counts as taken however short it was.
    return taken + 1;
}

int door_data_write(const char *path)
{
    const std::string text = door_data_format(door_data);
    if (file_replace(path, text.data(), static_cast<unsigned>(text.size())) != 0)
        return -1;
    char host[4096];
    // chmod works on the host's file name, so the DOS path is translated first, and the mode is
    // set once the new file is in place.
    if (dos_host_path(path, host, sizeof host) == 0)
        chmod(host, 0600);
    return 0;
}

void door_data_readback()
{
    char path[128];
    home_path(path, "ZRDOOR.DAT");
    FILE *f = text_open_retry(path);
    if (!f)
        return;
    std::string text;
    char buf[4096];
    size_t got;
    // The file is small; a runaway one is read only as far as its lines go.
    while (text.size() < 65536 && (got = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, got);
    fclose(f);
    DoorData &d = door_data;
    // With no line taken, the running values stay as they are. After a partial read they are all
    // set from door_data, using its earlier contents for the lines that were not reached.
    if (door_data_parse(text.data(), text.size(), d) == 0)
        return;
    copy_bounded(door_upsince_text, d.upsince, sizeof door_upsince_text);
    copy_bounded(door_dest_copy, d.dest_copy, sizeof door_dest_copy);
    copy_bounded(door_text12, d.text12, sizeof door_text12);
    copy_bounded(door_return_dir, d.return_dir, sizeof door_return_dir);
    door_upsince_n1 = d.n1;
    door_upsince_n2 = d.n2;
    // An empty text here would wipe a value the terminal already has, so this field and
    // startup_dir are taken over when they hold something. The other texts are copied even when
    // empty.
    if (d.connect_time[0])
        copy_bounded(connect_time, d.connect_time, sizeof connect_time);
    if (d.startup_dir[0])
        copy_bounded(startup_dir, d.startup_dir, sizeof startup_dir);
    call_in_progress = d.call_in_progress != 0;
    copy_bounded(current_call.dial_string, d.dial, sizeof current_call.dial_string);
    copy_bounded(current_call.destination, d.dest, sizeof current_call.destination);
    copy_bounded(current_call.last_called, d.last_call, sizeof current_call.last_called);
    copy_bounded(current_call.script_name, d.script, sizeof current_call.script_name);
    copy_bounded(current_call.password, d.password, sizeof current_call.password);
    // The record holds the method less 32, as unpack_line left it. A 'Z' (90) in the file becomes
    // 58 in d.method and is turned back into 'Z' here.
    current_call.transfer_method = static_cast<char>(d.method + 32);
    call_entry = d.entry;
    call_page = d.page;
    call_bytes_sent = d.sent;
    call_bytes_received = d.received;
    quiet_mode = d.beeps_off != 0;
    settings.strip_8th = d.strip_8th != 0;
    door_v_overlay = d.v_overlay_disabled != 0;
    door_v_d = d.v_d != 0;
    door_v_l = d.v_l != 0;
    door_v_s = d.v_s != 0;
    door_v_minus = d.v_minus != 0;
    door_option_s = d.option_s;
    door_option_m = d.option_m;
    door_option_m2 = d.option_m2;
    // Zero or less keeps the present frequency.
    if (d.alarm_hz > 0)
        alarm_base_hz = d.alarm_hz;
    door_option_t = d.option_t;
    // The hook comes last so that it finds the call, the directories and the options already
    // restored.
    if (door_return_hook)
        door_return_hook(d, door_state_value(3));
}
