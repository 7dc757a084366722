// Reading, expanding and splitting script lines; the built-in values; the
// CASE filter and the variable commands. Everything here works on the
// line and token records and the variables, so the fuzz target and the
// tests can drive it without a running script.
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "screen/window.h"
#include "config/settings.h"
#include "core/core.h"
#include "modem/modem.h"
#include "platform/dosfs.h"
#include "modem/dialer.h"
#include "script/script.h"
#include "serial/serial.h"

// Holds the text of each script variable with one flag that says whether it came from the remote
// side. substitute_line reads it to expand references, and script_var_set and script_var_command
// write it. Variable numbers outside the accepted range fall back to entry 0 on both paths.
ScriptVar script_vars[SCRIPT_VARS];

namespace {

int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }
int lower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Character by character, ignoring case: <0, 0, >0.
int compare_nocase(const char *a, const char *b)
{
    // The unsigned casts make bytes above 127 sort after ASCII instead of before it. Testing x
    // alone for the end is enough, because at that point x equals y and both strings have ended.
    for (;; a++, b++) {
        const int x = upper(static_cast<unsigned char>(*a)), y = upper(static_cast<unsigned char>(*b));
        if (x != y || x == 0)
            return x - y;
    }
}

bool equal_nocase(const char *a, const char *b) { return compare_nocase(a, b) == 0; }

