// The transfer front end: the protocol codes and menu, the Receive and
// Transmit commands with their dialog, the name found on the screen, the
// transmit list and its pick list.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "config/settings.h"
#include "core/core.h"
#include "modem/dialer.h"
#include "platform/conio.h"
#include "platform/dosfs.h"
#include "platform/heap.h"
#include "platform/keymap.h"
#include "platform/video.h"
#include "screen/keyboard.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "transfer/external.h"
#include "transfer/xfer_engine.h"

// Codes A..L are built in; the external slots M..V start as placeholders
// that the settings' E rows fill.
ProtocolMenuEntry proto_menu[PROTO_MENU_SIZE] = {
    {'T', "Telink", "TELINK", true},
    {'1', "1k Telink", "1k TELINK", true},
    {' ', "Kermit", "KERMIT", false},
    {'X', "Xmodem", "XMODEM", true},
    {'W', "Wxmodem", "WXMODEM", true},
    {'Y', "Ymodem", "YMODEM", true},
    {'B', "Ymodem Batch", "YMODEM BATCH", true},
    {' ', "Zmodem", "ZMODEM", false},
    {'S', "SEAlink", "SEALINK", true},
    {'C', "CIS \"B\"", "CIS \"B\"", true},
    {'M', "MEGAlink", "MEGALINK", true},
    {' ', "Ymodem-G", "YMODEM-G", false},
    {'x', "xxxxxx1xxxxxxxx", "xxxxxx1xxxxxxxx", false},
    {'x', "xxxxxx2xxxxxxxx", "xxxxxx2xxxxxxxx", false},
    {'x', "xxxxxx3xxxxxxxx", "xxxxxx3xxxxxxxx", false},
    {'x', "xxxxxx4xxxxxxxx", "xxxxxx4xxxxxxxx", false},
    {'x', "xxxxxx5xxxxxxxx", "xxxxxx5xxxxxxxx", false},
    {'x', "xxxxxx6xxxxxxxx", "xxxxxx6xxxxxxxx", false},
    {'x', "xxxxxx7xxxxxxxx", "xxxxxx7xxxxxxxx", false},
    {'x', "xxxxxx8xxxxxxxx", "xxxxxx8xxxxxxxx", false},
    {'x', "xxxxxx9xxxxxxxx", "xxxxxx9xxxxxxxx", false},
    {'x', "xxxxxx10xxxxxxx", "xxxxxx10xxxxxxx", false},
};

// Rows A to V stand in the same order as proto_menu, so index i is code 'A' + i in both tables,
// and protocol_key_map_update depends on that. The third field is a stand-by letter: C, H and L
// have a blank key of their own, and proto_normalize_code looks for another row keyed K, Z or G in
// their place.
ProtocolKey protocol_key_map[PROTO_KEY_MAP_SIZE] = {
    {'A', 'T', 0}, {'B', '1', 0}, {'C', ' ', 'K'}, {'D', 'X', 0}, {'E', 'W', 0}, {'F', 'Y', 0},
    {'G', 'B', 0}, {'H', ' ', 'Z'}, {'I', 'S', 0}, {'J', 'C', 0}, {'K', 'M', 0}, {'L', ' ', 'G'},
    {'M', 0, 0},   {'N', 0, 0},   {'O', 0, 0},     {'P', 0, 0},   {'Q', 0, 0},   {'R', 0, 0},
    {'S', 0, 0},   {'T', 0, 0},   {'U', 0, 0},     {'V', 0, 0},   {0x1B, 0x1B, 0}, {'\r', '\r', 0},
};

bool xfer_checksum_rx = false;
int xfer_retry_a = 0, xfer_retry_b = 0;

namespace {

constexpr char CODE_ESC = 0x1B;
// Index of code 'M' in both tables ('M' - 'A'), where the external slots begin.
constexpr int EXT_FIRST = 12;

bool is_external(char code) { return code >= 'M' && code <= 'V'; }
const ExternalProtocolRow *ext_row(char code) { return &settings.ext[code - 'M']; }
// The test for 0 is needed because strchr also finds the terminating NUL, so a code of 0 would
// otherwise count as a batch protocol.
bool batch_code(char code) { return code && strchr("ABGIK", code) != nullptr; }

}  // namespace

void protocol_key_map_update()
{
    // Only the external rows are refreshed. A slot that is not available gets key 0, which no
    // lookup can match, because proto_code_from_letter returns such low values before it searches.
    for (int i = EXT_FIRST; i < PROTO_MENU_SIZE; i++)
        protocol_key_map[i].key = proto_menu[i].available ? proto_menu[i].key : 0;
}

