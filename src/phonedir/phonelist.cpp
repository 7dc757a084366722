// The listing of directory entries: the six column sets and the rows the
// directory screen draws, built as text so that any record, however
// damaged, gives a row of at most 78 characters.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "common/common.h"
#include "config/settings.h"
#include "phonedir/phonedir.h"

namespace {

constexpr int ROW_MAX = 78;

// The protocol column's labels by code minus 40h.
constexpr const char *PROTOCOL_LABELS[] = {
    "   ", "T  ", "1k ", "?  ", "X  ", "Wx ", "Y  ", "BY ", "?  ", "SL ", "CB ", "ML ", "?  ",
    "E0 ", "E1 ", "E2 ", "E3 ", "E4 ", "E5 ", "E6 ", "E7 ", "E8 ", "E9 ",
};

void protocol_label(char code, char out[4])
{
    const int i = static_cast<unsigned char>(code) - 0x40;
    if (code == PROTOCOL_NONE || i < 0 || i >= static_cast<int>(std::size(PROTOCOL_LABELS))) {
        strcpy(out, "   ");
        return;
    }
    strcpy(out, PROTOCOL_LABELS[i]);
    if (out[0] == 'E' && out[1] >= '0' && out[1] <= '9') {
        const ExternalProtocolRow &row = settings.ext[out[1] - '0'];
        char code2[3] = {row.code[0], row.code[1], 0};
        snprintf(out, 4, "%-3s", code2);
    }
}

const char *flag_text(char f) { return f == 'T' ? "TRUE" : (f == 'F' ? "FALSE" : ""); }

// Text of a field that may lack its NUL (a record not loaded through the
// page buffer): at most size - 1 characters.
std::string_view field(const char *f, size_t size) { return std::string_view(f, strnlen(f, size - 1)); }
#define FIELD(e, m) static_cast<int>(field((e).m, sizeof (e).m).size()), (e).m

void calls_and_time(const PhoneEntry &e, char *out, int size)
{
    if (e.calls != 0)
        snprintf(out, static_cast<size_t>(size), "%5d%4ld:%02ld", e.calls, static_cast<long>(e.minutes) / 60,
                 static_cast<long>(e.minutes) % 60);
    else
        out[0] = 0;
    const size_t n = strlen(out);
    if (n < 13) {
        memset(out + n, ' ', 13 - n);
        out[13] = 0;
    }
}

void protocol_column(const PhoneEntry &e, char *out, int size)
{
    char label[4];
    protocol_label(e.transfer, label);
    if (e.bytes_sent || e.bytes_received)
        snprintf(out, static_cast<size_t>(size), "%s%5ld%6ld", label, static_cast<long>(e.bytes_sent) >> 10,
                 static_cast<long>(e.bytes_received) >> 10);
    else
        snprintf(out, static_cast<size_t>(size), "%s", label);
}

} // namespace

void phone_mode_columns(const PhoneEntry &e, int mode, char *out, int size)
{
    char a[64], b[64];
    const size_t n = static_cast<size_t>(size);
    switch (mode) {
    case 0: {
        char speed[6];
        phone_speed_text(e.baud, speed);
        snprintf(out, n, "%-10.*s%-15.*s%-5.5s %s %c %d %d", FIELD(e, hours), FIELD(e, phone), e.date, speed,
                 e.parity < 4 ? "NEOM"[e.parity] : '?', e.data_bits, e.stop_bits);
        break;
    }
    case 1:
        calls_and_time(e, a, sizeof a);
        protocol_column(e, b, sizeof b);
        snprintf(out, n, "%s%-9.*s%-6.*s%s", a, FIELD(e, date), FIELD(e, time), b);
        break;
    case 2:
        calls_and_time(e, a, sizeof a);
        protocol_column(e, b, sizeof b);
        snprintf(out, n, "%s%-15.*s%s", a, FIELD(e, script), b);
        break;
    case 3: {
        char masked[32];
        fill_text(masked, '*', static_cast<int>(field(e.password, sizeof e.password).size()));
        snprintf(out, n, "%-24s%-6s%-6s%s", masked, flag_text(e.vt100), flag_text(e.strip), flag_text(e.half_duplex));
        break;
    }
    case 4:
        snprintf(out, n, "%-10.*s%-32.*s", FIELD(e, hours), FIELD(e, comment1));
        break;
    default:
        snprintf(out, n, "%-42.*s", FIELD(e, comment2));
        break;
    }
}

void phone_entry_row(const PhoneEntry &e, int number, int mode, char *out, int size)
{
    char row[256], cols[160];
    if (phone_entry_in_use(e)) {
        phone_mode_columns(e, mode, cols, sizeof cols);
        snprintf(row, sizeof row, "%3d%c%-30.*s %s", number, e.mark ? e.mark : ' ', FIELD(e, name), cols);
    } else {
        snprintf(row, sizeof row, "%3d%-32s%-43s", number, " ", " ");
    }
    row[ROW_MAX] = 0;
    copy_bounded(out, row, size);
}
