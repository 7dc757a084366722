// The directory sort: every entry in use is taken into a list in far
// memory, bubble-sorted by the chosen order and written behind the
// unchanged header. The new file is written under another name and
// renamed into place, so a full disk or a crash mid-write leaves the old
// directory whole. More than 999 entries in use are not sorted at all:
// the command says so and the file stays as it is, so no entry is lost.
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/common.h"
#include "core/core.h"
#include "phonedir/phonedir.h"
#include "platform/conio.h"
#include "platform/dosfs.h"
#include "platform/heap.h"
#include "screen/window.h"
#include "serial/timer.h"

namespace {

// Kilobytes that must still be free after each node is allocated; below this the sort gives up.
constexpr int MIN_FREE_KB = 7;

// The links stay as they were built: sorting swaps the entries between nodes and leaves the nodes
// in place.
struct SortNode {
    PhoneEntry entry;
    SortNode *next;
};

struct SortItem {
    const char *direction;
    const char *field;
};
// Row i is shown as number i + 1, and that number is passed on as the order, so the rows must stay
// in step with the SORT_ constants.
constexpr SortItem SORT_ITEMS[7] = {
    {"ASCENDING", "BBS Name"},     {"ASCENDING", "Phone Number"}, {"ASCENDING", "Date"},
    {"DESCENDING", "Baud Rate"},   {"DESCENDING", "No. of Calls"}, {"DESCENDING", "Elapse Time"},
    {"ASCENDING", "Comment Fields"},
};

// strcmp with each byte taken as a signed 8-bit value.
int signed_cmp(const char *a, const char *b)
{
    for (;; a++, b++) {
        // Bytes from 0x80 up are negative here and sort before ASCII: 0x82 is -126, 'A' is 65.
        // They even sort before the end of a string, which is 0.
        const int ca = static_cast<signed char>(*a), cb = static_cast<signed char>(*b);
        if (ca != cb)
            return ca - cb;
        if (!ca)
            return 0;
    }
}

// Year, then the whole date; a blank month's first character counts as '0'.
void date_key(const PhoneEntry &e, char key[11])
{
    // "03-15-94" gives the key "9403-15-94", and " 3-15-94" gives the same one.
    key[0] = e.date[6];
    key[1] = e.date[7];
    memcpy(key + 2, e.date, 8);
    key[10] = 0;
    if (key[2] == ' ')
        key[2] = '0';
}

void free_list(SortNode *head)
{
    while (head) {
        SortNode *next = head->next;
        far_free(head);
        head = next;
    }
}

void pad_blanks(char *field, int width)
{
    // The field needs width + 1 bytes, since the terminator goes to field[width]. The bounded
    // length keeps the scan inside a field that has no NUL.
    int n = static_cast<int>(strnlen(field, static_cast<size_t>(width)));
    for (; n < width; n++)
        field[n] = ' ';
    field[width] = 0;
}

bool tag_ok(const uint8_t *header)
{
    return memcmp(header + PHONE_TAG_OFFSET, PHONE_DIR_TAG, sizeof PHONE_DIR_TAG) == 0;
}

void message(const char *text)
{
    con_gotoxy(2, 5);
    con_cputs(text);
    // The pause keeps the text readable, because phone_sort closes the window as soon as the sort
    // returns.
    sleep_seconds(3);
}

} // namespace

// True only when a must come after b. Full ties must give false, or the bubble sort would swap
// equal entries forever; it also keeps them in file order.
bool phone_sort_out_of_order(const PhoneEntry &a, const PhoneEntry &b, int order)
{
    const int by_name = signed_cmp(a.name, b.name);
    switch (order) {
    case SORT_NAME:
        return by_name > 0;
    case SORT_PHONE:
        return signed_cmp(a.phone, b.phone) > 0;
    case SORT_DATE: {
        char ka[11], kb[11];
        date_key(a, ka);
        date_key(b, kb);
        const int c = signed_cmp(ka, kb);
        return c > 0 || (c == 0 && by_name > 0);
    }
    case SORT_BAUD:
        // Descending orders test with < instead of >, but ties still fall back to ascending names.
        return a.baud < b.baud || (a.baud == b.baud && by_name > 0);
    case SORT_CALLS:
        return a.calls < b.calls || (a.calls == b.calls && by_name > 0);
    case SORT_MINUTES: {
        // Compared unsigned, so a minutes value of -1 would count as 4294967295 and come first.
        const uint32_t ma = static_cast<uint32_t>(a.minutes), mb = static_cast<uint32_t>(b.minutes);
        return ma < mb || (ma == mb && by_name > 0);
    }
    case SORT_COMMENT: {
        int c = signed_cmp(a.comment1, b.comment1);
        if (c == 0)
            c = signed_cmp(a.comment2, b.comment2);
        return c > 0 || (c == 0 && by_name > 0);
    }
    default:
        return false;
    }
}

