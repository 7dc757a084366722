// Macro table and file, the playback engine, the recorder and the
// function-key screen.
//
// Where this departs from the obvious: a '%' code takes its decimal digits
// only while the code stays within 255. Recordings write '%' as "%37", so a
// recorded '%' followed by a typed digit ("%375") must still play back as
// '%' and that digit; no code above 255 can name a character anyway.
#include "config/macros.h"

#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "modem/dialer.h"
#include "platform/conio.h"
#include "platform/dosfs.h"
#include "screen/keyboard.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "serial/timer.h"

// Set by macro_set_text and cleared by load_macros or a successful save_macros. While it is false
// save_macros does nothing, so code that writes to the table directly has to set it.
bool macros_changed = false;

namespace {

constexpr char KEY_ESC = 0x1B;
constexpr uint8_t EXTENDED = 0xFF;    // in the playback buffer: the next byte is a scan code
// With fewer than 32 unread bytes the buffer is topped up to 128. The margin keeps a code such as
// "{PGUP}" from being split at the end of what has been read, which brace_name would take for a
// '{' without its closing brace.
constexpr int REFILL_BELOW = 32;
constexpr int REFILL_TO = 128;
constexpr int FILE_LINE_MAX = 252;
constexpr int NAME_BRACE_REACH = 6;   // '{' + at most five characters + '}'

// Playback state.
uint8_t buffer[MACRO_BUFFER_MAX + 1];
int count = 0;
// Index of the next byte to play. It stays between 0 and count, and the bytes from here up to
// count are still to come.
int position = 0;
bool playing = false;
// Set by the {?} code, and cleared by macro_input_pause_clear or by starting another macro or
// recording. macro_resume leaves it alone.
bool paused = false;
int playback_handle = -1;
int recorder_handle = -1;
bool from_file = false;             // the buffer holds a recording

// A table with no far buffer behind it (before start-up) reads as empty.
uint8_t *slot_ptr(int slot)
{
    if (!macro_table || slot < 0 || slot >= MACRO_COUNT)
        return nullptr;
    // Slots lie one after the other at a fixed size, so no slot needs a pointer of its own.
    return macro_table + slot * MACRO_SLOT_BYTES;
}

int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// When extended is set, code is a scan code and goes out behind an Esc; otherwise it is the
// character itself.
struct NamedKey {
    const char *name;
    bool extended;
    uint8_t code;
};
// Names are in capitals because brace_name raises what it read before comparing, and they have at
// most five characters because it looks no further.
constexpr NamedKey named_keys[] = {
    {"UP", true, 0x48},   {"DOWN", true, 0x50}, {"LEFT", true, 0x4B}, {"RIGHT", true, 0x4D},
    {"HOME", true, 0x47}, {"END", true, 0x4F},  {"PGUP", true, 0x49}, {"PGDN", true, 0x51},
    {"INS", true, 0x52},  {"DEL", true, 0x53},  {"BS", false, 0x08},  {"ESC", false, 0x1B},
    {"TAB", false, 0x09}, {"BTAB", true, 0x0F}, {"^END", true, 0x75}, {"^PRT", true, 0x72},
    {"NUL", true, 0xFF},
};

// The Alt combination of a character for the {@x} form; 0 when it has none.
uint8_t alt_scan(int c)
{
    // Indexed by the letter's place in the alphabet, since the scan codes follow the rows of the
    // keyboard instead.
    static constexpr uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                            0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                            0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    static constexpr struct { char c; uint8_t scan; } others[] = {
        {'-', 0x82}, {'=', 0x83}, {'>', 0x84}, {'.', 0x85}, {'<', 0x86}, {'/', 0x87}, {';', 0x88},
    };
    c = upper(c);
    if (c >= 'A' && c <= 'Z')
        return letters[c - 'A'];
    // The digits run from 0x78 for '1' to 0x80 for '9', so '3' gives 0x7A. '0' comes after '9' on
    // the keyboard and takes 0x81.
    if (c >= '1' && c <= '9')
        return static_cast<uint8_t>(0x78 + c - '1');
    if (c == '0')
        return 0x81;
    for (const auto &o : others)
        if (o.c == c)
            return o.scan;
    return 0;
}

void set_char(char *key, int c)
{
    key[0] = static_cast<char>(c);
    key[1] = 0;
}

// A key is an Esc followed by its scan code, so the buffer needs three bytes. A plain Esc has a
// zero in the second byte, and that is how the two are told apart.
void set_extended(char *key, int scan)
{
    key[0] = KEY_ESC;
    key[1] = static_cast<char>(scan);
    key[2] = 0;
}

// Put text into the playback buffer at the position (what does not fit is dropped).
void insert_text(const char *text)
{
    int n = static_cast<int>(strlen(text));
    if (n > MACRO_BUFFER_MAX - count)
        n = MACRO_BUFFER_MAX - count;
    if (n <= 0)
        return;
    // The unread rest moves up to make a gap, and position stays at the start of the new text,
    // which is therefore played next. The buffer has no terminator; count marks its end.
    memmove(buffer + position + n, buffer + position, static_cast<size_t>(count - position));
    memcpy(buffer + position, text, static_cast<size_t>(n));
    count += n;
}

// For codes that give no key and so have nothing to pass to recorder_key.
void record_text(const char *text)
{
    if (recorder_handle >= 0)
        dos_write(recorder_handle, text, static_cast<unsigned>(strlen(text)));
}

// After '%': 1 when a key was produced.
bool percent_code(char *key)
{
    if (position < count && buffer[position] >= '0' && buffer[position] <= '9') {
        int value = 0;
        while (position < count && buffer[position] >= '0' && buffer[position] <= '9') {
            // For "%375" the value goes 3, 37 and then 375, which is too big. The loop stops with
            // 37, a '%', and the 5 stays in the buffer as the next key.
            const int next = value * 10 + (buffer[position] - '0');
            if (next > 255)
                break;
            value = next;
            position++;
        }
        // "%0" is used up without giving a key, because a zero in key[0] means that there is none.
        if (value == 0)
            return false;
        set_char(key, value);
        return true;
    }
    const int code = position < count ? upper(buffer[position]) : 0;
    char text[40] = "";
    switch (code) {
    case 'B':
        snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(port.baud));
        break;
    case 'C':
        snprintf(text, sizeof text, "%d", settings.CM);
        break;
    case 'P':
        copy_bounded(text, current_call.password, sizeof text);
        break;
    case 'R':
        strcpy(text, door_state_value(5) ? "ctty" : "rem");
        break;
    default:
        // The character after the '%' has not been consumed, so it plays next as an ordinary one.
        // A '%' at the very end also comes here.
        set_char(key, '%');
        return true;
    }
    // Stepping over the letter first puts the inserted text between it and the rest of the macro.
    // No key is returned yet: macro_feed goes on and reads that text like the rest of the buffer,
    // acting on any codes in it.
    position++;
    insert_text(text);
    return false;
}