const char *protocol_name(char code)
{
    if (code < 'A' || code > 'V')
        return "";
    return proto_menu[code - 'A'].upper;
}

// Turns a menu key into its protocol code, as 'B' into 'G' or 'X' into 'D'. The first matching row
// wins, so a built-in protocol takes precedence over an external slot with the same key. Case
// matters here; protocol_menu upper-cases what was typed before it calls.
char proto_code_from_letter(char key)
{
    // Control keys and the blank come back unchanged, so a blank cannot match the rows whose key
    // is ' '. The cast keeps characters above 127 from looking negative and being taken for
    // control keys.
    if (static_cast<unsigned char>(key) <= ' ')
        return key;
    protocol_key_map_update();
    for (const ProtocolKey &k : protocol_key_map)
        if (k.key == key)
            return k.code;
    return 0;
}

int proto_count_available()
{
    int n = 0;
    for (const ProtocolMenuEntry &e : proto_menu)
        n += e.available ? 1 : 0;
    return n;
}

// Replaces a built-in code that has a stand-by letter with the slot that answers to that letter.
// With Zmodem in the first external slot under key Z, 'H' becomes 'M'; with no such slot the
// result is 0, which makes transfer_dialog open the menu. Other codes pass through unchanged.
char proto_normalize_code(char code)
{
    for (const ProtocolKey &k : protocol_key_map)
        if (k.code == code && k.standby)
            return proto_code_from_letter(k.standby);
    return code;
}

// --- The name on the screen. ---

void screen_file_name(char *out)
{
    // Offers the nearest file name that follows a prompt character, searching left from the cursor
    // and then up row by row. With "Name: foo.bar" on the screen the result is "FOO.BAR". At most
    // 14 characters and the NUL are written, and out stays empty when nothing fits.
    out[0] = 0;
    int ccol, crow;
    vid_get_cursor(&ccol, &crow);
    const bool bios = setting_true(settings.SO);
    auto cell_char = [&](int col, int row) {
        const uint16_t cell = bios ? vid_read_cell(col, row) : vid_mem()[row * VID_COLS + col];
        return static_cast<char>(cell & 0xFF);
    };
    for (int row = crow; row >= 0 && !out[0]; row--) {
        // The buffer starts empty on each row, so a name wrapped over two rows is not joined.
        char buf[17] = "";
        int len = 0;
        for (int col = row == crow ? ccol : VID_COLS - 1; col >= 0; col--) {
            const char c = cell_char(col, row);
            // A run of blanks counts as one, so wide gaps and padding do not push the name out of
            // the 16-character window.
            if (c == ' ' && len > 0 && buf[0] == ' ')
                continue;
            // The new character goes in front and the text moves right; once 16 are held, the
            // rightmost one drops off. buf therefore reads left to right although the scan runs
            // the other way.
            memmove(buf + 1, buf, static_cast<size_t>(len < 16 ? len : 15));
            buf[0] = c;
            if (len < 16)
                len++;
            buf[len] = 0;
            if (len <= 2)
                continue;
            // The prompt character is examined one cell late, when it is buf[1], because the
            // character before a colon decides its meaning: in "12:30" the digit marks a time,
            // while in "File:" the letter marks a prompt.
            const char second = buf[1];
            if (!(second == '?' || second == ';' || (second == ':' && !isdigit(static_cast<unsigned char>(buf[0])))))
                continue;
            char word[17];
            strcpy(word, buf + 2);
            char *w = word;
            while (*w == ' ')
                w++;
            char *blank = strchr(w, ' ');
            if (blank)
                *blank = 0;
            // The board's text chooses the name offered, never the place:
            // "Get: /tmp/E.BIN" offers E.BIN, which Enter puts in the
            // download directory.
            for (char *p = w; *p; p++)
                if (*p == '/' || *p == '\\' || *p == ':')
                    w = p + 1;
            // Only a word with exactly one dot, and not at its start, passes as a file name.
            // Anything else lets the scan go on to the left and then to the rows above.
            const char *dot = strchr(w, '.');
            if (dot && dot != w && !strchr(dot + 1, '.')) {
                for (char *p = w; *p; p++)
                    *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
                strcpy(out, w);
                break;
            }
        }
    }
    vid_set_cursor(ccol, crow);
}

// --- The dialog. ---