// Cut to at most max characters.
void copy_cut(char *dst, const char *src, size_t max)
{
    // dst needs room for max + 1 bytes, and it must not overlap src because memcpy does the
    // copying.
    size_t n = strlen(src);
    if (n > max)
        n = max;
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Insert n characters at position at of the line, with their remote marks.
void line_insert(ScriptLine *line, int at, const char *text, int n, bool remote)
{
    // Nothing here checks for room, so the caller must make sure the longer line still fits. The
    // tail moves first, terminator included, and the remote marks move in step so that text[i] and
    // remote[i] keep describing the same character.
    const int len = static_cast<int>(strlen(line->text));
    memmove(line->text + at + n, line->text + at, static_cast<size_t>(len - at + 1));
    memmove(line->remote + at + n, line->remote + at, static_cast<size_t>(len - at + 1));
    memcpy(line->text + at, text, static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        line->remote[at + i] = remote;
}

void line_delete(ScriptLine *line, int at, int n)
{
    const int len = static_cast<int>(strlen(line->text));
    memmove(line->text + at, line->text + at + n, static_cast<size_t>(len - at - n + 1));
    memmove(line->remote + at, line->remote + at + n, static_cast<size_t>(len - at - n + 1));
}

struct Builtin {
    const char *name;
    enum { B_BAUD, B_TIME, B_DATE, B_COM, B_DCD, B_FAIL, B_NAME } what;
};
// The names must be upper case, since only the script's side is folded when matching. The first
// row that matches as a prefix wins, so a longer name would have to stand before a shorter one
// that it begins with.
constexpr Builtin BUILTINS[] = {
    {"BAUD", Builtin::B_BAUD}, {"TIME", Builtin::B_TIME}, {"DATE", Builtin::B_DATE},
    {"COM", Builtin::B_COM},   {"DCD", Builtin::B_DCD},   {"FAIL", Builtin::B_FAIL},
    {"NAME", Builtin::B_NAME},
};

bool is_blank_delim(int c) { return c == ' ' || c == '\t' || c == ','; }

// Hours and minutes of "HH:MM" as minutes; a blank in the fourth position
// counts as '0'.
int clock_minutes(const char *text)
{
    char t[8] = "";
    copy_cut(t, text, 5);
    if (t[3] == ' ')
        t[3] = '0';
    // "08:30" gives 8 * 60 + 30 = 510. Text of three characters or fewer has no minutes part, so
    // "7" counts as 7:00, which is 420.
    const int h = atoi(t);
    const int m = strlen(t) > 3 ? atoi(t + 3) : 0;
    return h * 60 + m;
}

enum VarOp {
    OP_ASSIGN, OP_POS, OP_VAL, OP_STR, OP_RIGHT, OP_COPY, OP_ADD, OP_SUB, OP_MUL, OP_DIV,
    OP_TRIM, OP_CONCAT, OP_LEN, OP_TDIFF, OP_UPPER, OP_LOWER, OP_PAD, OP_PLAIN,
};
struct VarOpRow {
    const char *word;
    VarOp op;
};
constexpr VarOpRow VAR_OPS[] = {
    {"=", OP_ASSIGN},   {"POS", OP_POS},     {"VAL", OP_VAL},     {"STR", OP_STR},   {"RIGHT", OP_RIGHT},
    {"COPY", OP_COPY},  {"ADD", OP_ADD},     {"SUB", OP_SUB},     {"MUL", OP_MUL},   {"DIV", OP_DIV},
    {"TRIM", OP_TRIM},  {"CONCAT", OP_CONCAT}, {"LEN", OP_LEN},   {"TDIFF", OP_TDIFF}, {"UPPER", OP_UPPER},
    {"LOWER", OP_LOWER}, {"PAD", OP_PAD},
};

// The value is narrowed to 16 bits and padded with zeros to six characters, sign included: 42
// becomes "000042" and -5 becomes "-00005". out must hold 16 bytes.
void number_text(char *out, int v) { snprintf(out, 16, "%06d", static_cast<int16_t>(v)); }

// Selector words of a CASE block.
enum Selector { SEL_NONE, SEL_ELSE, SEL_EQ, SEL_GT, SEL_LT, SEL_LE, SEL_GE, SEL_NE, SEL_IN,
                SEL_EXIST, SEL_NOT_EXIST, SEL_TRUE, SEL_FALSE };
struct SelectorRow {
    const char *word;
    Selector sel;
};
// These words are matched exactly, including case, unlike the operator words of the variable
// commands.
constexpr SelectorRow SELECTORS[] = {
    {"?", SEL_ELSE}, {"=", SEL_EQ},  {">", SEL_GT},  {"<", SEL_LT},  {"~", SEL_IN},
    {"<=", SEL_LE},  {">=", SEL_GE}, {"<>", SEL_NE}, {"><", SEL_NE},
    {"EXIST", SEL_EXIST}, {"!EXIST", SEL_NOT_EXIST}, {"TRUE", SEL_TRUE}, {"FALSE", SEL_FALSE},
};

int host_file_exists(const char *name)
{
    DosFind f{};
    // An empty name counts as not existing without a search. The attribute mask lets hidden,
    // system and read-only files count as found.
    if (!name[0] || dos_findfirst(name, DOS_A_RDONLY | DOS_A_HIDDEN | DOS_A_SYSTEM, &f) != 0)
        return 0;
    dos_findclose(&f);
    return 1;
}

} // namespace

// The file test goes through a pointer so that another function can answer EXIST without touching
// the disk.
int (*case_file_exists)(const char *name) = host_file_exists;

int script_read_line(FILE *f, char *out, int max)
{
    // out must hold max + 1 bytes. Characters beyond max are read and dropped, so the next call
    // starts on a fresh line. An empty line returns 1, and so does a last line without a newline;
    // 0 means that not even one byte was left.
    int n = 0, c;
    bool any = false, ended = false;
    while ((c = getc(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (c == 0)
            ended = true;      // the text ends at a NUL; the rest of the line is skipped
        if (!ended && n < max)
            out[n++] = static_cast<char>(c);
    }
    if (n > 0 && out[n - 1] == '\r')
        n--;
    out[n] = 0;
    return any ? 1 : 0;
}

bool script_builtin(const char *name, int *len, char *out, int size)
{
    for (const Builtin &b : BUILTINS) {
        const int n = static_cast<int>(strlen(b.name));
        int i = 0;
        // Only a prefix has to match, and *len tells the caller how many letters to remove:
        // "TIMEX" matches TIME with length 4 and the X stays in the line. A name that ends early
        // fails on its terminator.
        while (i < n && upper(static_cast<unsigned char>(name[i])) == b.name[i])
            i++;
        if (i < n)
            continue;
        *len = n;
        switch (b.what) {
        case Builtin::B_BAUD: snprintf(out, size, "%ld", static_cast<long>(port_speed)); break;
        case Builtin::B_TIME: snprintf(out, size, "%s", time_text()); break;
        case Builtin::B_DATE: snprintf(out, size, "%s", date_text()); break;
        case Builtin::B_COM: snprintf(out, size, "%d", settings.CM); break;
        case Builtin::B_DCD: snprintf(out, size, "%d", com_carrier() ? 1 : 0); break;
        case Builtin::B_FAIL: snprintf(out, size, "%d", script_fail); break;
        case Builtin::B_NAME:
            // The quotes keep a destination with blanks in it together as one token. With no
            // destination the value is empty, without quotes.
            if (current_call.destination[0])
                snprintf(out, size, "\"%.39s\"", current_call.destination);
            else
                out[0] = 0;
            break;
        }
        return true;
    }
    return false;
}

void substitute_line(ScriptLine *line)
{
    char *s = line->text;
    int i = 0;
    while (s[i]) {
        // A percent sign that came from the remote is plain text and never starts a reference.
        if (s[i] != '%' || line->remote[i]) {
            i++;
            continue;
        }
        const int len = static_cast<int>(strlen(s));
        const char next = s[i + 1];
        if (is_digit(next) && !line->remote[i + 1]) {
            long num = 0;
            // The cap stops num from overflowing on a long run of digits, while the loop still
            // walks to the end of the run.
            for (int k = i + 1; is_digit(s[k]) && !line->remote[k]; k++)
                num = num < 1000 ? num * 10 + (s[k] - '0') : num;
            const int v = num <= 29 ? static_cast<int>(num) : 0;
            const ScriptVar &var = script_vars[v];
            const int vlen = static_cast<int>(strlen(var.text));
            // A value that would make the line too long is not inserted; the reference stays as
            // written and the scan moves on. The test uses the length before the reference is
            // removed, so it errs on the short side.
            if (vlen + len >= SCRIPT_EXPAND_LIMIT) {
                i++;
                continue;
            }
            line_delete(line, i, v <= 9 ? 2 : 3);
            // i stays where it is, so the inserted text is scanned next. Remote text takes the
            // other path, where i jumps over all of it.
            if (!var.remote) {
                line_insert(line, i, var.text, vlen, false);
                continue;      // references inside the variable are expanded too
            }
            // Remote text is inserted as data: only its enclosing quotes act.
            line_insert(line, i, var.text, vlen, true);
            if (vlen > 0 && var.text[0] == '"')
                line->remote[i] = false;
            if (vlen > 1 && var.text[vlen - 1] == '"')
                line->remote[i + vlen - 1] = false;
            i += vlen;
            continue;
        }
        // A doubled percent sign becomes a single literal one. Stepping past it matters: "%%1"
        // becomes "%1" and must not then be read as variable 1.
        if (next == '%' && !line->remote[i + 1]) {
            line_delete(line, i, 1);
            i++;
            continue;
        }
        char value[64];
        int nlen = 0;
        if (script_builtin(s + i + 1, &nlen, value, sizeof value)) {
            const int vlen = static_cast<int>(strlen(value));
            if (vlen + len >= SCRIPT_EXPAND_LIMIT) {
                i++;
                continue;
            }
            line_delete(line, i, 1 + nlen);
            line_insert(line, i, value, vlen, false);
            // An empty value leaves i alone, because the text after the reference has already
            // moved up to that position.
            i += vlen > 0 ? 1 : 0;
            continue;
        }
        i++;
    }
}

void tokenize_line(const ScriptLine *line, ScriptTokens *tok)
{
    // Clearing everything makes missing tokens empty strings, which the commands rely on when they
    // read operands that were not given.
    memset(tok, 0, sizeof *tok);
    const char *s = line->text;
    const int len = static_cast<int>(strlen(s));
    int pos = 0, n = 0;
    while (pos < len && n < SCRIPT_TOKENS) {
        // A run of blanks, tabs and commas counts as one separator. Remote ones do not separate,
        // so they become part of a token.
        while (pos < len && is_blank_delim(s[pos]) && !line->remote[pos])
            pos++;
        if (pos >= len)
            break;
        bool quoted = false;
        // A quote acts only at the start of a token and only if it is not remote: SAY "a b",c
        // gives the tokens SAY, a b and c. Two quotes in a row make an empty token that still
        // takes a slot.
        if (s[pos] == '"' && !line->remote[pos]) {
            quoted = true;
            pos++;
        }
        int k = 0;
        bool remote = false;
        while (pos < len) {
            const char c = s[pos];
            const bool r = line->remote[pos];
            if (!r && (quoted ? c == '"' : is_blank_delim(c))) {
                pos++;
                break;
            }
            if (k == SCRIPT_TOKEN_MAX)
                break;     // the rest begins the next token
            tok->t[n][k++] = c;
            // A single remote character marks the whole token as remote.
            remote = remote || r;
            pos++;
        }
        tok->t[n][k] = 0;
        tok->remote[n] = remote;
        n++;
    }
}

int16_t script_number(const char *text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    bool neg = false;
    if (*text == '-' || *text == '+')
        neg = *text++ == '-';
    // Digits accumulate modulo 65536 and the result is read as signed, so "40000" gives -25536.
    // Parsing stops at the first other character, and text without digits gives 0.
    uint16_t v = 0;
    while (is_digit(*text))
        v = static_cast<uint16_t>(v * 10 + (*text++ - '0'));
    if (neg)
        v = static_cast<uint16_t>(-v);
    return static_cast<int16_t>(v);
}

int on_off_argument(int current, const char *text)
{
    if (equal_nocase(text, "ON") || equal_nocase(text, "TRUE"))
        return 1;
    if (equal_nocase(text, "OFF") || equal_nocase(text, "FALSE"))
        return 0;
    // Any other text, including none, toggles the current state.
    return current ? 0 : 1;
}

void script_var_set(int n, const char *text, bool remote)
{
    if (n < 0 || n >= SCRIPT_VARS)
        n = 0;
    ScriptVar &v = script_vars[n];
    // Text that already starts with a quote, and empty text, is stored as it is. Other text is
    // wrapped in quotes so that it expands to a single token, and the cut at SCRIPT_VAR_MAX - 2
    // leaves room for both.
    if (!text[0] || text[0] == '"') {
        copy_cut(v.text, text, SCRIPT_VAR_MAX);
    } else {
        v.text[0] = '"';
        copy_cut(v.text + 1, text, SCRIPT_VAR_MAX - 2);
        strcat(v.text, "\"");
    }
    // An empty value is never marked as remote.
    v.remote = remote && text[0];
}

void script_var_command(const ScriptTokens *tok)
{
    const char *t0 = tok->t[0];
    int n = 0;
    // The digits after the first character select the variable, with the same limits as in
    // substitute_line; without digits it is variable 0.
    if (is_digit(t0[1])) {
        long num = 0;
        for (const char *p = t0 + 1; is_digit(*p); p++)
            num = num < 1000 ? num * 10 + (*p - '0') : num;
        n = num <= 29 ? static_cast<int>(num) : 0;
    }
    script_vars[n].text[0] = 0;
    script_vars[n].remote = false;

    const char *x = tok->t[2], *y = tok->t[3], *z = tok->t[4];
    bool remote = false;
    // The result is marked as remote if any token after the first is, even when the operator
    // yields only a number or ignores that token.
    for (int i = 1; i < SCRIPT_TOKENS; i++)
        remote = remote || tok->remote[i];

    // Without a known operator word, the first token after the variable is itself the value.
    VarOp op = OP_PLAIN;
    for (const VarOpRow &r : VAR_OPS)
        if (equal_nocase(tok->t[1], r.word))
            op = r.op;

    char out[SCRIPT_LINE_MAX + 1] = "";
    const int xlen = static_cast<int>(strlen(x));
    switch (op) {
    case OP_ASSIGN: copy_cut(out, x, 78); break;
    case OP_PLAIN: copy_cut(out, tok->t[1], 78); break;
    case OP_POS: {
        const int at = str_find_nocase(y, x);
        // The offset becomes a position counted from 1, which leaves 0 free to mean not found.
        number_text(out, at < 0 ? 0 : at + 1);
        break;
    }
    case OP_VAL: number_text(out, script_number(x)); break;
    case OP_STR: {
        int w = script_number(y);
        if (w > 80)
            w = 80;
        if (w < -80)
            w = -80;
        // A negative width aligns to the left: 42 with width 5 gives three blanks and then 42,
        // with -5 it gives 42 and then three blanks.
        snprintf(out, sizeof out, "%*d", w, script_number(x));
        break;
    }
    case OP_RIGHT: {
        int k = script_number(y);
        if (k > 80)
            k = 80;
        // "ABCDEF" with 2 starts at offset 4 and gives "EF". A count of zero or less, or one
        // beyond the length, gives the whole text.
        copy_cut(out, (k <= 0 || k > xlen) ? x : x + xlen - k, 80);
        break;
    }
    case OP_COPY: {
        int from = script_number(y);
        if (from > 80)
            from = 80;
        if (from <= 0 || from > xlen) {
            copy_cut(out, x, 80);
        } else {
            const int k = script_number(z);
            // "ABCDEF" from 2 for 3 gives "BCD". A count past the end stops at the end, and a
            // missing or negative count gives empty text.
            copy_cut(out, x + from - 1, k < 0 ? 0 : static_cast<size_t>(k));
        }
        break;
    }
    // The sum is formed as int and then wrapped to 16 bits, so 32767 plus 1 gives -32768.
    case OP_ADD: number_text(out, static_cast<int16_t>(script_number(x) + script_number(y))); break;
    case OP_SUB: number_text(out, static_cast<int16_t>(script_number(x) - script_number(y))); break;
    case OP_MUL: number_text(out, static_cast<int16_t>(script_number(x) * script_number(y))); break;
    case OP_DIV: {
        const int a = script_number(x), b = script_number(y);
        // Division by zero yields 0 instead of stopping the program.
        number_text(out, b == 0 ? 0 : static_cast<int16_t>(a / b));
        break;
    }
    case OP_TRIM:
        copy_cut(out, x, 80);
        trim_blanks(out);
        break;
    case OP_CONCAT: {
        size_t total = 0;
        for (int i = 2; i < SCRIPT_TOKENS && tok->t[i][0]; i++) {
            const size_t k = strlen(tok->t[i]);
            // A token that would bring the total to 80 or more is left out whole, not cut, and
            // joining ends there. An empty token ends it too.
            if (total + k >= 80)
                break;
            memcpy(out + total, tok->t[i], k);
            total += k;
            out[total] = 0;
        }
        break;
    }
    case OP_LEN: number_text(out, xlen); break;
    // "10:15" and "09:50" give 615 - 590 = 25 minutes. The result is negative when the second time
    // is later; there is no wrap at midnight.
    case OP_TDIFF: number_text(out, clock_minutes(x) - clock_minutes(y)); break;
    case OP_UPPER:
    case OP_LOWER:
        copy_cut(out, x, 80);
        for (char *p = out; *p; p++)
            *p = static_cast<char>(op == OP_UPPER ? upper(static_cast<unsigned char>(*p)) : lower(static_cast<unsigned char>(*p)));
        break;
    case OP_PAD: {
        int w = script_number(y);
        // The sign of the width picks the side: negative pads in front, positive behind. "AB" with
        // -5 and fill 0 gives "000AB".
        const bool before = w < 0;
        w = w < 0 ? -w : w;
        copy_cut(out, x, 80);
        const char fill = z[0] ? z[0] : ' ';
        if (w <= 80 && xlen < w) {
            const int k = w - xlen;
            if (before) {
                // The text moves right by k with its terminator before the gap is filled; filling
                // first would overwrite it.
                memmove(out + k, out, static_cast<size_t>(xlen + 1));
                memset(out, fill, static_cast<size_t>(k));
            } else {
                memset(out + xlen, fill, static_cast<size_t>(k));
                out[w] = 0;
            }
        }
        break;
    }
    }
    script_var_set(n, out, remote);
}

void case_open(CaseState *cs, const ScriptTokens *tok)
{
    cs->open = true;
    // With no branch active yet, ordinary lines between the opening and the first selector are
    // skipped.
    cs->active = cs->taken = false;
    copy_cut(cs->subject, tok->t[1], CASE_SUBJECT_MAX);
    cs->subject_remote = tok->remote[1];
}

CaseResult case_filter(CaseState *cs, const ScriptTokens *tok)
{
    const char *t0 = tok->t[0];
    // This is tested before the open check, so ESAC is consumed even when no block is open.
    if (strcmp(t0, "ESAC") == 0) {
        cs->open = cs->active = cs->taken = false;
        return CASE_CONSUMED;
    }
    if (!cs->open)
        return CASE_EXECUTE;
    Selector sel = SEL_NONE;
    for (const SelectorRow &r : SELECTORS)
        if (strcmp(t0, r.word) == 0)
            sel = r.sel;
    // A line that is not a selector belongs to the current branch and runs only if that branch was
    // chosen.
    if (sel == SEL_NONE)
        return cs->active ? CASE_EXECUTE : CASE_SKIP;

    const char *s = cs->subject, *t = tok->t[1];
    // The comparison is by text, not by value: "10" sorts before "9". Results of the numeric
    // variable commands are padded with zeros, so non-negative ones compare in numeric order.
    const int cmp = compare_nocase(s, t);
    bool on = false;
    switch (sel) {
    case SEL_NONE: break;
    // Only this selector looks at taken. The others are judged on their own, so with subject 5
    // both "= 5" and "> 4" run their lines.
    case SEL_ELSE: on = !cs->taken; break;
    case SEL_EQ: on = cmp == 0; break;
    case SEL_GT: on = cmp > 0; break;
    case SEL_LT: on = cmp < 0; break;
    case SEL_LE: on = cmp <= 0; break;
    case SEL_GE: on = cmp >= 0; break;
    case SEL_NE: on = cmp != 0; break;
    case SEL_IN: {
        char up_s[CASE_SUBJECT_MAX + 1], up_t[SCRIPT_TOKEN_MAX + 1];
        copy_cut(up_s, s, CASE_SUBJECT_MAX);
        copy_cut(up_t, t, SCRIPT_TOKEN_MAX);
        // An empty search text always matches.
        on = str_find_nocase(up_s, up_t) >= 0 || !t[0];
        break;
    }
    // A name that came from the remote is never looked up.
    case SEL_EXIST: on = !cs->subject_remote && case_file_exists(s); break;
    // A remote subject turns off both EXIST and !EXIST, so neither branch runs and a later "?" can
    // still be taken.
    case SEL_NOT_EXIST: on = !cs->subject_remote && !case_file_exists(s); break;
    case SEL_TRUE: on = script_number(s) != 0; break;
    case SEL_FALSE: on = script_number(s) == 0; break;
    }
    // Each selector line replaces the state of the branch before it, so a failed test also ends a
    // branch that was running.
    cs->active = on;
    if (on)
        cs->taken = true;
    return CASE_CONSUMED;
}