// After '{': 1 when a key was produced. The position is at the name.
bool brace_name(char *key)
{
    int close = -1;
    for (int i = position; i < count && i < position + NAME_BRACE_REACH; i++)
        if (buffer[i] == '}') {
            close = i;
            break;
        }
    const int len = close - position;
    // With no closing brace in reach, or with "{}", the '{' is an ordinary character and the text
    // behind it plays as it stands.
    if (close < 0 || len < 1 || len > 5) {
        set_char(key, '{');
        return true;
    }
    char name[6];
    for (int i = 0; i < len; i++)
        name[i] = static_cast<char>(upper(buffer[position + i]));
    name[len] = 0;
    // Taken before position moves past the brace.
    const uint8_t raw1 = len == 2 ? buffer[position + 1] : 0;
    position = close + 1;

    // Playing stops here with the rest of the macro still in the buffer, where macro_resume can
    // pick it up.
    if (strcmp(name, "?") == 0) {
        playing = false;
        paused = true;
        return false;
    }
    if (name[0] == '@' && len == 2) {
        const uint8_t scan = alt_scan(raw1);
        if (!scan)
            return false;
        set_extended(key, scan);
        return true;
    }
    if (name[0] == 'F' && len == 2 && name[1] >= '1' && name[1] <= '9') {
        // The function keys' scan codes are consecutive: F1 is 58 + 1 = 59 and F9 is 67.
        set_extended(key, 58 + name[1] - '0');
        return true;
    }
    for (const NamedKey &k : named_keys)
        if (strcmp(k.name, name) == 0) {
            if (k.extended)
                set_extended(key, k.code);
            else
                set_char(key, k.code);
            return true;
        }
    // A name that is not in the table disappears together with its braces.
    return false;
}