namespace {

char protocol_menu()
{
    const int count = proto_count_available();
    // The window grows with the number of entries and slides up when it would pass row 24: 9
    // entries give rows 3 to 16, while 19 would end at row 26 and so move to rows 1 to 24.
    int top = 3, bottom = 7 + count;
    if (bottom > 24) {
        top -= bottom - 24;
        bottom = 24;
        if (top < 1)
            top = 1;
    }
    win_open(10, top, 71, bottom, "Protocol Menu");
    con_cputs("\n     Select protocol: ");
    const int col = con_wherex();
    int row = con_wherey();
    for (const ProtocolMenuEntry &e : proto_menu) {
        if (!e.available)
            continue;
        char text[32];
        snprintf(text, sizeof text, " [%c]  %s   ", e.key, e.label);
        print_marked_at(col, row++, text);
    }
    char code = 0;
    for (;;) {
        char key[4];
        con_gotoxy(col, con_wherey());
        kbd_wait(key);
        if (key[0] == 0x1B) {
            code = CODE_ESC;   // Esc, or an extended key
            break;
        }
        // Enter and the blank come back as themselves and unknown letters as 0. None of these lies
        // in A to Z, so the menu keeps waiting.
        code = proto_code_from_letter(static_cast<char>(toupper(static_cast<unsigned char>(key[0]))));
        if (code >= 'A' && code <= 'Z')
            break;
    }
    win_close();
    return code;
}

}  // namespace

// Asks for protocol and file name. The result is 9 when Tab asked for the pick list, else 0;
// giving up is reported through *code as Esc with an empty name. The dialog window stays open on
// every return, and the caller must close it. name needs room for 60 characters and the NUL.
int transfer_dialog(char direction, char *code, char *name)
{
    // A script's choice, else the transfer method of the dialled entry.
    char preset = preselected_protocol;
    // Without a valid preset the dialled entry's method is used; if that gives no code in A to Z
    // either, c starts at 0 and the menu comes first.
    if (preset < 'A' || preset > 'Z')
        preset = proto_normalize_code(dial_transfer_method());
    name[0] = 0;
    // The screen has to be read before win_open covers the text. A batch preset skips this step.
    if (!batch_code(preset))
        screen_file_name(name);
    // The options are reset once here, because xfer_apply_preset later only adds to what it finds.
    xfer_reset_options();
    if (direction == 'R') {
        win_open(14, 1, 67, 14, "Receive");
        if (setting_true(settings.CK)) {
            long free_bytes = disk_free_bytes(0);
            con_cprintf(" Bytes Available: %ldk.  Continue? ", free_bytes < 0 ? 0 : free_bytes / 1024);
            if (wait_yes_no() != 'Y') {
                name[0] = 0;
                *code = CODE_ESC;
                return 0;
            }
        }
    } else {
        win_open(14, 4, 67, 17, "Transmit");
    }
    char c = preset >= 'A' && preset <= 'Z' ? preset : 0;
    int result = 0;
    // c == 0 means that a protocol must still be chosen. Esc at the name field sets it back to 0
    // and returns to the menu with the name kept; Esc in the menu leaves the dialog.
    for (;;) {
        if (c == 0) {
            c = protocol_menu();
            if (c == CODE_ESC) {
                name[0] = 0;
                *code = CODE_ESC;
                return 0;
            }
        }
        con_clrscr();
        print_at(2, 1, "%s selected.", protocol_name(c));
        con_gotoxy(1, 4);
        con_cputs(" [ Esc ] Change protocol\n");
        con_cputs(" [ \x11\xc4\xd9 ] Begin Transfer\n");
        const bool ext = is_external(c);
        bool pick = false, prompt = true;
        // When sending, the pick list is offered for built-in protocols other than 'J', and only a
        // two-way slot goes without a name, as run_external_protocol accepts an empty one there.
        // When receiving, batch protocols and slots marked as batch skip the prompt.
        if (direction == 'T') {
            pick = c != 'J' && !ext;
            prompt = !(ext && ext_row(c)->two_way == 'Y');
        } else {
            prompt = !(batch_code(c) || (ext && ext_row(c)->batch == 'Y'));
        }
        if (!prompt)
            break;
        print_at(2, 2, "Enter filename: %s", name);
        con_gotoxy(1, 6);
        con_cputs(" [^Home] Change filename\n");
        if (pick)
            con_cputs(" [ Tab ] Pick List");
        input_at(18, 2, name, 60, static_cast<int>(strlen(name)));
        // Tab on an empty field means every file, "*.*". Where no pick list is offered, Tab acts
        // like Enter and the result stays 0.
        if (input_end_key == 9) {
            if (pick) {
                result = 9;
                if (!name[0])
                    strcpy(name, "*.*");
            }
            break;
        }
        if (input_end_key == 27) {
            c = 0;
            continue;
        }
        break;
    }
    con_clrscr();
    if (name[0])
        con_cprintf(" Filename: %s", name);
    *code = c;
    return result;
}

