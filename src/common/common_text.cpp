// Text routines: searching with and without case, '?' wildcards, insertion
// and deletion at 1-based positions, upper-casing. Only ASCII letters
// change case: code-page-437 letters above 7Fh are left as they are.
#include <cstdint>
#include <cstring>

#include "common/common.h"

namespace {

// Callers pass the character as an unsigned byte, so code above 7Fh arrives as a positive number
// and falls outside the a to z range.
int upper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

int find(const char *hay, const char *needle, bool nocase)
{
    const size_t n = strlen(needle), h = strlen(hay);
    // An empty needle passes this test and is found at index 0, even in an empty text.
    if (n > h)
        return -1;
    for (size_t i = 0; i + n <= h; i++) {
        size_t k = 0;
        if (nocase)
            while (k < n && upper(static_cast<uint8_t>(hay[i + k])) == upper(static_cast<uint8_t>(needle[k])))
                k++;
        else
            while (k < n && hay[i + k] == needle[k])
                k++;
        if (k == n)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

int str_find(const char *hay, const char *needle) { return find(hay, needle, false); }

int str_find_nocase(const char *hay, const char *needle) { return find(hay, needle, true); }

int str_match_wild(const char *pattern, const char *text)
{
    for (; *pattern && *text; pattern++, text++)
        if (*pattern != '?' && *pattern != *text)
            return 0;
    // Both must end together: "A?" matches "AB" but neither "A" nor "ABC". Letters are compared
    // with their case.
    return *pattern == 0 && *text == 0;
}

void str_insert(char *buf, int size, int pos1, const char *text)
{
    if (size <= 0)
        return;
    const int len = static_cast<int>(strlen(buf));
    int at = pos1 < 1 ? 0 : pos1 - 1;
    if (at > len)
        at = len;
    int add = static_cast<int>(strlen(text));
    // With size 6, "abcd" and "XY" put in at position 2, there is room for one character, which
    // gives "aXbcd".
    if (len + add > size - 1)
        add = size - 1 - len;
    if (add <= 0)
        return;
    // The extra byte moves the terminator along with the tail.
    memmove(buf + at + add, buf + at, static_cast<size_t>(len - at + 1));
    memcpy(buf + at, text, static_cast<size_t>(add));
}

void str_delete(char *buf, int pos1, int count)
{
    const int len = static_cast<int>(strlen(buf));
    if (pos1 < 1 || pos1 > len || count <= 0)
        return;
    // Deleting 9 characters from position 5 of "abcdef" is cut to 2 and leaves "abcd".
    if (count > len - pos1 + 1)
        count = len - pos1 + 1;
    memmove(buf + pos1 - 1, buf + pos1 - 1 + count, static_cast<size_t>(len - (pos1 - 1 + count) + 1));
}

void str_upper(char *s)
{
    for (; *s; s++)
        *s = static_cast<char>(upper(static_cast<uint8_t>(*s)));
}