// Keeps the buffer fed from the playback file.
void refill_from_file()
{
    playing = true;
    if (count - position >= REFILL_BELOW)
        return;
    // The unread bytes slide to the front so that there is room behind them; position has to go
    // back to 0 with them.
    memmove(buffer, buffer + position, static_cast<size_t>(count - position));
    count -= position;
    position = 0;
    // A read may return less than was asked for, so it is repeated until the buffer reaches its
    // mark. End of file and a read error both close the handle, and what is already in the buffer
    // still plays.
    while (count < REFILL_TO) {
        uint8_t chunk[REFILL_TO];
        const int want = REFILL_TO - count;
        const int n = dos_read(playback_handle, chunk, static_cast<unsigned>(want));
        if (n <= 0) {
            dos_close(playback_handle);
            playback_handle = -1;
            break;
        }
        for (int i = 0; i < n; i++)
            buffer[count++] = chunk[i] ? chunk[i] : EXTENDED;
    }
}

// The limit is needed for a text that fills its space without a terminator. Whatever was left in
// the buffer is discarded.
void start_buffer(const char *text, int limit)
{
    int n = 0;
    while (n < limit && text[n])
        n++;
    memcpy(buffer, text, static_cast<size_t>(n));
    count = n;
    position = 0;
    playing = true;
    paused = false;
    from_file = false;
}

// The name rules of the recorder's prompt: 1 with a path, 0 when the user left.
int ask_recording_name(const char *title, char *path)
{
    win_open(1, 8, 80, 12, title);
    con_cputs("Enter Name of Macro File: ");
    char name[80] = "";
    const int esc = input_new(name, 77, 0);
    trim_blanks(name);
    if (esc || !name[0]) {
        win_close();
        return 0;
    }
    macro_recording_path(name, path);
    return 1;
}

void recording_open_failed(char *path)
{
    error_access(path);
    char key[4];
    kbd_wait(key);
    win_close();
}