void after_transfer_pause()
{
    if (!carrier_seen && !com_carrier())
        return;
    con_cputs(" Strike any key...");
    // The key closes the window and still reaches the terminal (Esc only
    // closes it): the board's next prompt wants it.
    if (!alarm_until_key_kept(0)) {
        char key[4];
        kbd_wait(key);
        kbd_keep(key);
    }
}

// --- The transmit list. ---

void transmit_list_free()
{
    // The next pointer is read before its node is freed. The list ends up null, so a second call
    // does no harm, and the commands call this both before and after a transfer.
    while (transmit_list) {
        TransmitNode *n = transmit_list->next;
        far_free(transmit_list);
        transmit_list = n;
    }
}

// Replaces transmit_list with the files matching the blank- or ';'-separated patterns and returns
// their number, with their summed size in *total. A return of 0 makes transmit_command ask for
// another name.
int build_transmit_list(const char *pattern, long *total)
{
    char text[256];
    copy_bounded(text, pattern, sizeof text);
    for (char *p = text; *p; p++)
        if (*p == ';')
            *p = ' ';
    transmit_list_free();
    send_directory[0] = 0;
    *total = 0;
    com_online.store(1);
    com_drain_and_flush();
    int count = 0;
    TransmitNode *tail = nullptr;
    char *save = nullptr;
    for (char *item = strtok_r(text, " ", &save); item; item = strtok_r(nullptr, " ", &save)) {
        // The first item that carries a usable path sets send_directory, separator included:
        // "C:\UP\*.ZIP" gives "C:\UP\" and "A:X.TXT" gives "A:". Later items do not change it.
        if (!send_directory[0]) {
            int cut = -1;
            for (int i = 0; item[i]; i++)
                if (item[i] == ':' || item[i] == '\\' || item[i] == '/')
                    cut = i;
            // cut + 1 is the length of the path. It is 0 when there is no separator, and a path
            // longer than 59 characters is passed over.
            if (cut + 1 >= 1 && cut + 1 <= 59) {
                memcpy(send_directory, item, static_cast<size_t>(cut + 1));
                send_directory[cut + 1] = 0;
            }
        }
        DosFind f{};
        int found = 0;
        bool low_memory = false;
        for (int r = dos_findfirst(item, DOS_A_RDONLY | DOS_A_DIR, &f); r == 0; r = dos_findnext(&f)) {
            if (f.attr & DOS_A_DIR)
                continue;
            // Besides the node itself, 2000 bytes of heap are left free. When memory runs short
            // the files listed so far stay and are counted, and the remaining patterns are not
            // searched.
            if (far_free_bytes() < 2000 + sizeof(TransmitNode)) {
                low_memory = true;
                dos_findclose(&f);
                break;
            }
            auto *node = static_cast<TransmitNode *>(far_alloc(sizeof(TransmitNode)));
            if (!node) {
                low_memory = true;
                dos_findclose(&f);
                break;
            }
            // The host's own name: a long name must open as it is.
            copy_bounded(node->name, f.host_name[0] ? f.host_name : f.name, sizeof node->name);
            // Files start out selected, so without the pick list the whole list stands; pick_list
            // clears the marks first.
            node->selected = 1;
            node->size = f.size;
            node->next = nullptr;
            node->prev = tail;
            if (tail)
                tail->next = node;
            else
                transmit_list = node;
            tail = node;
            *total += f.size;
            count++;
            found++;
        }
        if (low_memory)
            break;
        // A pattern without a match is reported and the next one is still tried. "*.*" in an empty
        // directory passes without an error.
        if (!found && strcmp(item, "*.*") != 0 && isprint(static_cast<unsigned char>(item[0]))) {
            transfer_result = 3;
            char upper[256];
            copy_bounded(upper, item, sizeof upper);
            error_access(upper);
        }
    }
    return count;
}