// Returns 0 once the new file is in place, 1 when there is no usable directory to sort, and -1
// when the sort was given up after a message.
int phone_sort_file(int order)
{
    char path[84];
    phone_dir_path(path);
    if (phone_dir_is_open)
        phone_dir_close();
    if (!file_exists(path))
        return 1;
    const int h = dos_open(path, share_flags(DOS_READ));
    if (h < 0)
        return 1;
    uint8_t header[PHONE_HEADER_SIZE];
    const long size = dos_seek(h, 0, 2);
    dos_seek(h, 0, 0);
    if (size <= PHONE_HEADER_SIZE || file_read_far(h, header, PHONE_HEADER_SIZE) != PHONE_HEADER_SIZE ||
        !tag_ok(header)) {
        dos_close(h);
        return 1;
    }

    SortNode *head = nullptr, *tail = nullptr;
    int count = 0;
    PhonePage page;
    for (long at = PHONE_HEADER_SIZE; at < size; at += PHONE_PAGE_SIZE) {
        // A short last page leaves zeros behind the bytes read, not remains of the previous page.
        memset(page.bytes, 0, sizeof page.bytes);
        const int n = file_read_far(h, page.bytes, PHONE_PAGE_SIZE);
        if (n <= 0)
            break;
        // An entry counts as soon as its first byte was read: two full entries plus 10 bytes give
        // k = 0, 1 and 2.
        for (int k = 0; k < PHONE_PAGE_ENTRIES && PHONE_ENTRY_SIZE * k < n; k++) {
            PhoneEntry &e = page.entry[k];
            if (!phone_entry_in_use(e))
                continue;
            if (count == PHONE_SORT_MAX) {
                free_list(head);
                dos_close(h);
                message("More than 999 entries: the directory is not sorted.");
                return -1;
            }
            auto *node = static_cast<SortNode *>(far_alloc(sizeof(SortNode)));
            if (!node || mem_free_kb() < MIN_FREE_KB) {
                // The new node is not linked yet, so free_list would miss it.
                far_free(node);
                free_list(head);
                dos_close(h);
                message("Not enough memory!\a");
                return -1;
            }
            phone_entry_force_nuls(e);
            // Blanks fill a short date to 8 characters before date_key reads positions 6 and 7.
            // The padded fields are also what gets written back.
            pad_blanks(e.date, 8);
            pad_blanks(e.time, 5);
            node->entry = e;
            node->next = nullptr;
            (tail ? tail->next : head) = node;
            tail = node;
            count++;
        }
    }
    dos_close(h);

    // Any other order skips the sorting, but the file is still rewritten without its unused
    // entries.
    if (order >= SORT_NAME && order <= SORT_COMMENT) {
        // Passes repeat until one makes no swap. By baud, 1200, 9600, 2400 becomes 9600, 2400,
        // 1200 in the first pass, and the second ends the loop.
        for (bool swapped = true; swapped;) {
            swapped = false;
            for (SortNode *p = head; p && p->next; p = p->next) {
                if (phone_sort_out_of_order(p->entry, p->next->entry, order)) {
                    const PhoneEntry t = p->entry;
                    p->entry = p->next->entry;
                    p->next->entry = t;
                    swapped = true;
                }
            }
        }
    }

    // Entries are packed with no fill to a whole page, so the last page may be short; the reading
    // loop above accepts that.
    std::vector<uint8_t> out(PHONE_HEADER_SIZE + static_cast<size_t>(count) * PHONE_ENTRY_SIZE);
    memcpy(out.data(), header, PHONE_HEADER_SIZE);
    size_t at = PHONE_HEADER_SIZE;
    for (SortNode *p = head; p; p = p->next, at += PHONE_ENTRY_SIZE)
        memcpy(out.data() + at, &p->entry, PHONE_ENTRY_SIZE);
    free_list(head);
    if (file_replace(path, out.data(), static_cast<unsigned>(out.size())) != 0) {
        report_file_error("DRAM", "Unable to create: %s", path);
        return -1;
    }
    return 0;
}

void phone_sort()
{
    screen_page = 0;
    screen_entry = 1;
    // Sorting moves entries, so remembered positions would point at different ones. The reset
    // happens even if the user then cancels.
    call_entry = call_page = 0;
    win_open(8, 2, 73, 20, "Phone Directory Sort");
    for (int i = 0; i < 7; i++)
        print_at(8, 2 * (i + 1), "%d.  Sort into %s sequence by %s.", i + 1, SORT_ITEMS[i].direction,
                 SORT_ITEMS[i].field);
    print_text_at(8, 16, "Which do you want? ");
    int choice = 0;
    input_tab_esc_ends = true;
    input_number(&choice, 1);
    const bool esc = input_end_key == 27;
    win_close();
    if (esc || choice <= 0)
        return;
    win_open(10, 5, 71, 11, "");
    print_text_at(23, 3, "S O R T I N G ");
    phone_sort_file(choice);
    win_close();
}