// Small letters are refused, so the name has to be upper-cased beforehand, as exchange_files does.
// Characters above 7Fh are refused too.
bool valid_macro_name(const char *name)
{
    if (!name[0])
        return false;
    for (const char *p = name; *p; p++) {
        const int c = static_cast<uint8_t>(*p);
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '&' || c == '-' ||
                        c == '_';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// Playback.

void macro_feed(char *key)
{
    // The caller's buffer needs at least three bytes. A zero in key[0] on return means that there
    // was no key.
    key[0] = key[1] = key[2] = 0;
    if (playback_handle >= 0)
        refill_from_file();
    while (playing && position < count) {
        const int c = buffer[position++];
        bool produced = true;
        // The rest of a macro is a comment. A recording never has one: the
        // recorder writes the comment character as typed.
        if (c == static_cast<uint8_t>(settings.CC) && settings.CC && !from_file) {
            // Skipping to the end also drops anything inserted or waiting behind the comment
            // character.
            position = count;
            break;
        } else if (c == '|') {
            set_char(key, '\r');
        } else if (c == '~') {
            delay_ms(settings.TL);
            record_text("~");
            produced = false;
        } else if (c == '%') {
            produced = percent_code(key);
        } else if (c == '{') {
            produced = brace_name(key);
        } else if (c == EXTENDED) {
            // A lead byte with nothing behind it is dropped.
            if (position >= count)
                break;
            const int scan = buffer[position++];
            if (scan)
                set_extended(key, scan);
            else
                produced = false;
        } else {
            set_char(key, c);
        }
        if (produced && key[0]) {
            if (settings.MD > 0)
                delay_ms(settings.MD);
            // One key per call; position remembers where the next call goes on.
            return;
        }
        // A code that gave no key (a delay, an inserted text, an unknown
        // name) goes straight on to the next character.
        key[0] = key[1] = key[2] = 0;
    }
    // An open playback file may still have more to give, so an empty buffer ends the playing when
    // there is none.
    if (position >= count && playback_handle < 0)
        playing = false;
}

void macro_start(int n)
{
    const uint8_t *slot = slot_ptr(n);
    // A slot that does not exist also stops the macro that is running.
    if (!slot) {
        playing = false;
        return;
    }
    start_buffer(reinterpret_cast<const char *>(slot), MACRO_SLOT_BYTES);
}

void macro_start_text(const char *text) { start_buffer(text ? text : "", MACRO_BUFFER_MAX - 1); }

// An open recording counts even while the buffer is empty, since the next macro_feed fills it. A
// macro halted by {?} does not count.
bool macro_playing() { return (playing && position < count) || playback_handle >= 0; }

bool macro_input_pause() { return paused; }

void macro_input_pause_clear() { paused = false; }

void macro_resume()
{
    if (position < count)
        playing = true;
}

bool playback_file_open() { return playback_handle >= 0; }

void playback_close()
{
    if (playback_handle >= 0)
        dos_close(playback_handle);
    playback_handle = -1;
    // Table macros use the same buffer, so one that is still running is dropped as well.
    count = position = 0;
    playing = false;
}

int playback_open(const char *path)
{
    // Closing first means that a failed open leaves nothing playing. After a good one the buffer
    // is empty until macro_feed first reads from the file.
    playback_close();
    const int h = dos_open(path, share_flags(DOS_READ));
    if (h < 0)
        return -1;
    playback_handle = h;
    count = position = 0;
    from_file = true;
    playing = true;
    paused = false;
    return 0;
}

// Recorder.

bool recorder_open() { return recorder_handle >= 0; }

void recorder_key(const char *key)
{
    if (recorder_handle < 0)
        return;
    char bytes[8];
    const int n = kbd_record_bytes(key, bytes);
    if (n > 0)
        dos_write(recorder_handle, bytes, static_cast<unsigned>(n));
}

void recorder_close()
{
    if (recorder_handle >= 0)
        dos_close(recorder_handle);
    recorder_handle = -1;
}

int recorder_open_file(const char *path)
{
    // One recording at a time: the previous file is closed before its handle is replaced, and if
    // the new one cannot be created recording is off.
    recorder_close();
    const int h = dos_create(path, 0);
    if (h < 0)
        return -1;
    recorder_handle = h;
    return 0;
}

void macro_recording_path(const char *name, char *out)
{
    char file[90];
    // At most 77 characters are kept, so ".MAC" and the terminator still fit in the 90 bytes.
    copy_bounded(file, name, 78);
    if (!strchr(file, '.'))
        strcat(file, ".MAC");
    // A bare name goes to the home directory; one with a drive or directory is used as typed.
    if (!strchr(file, '\\') && !strchr(file, '/') && !strchr(file, ':'))
        home_path(out, file);
    else
        strcpy(out, file);
}

void recorder_start()
{
    // A recording already under way continues, and no prompt appears.
    if (recorder_open())
        return;
    char path[160];
    if (!ask_recording_name("Record Keyboard Macro", path))
        return;
    if (recorder_open_file(path) != 0) {
        recording_open_failed(path);
        return;
    }
    win_close();
}

void playback_start()
{
    // Anything playing is stopped even if the user then leaves the prompt.
    playback_close();
    char path[160];
    if (!ask_recording_name("Playback Keyboard Macro", path))
        return;
    if (playback_open(path) != 0) {
        recording_open_failed(path);
        return;
    }
    win_close();
}

// The macro file.

void macro_file_path(char *out)
{
    char name[24];
    snprintf(name, sizeof name, "%s.KEY", settings.KY);
    home_path(out, name);
}

// Returns a pointer into the table itself, so the text changes with the next edit or load. A slot
// that does not exist reads as empty.
const char *macro_text(int slot)
{
    const uint8_t *p = slot_ptr(slot);
    return p ? reinterpret_cast<const char *>(p) : "";
}

void macro_set_text(int slot, const char *text)
{
    uint8_t *p = slot_ptr(slot);
    if (!p)
        return;
    // The flag below is set even when the new text equals the old one.
    copy_bounded(reinterpret_cast<char *>(p), text, MACRO_TEXT_MAX + 1);
    macros_changed = true;
}

void load_macros()
{
    if (!macro_table)
        return;
    // Slots for which the file has no line must end up empty and not keep a macro of the previous
    // file. Edits not yet saved are lost here, which is why exchange_files saves first.
    memset(macro_table, 0, static_cast<size_t>(MACRO_COUNT) * MACRO_SLOT_BYTES);
    macros_changed = false;
    char path[160];
    macro_file_path(path);
    FILE *f = text_open_retry(path);
    if (!f) {
        // A new file is made when there was none. After any other failure, such as a lock that
        // outlasted the retries, the existing file is left alone.
        if (dos_errno() == DOSERR_FILE_NOT_FOUND || dos_errno() == DOSERR_PATH_NOT_FOUND) {
            // One empty line per slot, two bytes each.
            char empty[MACRO_COUNT * 2];
            for (int i = 0; i < MACRO_COUNT; i++) {
                empty[2 * i] = '\r';
                empty[2 * i + 1] = '\n';
            }
            const int h = file_create_retry(path);
            if (h >= 0) {
                dos_write(h, empty, sizeof empty);
                file_close_report(h, path);
            }
        }
        return;
    }
    char line[FILE_LINE_MAX + 2];
    int slot = 0;
    while (slot < MACRO_COUNT) {
        // c is an int so that EOF stays distinct from the byte FFh.
        int n = 0, c;
        // Lines are read whole however long; what is past 252 characters is passed over.
        while ((c = fgetc(f)) != EOF && c != '\n')
            if (n < FILE_LINE_MAX)
                line[n++] = static_cast<char>(c);
        // The end right after a line feed is not one more, empty line.
        if (c == EOF && n == 0)
            break;
        while (n > 0 && line[n - 1] == '\r')
            n--;
        line[n] = 0;
        copy_bounded(reinterpret_cast<char *>(slot_ptr(slot)), line, MACRO_TEXT_MAX + 1);
        slot++;
        if (c == EOF)
            break;
    }
    fclose(f);
}

void save_macros()
{
    if (!macros_changed || !macro_table)
        return;
    // Room for the longest text in each slot with its CR LF, so the loop below needs no check.
    char text[MACRO_COUNT * (MACRO_TEXT_MAX + 2) + 1];
    int n = 0;
    for (int i = 0; i < MACRO_COUNT; i++) {
        const char *t = macro_text(i);
        const int len = static_cast<int>(strnlen(t, MACRO_TEXT_MAX));
        memcpy(text + n, t, static_cast<size_t>(len));
        n += len;
        text[n++] = '\r';
        text[n++] = '\n';
    }
    char path[160];
    macro_file_path(path);
    // Written whole beside the old file and renamed into place.
    if (file_replace(path, text, static_cast<unsigned>(n)) != 0) {
        report_file_error("DRAM", "Unable to create: %s", path);
        return;
    }
    // Reached after a successful write; a failed one leaves the flag set, and the next save tries
    // again.
    macros_changed = false;
}

// The function-key screen.

namespace {

// The order fixes the slots: the groups start at 0, 10, 20 and 30.
constexpr const char *group_names[4] = {"< Unshifted >\n", "< Shifted >\n", "< Ctrl >\n", "< Alt >\n"};

void draw_group(int group)
{
    con_clrscr();
    con_gotoxy(1, 3);
    con_cputs(group_names[group]);
    for (int k = 1; k <= 10; k++) {
        con_gotoxy(1, k + 3);
        con_clreol();
        // The number and its punctuation take five columns, so the text starts in column 6, where
        // edit_key places its input field on the same row.
        con_cprintf(" %2d: %s", k, macro_text(group * 10 + k - 1));
    }
    con_gotoxy(1, 16);
    con_cputs(" [#] Chg, [E]xchg files, [F]orward, [B]ackward, [Esc] Exit.  ");
}

void edit_key(int group, int k)
{
    // Key 3 of the Ctrl group (group 2) is slot 22.
    const int slot = group * 10 + k - 1;
    char text[MACRO_EDIT_MAX + 2];
    copy_bounded(text, macro_text(slot), MACRO_EDIT_MAX + 1);
    input_at(6, k + 3, text, MACRO_EDIT_MAX, 0);
    macro_set_text(slot, text);
}

void exchange_files()
{
    // This has to come before the name changes, because the path is built from settings.KY and the
    // edits belong in the old file.
    save_macros();
    char old[sizeof settings.KY];
    memcpy(old, settings.KY, sizeof old);
    win_open(20, 10, 61, 15, "New Macro File");
    for (;;) {
        con_clrscr();
        con_cputs("\n Enter Filename: ");
        char name[sizeof settings.KY];
        copy_bounded(name, settings.KY, sizeof name);
        if (input_at(18, 2, name, 8, 0)) {
            memcpy(settings.KY, old, sizeof old);
            break;
        }
        // The extension is added by macro_file_path, so a typed "work.key" is reduced to "WORK".
        if (char *dot = strchr(name, '.'))
            *dot = 0;
        trim_blanks(name);
        str_upper(name);
        if (!valid_macro_name(name)) {
            con_cputs("\n Invalid character in filename.");
            delay_ms(1500);
            continue;
        }
        // load_macros builds its path from this setting, so the new name must be in place first.
        copy_bounded(settings.KY, name, sizeof settings.KY);
        load_macros();
        save_settings();
        break;
    }
    win_close();
}

} // namespace

// key_out needs four bytes. It receives the extended key that ended the screen, or stays empty
// after Esc or Enter.
void macro_setup_screen(char *key_out)
{
    key_out[0] = 0;
    char title[80];
    snprintf(title, sizeof title, "Function Keys: | = CR, ~ = delay, %c = comment, %%P = password.",
             settings.CC ? settings.CC : ';');
    win_open(1, 3, 80, 20, title);
    int group = 0;
    for (;;) {
        draw_group(group);
        char key[4];
        kbd_wait(key);
        if (key[0] == KEY_ESC && key[1]) {
            memcpy(key_out, key, 4);
            break;
        }
        const int c = upper(static_cast<uint8_t>(key[0]));
        if (c == KEY_ESC || c == '\r')
            break;
        if (c >= '0' && c <= '9') {
            int k = c == '0' ? 10 : c - '0';
            // '1' may be the start of 10, so the key that follows it has to be looked at before
            // the edit begins.
            if (k == 1 && (macro_playing() || kbd_pause(500))) {
                // A second digit makes 10; any other key is typed into the edit.
                char next[4];
                kbd_poll(next);
                // The key that was read ahead is put back as macro text. A character goes in as
                // its decimal code, 'A' as "%65", so that a '{' or '~' is typed and not taken for
                // a code.
                char replay[8] = "";
                if (next[0] == '0' && !next[1])
                    k = 10;
                else if (next[0] == KEY_ESC && next[1])
                    snprintf(replay, sizeof replay, "%c%c", EXTENDED, next[1]);
                else if (next[0])
                    snprintf(replay, sizeof replay, "%%%d", static_cast<uint8_t>(next[0]));
                if (replay[0] && playing && position <= count) {
                    insert_text(replay);   // ahead of the rest of a playing macro
                } else if (replay[0]) {
                    macro_start_text(replay);
                }
            }
            edit_key(group, k);
        } else if (c == 'F') {
            group = (group + 1) % 4;
        } else if (c == 'B') {
            // Adding 3 steps back by one without going negative: group 0 becomes 3.
            group = (group + 3) % 4;
        } else if (c == 'E') {
            exchange_files();
            group = 0;
        }
    }
    // Edits reach the disk here, once for the whole visit, unless a change of file saved them
    // earlier.
    save_macros();
    win_close();
}