// Sorts the list by name, lets the user mark files and removes the unmarked ones. Leaving with
// nothing marked empties the list, and transmit_command then sends nothing.
void pick_list()
{
    int count = 0;
    for (TransmitNode *n = transmit_list; n; n = n->next) {
        n->selected = 0;
        count++;
    }
    if (count == 0)
        return;
    // Alternating exchange passes, as a bidirectional bubble sort.
    bool swapped = true;
    // A forward pass carries the greatest name to the end, a backward pass the least to the front;
    // a pass without an exchange ends the sort. C, A, B becomes A, B, C in the first pass, and the
    // second only confirms it.
    bool forward = true;
    while (swapped) {
        swapped = false;
        if (forward) {
            for (TransmitNode *n = transmit_list; n && n->next; n = n->next)
                if (strcmp(n->name, n->next->name) > 0) {
                    // Only name and size change places. The links stay as they are, and the marks
                    // need no exchange because they were all cleared above.
                    TransmitNode tmp = *n;
                    memcpy(n->name, n->next->name, sizeof n->name);
                    n->size = n->next->size;
                    memcpy(n->next->name, tmp.name, sizeof n->name);
                    n->next->size = tmp.size;
                    swapped = true;
                }
        } else {
            TransmitNode *last = transmit_list;
            while (last->next)
                last = last->next;
            for (TransmitNode *n = last; n && n->prev; n = n->prev)
                if (strcmp(n->prev->name, n->name) > 0) {
                    TransmitNode tmp = *n;
                    memcpy(n->name, n->prev->name, sizeof n->name);
                    n->size = n->prev->size;
                    memcpy(n->prev->name, tmp.name, sizeof n->name);
                    n->prev->size = tmp.size;
                    swapped = true;
                }
        }
        forward = !forward;
    }
    // Taken after the sort, so that an index is a position on the screen. Files beyond the 4096th
    // are not shown and, being unmarked, are dropped at the end.
    TransmitNode *nodes[4096];
    int total = 0;
    for (TransmitNode *n = transmit_list; n && total < 4096; n = n->next)
        nodes[total++] = n;

    win_open(61, 1, 80, 24, "[Esc] Exit");
    cursor_hide();
    int cur = 0, first = 0;
    constexpr int PAGE = 22;
    for (;;) {
        // Scrolls just far enough to keep the cursor within the 22 rows: moving to entry 22 with
        // first at 0 makes first 1.
        if (cur < first)
            first = cur;
        if (cur >= first + PAGE)
            first = cur - PAGE + 1;
        for (int r = 0; r < PAGE; r++) {
            const int i = first + r;
            con_gotoxy(1, r + 1);
            con_clreol();
            if (i >= total)
                continue;
            if (i == cur)
                set_colors(settings.DU, settings.DV);
            con_gotoxy(3, r + 1);
            // The name is cut to 12 characters for display only; the node keeps it in full.
            con_cprintf("%c%-12.12s", nodes[i]->selected ? 0x10 : ' ', nodes[i]->name);
            if (i == cur)
                set_colors(settings.FG, settings.BG);
        }
        char key[4];
        kbd_wait(key);
        // An extended key arrives as 0x1B followed by its scan code, a plain Esc with 0 there. The
        // codes below are up and left, down and right, PgUp, PgDn, Home and End.
        const bool ext = key[0] == 0x1B && key[1];
        const uint8_t scan = ext ? static_cast<uint8_t>(key[1]) : 0;
        if (!ext && key[0] == 0x1B)
            break;
        if (!ext && (key[0] == '\r' || key[0] == ' ')) {
            nodes[cur]->selected = !nodes[cur]->selected;
        } else if (ext && (scan == 0x48 || scan == 0x4B)) {
            cur = cur > 0 ? cur - 1 : 0;
        } else if (ext && (scan == 0x50 || scan == 0x4D)) {
            cur = cur < total - 1 ? cur + 1 : cur;
        } else if (ext && scan == 0x49) {
            // A page step is 21, one less than the window's height, and stops at the ends of the
            // list.
            cur = cur > 21 ? cur - 21 : 0;
        } else if (ext && scan == 0x51) {
            cur = cur + 21 < total ? cur + 21 : total - 1;
        } else if (ext && scan == 0x47) {
            cur = 0;
        } else if (ext && scan == 0x4F) {
            cur = total - 1;
        }
    }
    for (TransmitNode *n = transmit_list; n;) {
        // Saved first, because the node may be freed below. Both neighbours are relinked, so the
        // list stays doubly linked.
        TransmitNode *next = n->next;
        if (!n->selected) {
            if (n->prev)
                n->prev->next = n->next;
            else
                transmit_list = n->next;
            if (n->next)
                n->next->prev = n->prev;
            far_free(n);
        }
        n = next;
    }
    cursor_show();
    win_close();
}

// --- The commands. ---

int xfer_apply_preset(char direction, char code)
{
    // Sets the engine's options for a built-in code and returns 1, or returns 0 for codes it does
    // not handle, such as 'J' and the external slots. It adds to the current options, so
    // transfer_dialog's reset has to come first.
    const bool rx_side = direction == 'R';
    switch (code) {
    case 'A':
        if (rx_side)
            xfer_preset_batch_receive();
        else
            xfer_opts.opt_batch = 1;
        return 1;
    case 'B':
        if (rx_side)
            xfer_preset_batch_receive();
        // Set after the receive preset, so both hold whatever that preset leaves behind.
        xfer_opts.opt_1k = 1;
        xfer_opts.opt_batch = 1;
        return 1;
    case 'D': return 1;
    case 'E': xfer_preset_wxmodem(); return 1;
    case 'F': xfer_opts.opt_1k = 1; return 1;
    case 'G':
        xfer_preset_ymodem_batch();
        if (rx_side)
            xfer_preset_batch_receive();
        return 1;
    case 'I':
        xfer_preset_sealink();
        if (rx_side)
            xfer_preset_batch_receive();
        return 1;
    case 'K':
        xfer_preset_megalink();
        if (rx_side)
            xfer_preset_batch_receive();
        return 1;
    default: return 0;
    }
}

void receive_command()
{
    char here[84];
    // The directory is copied into a local buffer, since working_dir is shared, and each way out
    // of this function goes back to it. The download directory is entered before the dialog opens.
    remember_dir_chdir(nullptr);
    copy_bounded(here, working_dir, sizeof here);
    if (settings.TP[0])
        set_directory(settings.TP);
    char code = 0;
    transfer_dialog('R', &code, xfer_file_name);
    bool builtin = true;
    if (code == CODE_ESC) {
        if (win_depth > 0)
            win_close();
        set_directory(here);
        return;
    }
    if (code == 'J') {
        run_cis_b("RX", xfer_file_name);
        builtin = false;
    } else if (is_external(code)) {
        win_close();
        // A batch slot gets "*.*" because run_external_protocol does nothing on an empty name
        // unless the slot is two-way. On a receive the leading '*' also keeps the names out of the
        // script's arguments.
        run_external_protocol("RX", ext_row(code)->batch == 'Y' ? "*.*" : xfer_file_name, code);
        set_directory(here);
        return;
    } else {
        xfer_apply_preset('R', code);
    }
    if (builtin && xfer_file_name[0]) {
        transmit_list_free();
        receive_files(xfer_file_name);
        transmit_list_free();
        after_transfer_pause();
    }
    win_close();
    set_directory(here);
}

void transmit_command()
{
    char name[61];
    char code = 0;
    const int end_key = transfer_dialog('T', &code, name);
    if (code == CODE_ESC) {
        if (win_depth > 0)
            win_close();
        return;
    }
    if (code == 'J') {
        run_cis_b("TX", name);
        win_close();
        return;
    }
    if (is_external(code)) {
        win_close();
        char here[84];
        remember_dir_chdir(nullptr);
        copy_bounded(here, working_dir, sizeof here);
        // The upload directory is entered before the run because wildcards and names without a
        // path are looked up in the current directory.
        if (settings.UP[0])
            set_directory(settings.UP);
        run_external_protocol("TX", name, code);
        set_directory(here);
        return;
    }
    xfer_apply_preset('T', code);
    char here[84];
    remember_dir_chdir(nullptr);
    copy_bounded(here, working_dir, sizeof here);
    if (settings.UP[0])
        set_directory(settings.UP);
    transmit_list_free();
    bool sent = false;
    // Asks again until a pattern matches at least one file or the name is left empty. end_key
    // keeps its value, so a name typed after Tab still leads to the pick list.
    while (name[0]) {
        long total = 0;
        if (build_transmit_list(name, &total) > 0) {
            if (end_key == 9) {
                pick_list();
                if (!transmit_list)
                    break;
            }
            send_files();
            sent = true;
            break;
        }
        con_cputs("\n Enter Filename: ");
        name[0] = 0;
        input_line(name, 60, 0);
        con_clrscr();
        if (name[0])
            con_cprintf(" Filename: %s", name);
    }
    // The pause comes while the window is still open, so the result can be read; it is left out
    // when nothing was sent.
    if (sent)
        after_transfer_pause();
    transmit_list_free();
    set_directory(here);
    win_close();
}
