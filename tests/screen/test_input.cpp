// The line editor: its key table in both modes, the limit, the first-key
// rule, Tab/Esc ending, the masked form and the prompts built on it.
#include "screen_fixture.h"

namespace {

// Queues BIOS-style key words with pckbd_push, runs one of the editing calls over them, and
// compares the edited buffer, the cells on screen and how the input ended. K builds a word with an
// ASCII code in its low byte, X one with only a scan code in the high byte, so the editor can tell
// text from extended keys. The whole key sequence, including the key that ends the input, has to
// be queued before the call, because nothing types while the editor runs. InputTest's edit helper
// does this for plain input_line; the later tests queue their keys themselves to reach the masked
// form and the prompts.
constexpr uint16_t K(uint8_t ascii) { return static_cast<uint16_t>(0x0100 | ascii); }
constexpr uint16_t X(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }
constexpr uint16_t CR = 0x1C0D, BS = 0x0E08, ESC = 0x011B, TAB = 0x0F09;
constexpr uint16_t HOME = X(0x47), LEFT = X(0x4B), RIGHT = X(0x4D), END = X(0x4F), INS = X(0x52),
                   DEL = X(0x53), DOWN = X(0x50), UP = X(0x48), CEND = X(0x75), CHOME = X(0x77);

// pos is an offset from 0 into the text, not a column, and may lie past its end: one case starts
// at 9 in "ab".
struct EditCase {
    const char *name;
    const char *initial;
    int limit, pos;
    std::vector<uint16_t> keys;   // CR is added at the end
    const char *result;
};

class InputTest : public ScreenTest {
protected:
    void push(const std::vector<uint16_t> &keys)
    {
        for (uint16_t k : keys)
            pckbd_push(k);
    }
    // Edit at column 5 of row 3 of the whole screen, the text shown first.
    std::string edit(const char *initial, int limit, int pos, const std::vector<uint16_t> &keys)
    {
        char buf[64];
        strcpy(buf, initial);
        // The window begins at 1,1, so the positions given to con_gotoxy are also the ones
        // row_text takes.
        con_window(1, 1, 80, 24);
        con_gotoxy(5, 3);
        con_cputs(buf);
        // input_line is told the offset but no screen column, so the cursor must already stand on
        // that character: pos 2 means column 7.
        con_gotoxy(5 + pos, 3);
        push(keys);
        input_line(buf, limit, pos);
        return buf;
    }
};

} // namespace

TEST_F(InputTest, KeyTable)
{
    // The first key decides what happens to the default: a character cuts the text at the cursor,
    // so X at offset 2 of "abcdef" gives "abX", while an arrow keeps it all. The limit stops
    // growth but shortens nothing: with limit 3, "abcdef" still takes X over its b, and only the Y
    // at the end is refused. An extended key without a function is stored as its scan code with
    // the top bit set, so Up, 48h, becomes C8h.
    const EditCase cases[] = {
        {"typing replaces the default", "old text", 20, 0, {K('n'), K('e'), K('w')}, "new"},
        {"typing replaces from the cursor", "abcdef", 20, 2, {K('X')}, "abX"},
        {"an arrow first keeps the default", "abcdef", 20, 0, {RIGHT, K('X')}, "aXcdef"},
        {"CR first keeps the default", "keep", 20, 0, {}, "keep"},
        {"Down arrow ends like CR", "keep", 20, 0, {DOWN, K('z')}, "keep"},
        {"overwrite stops at the limit", "", 3, 0, {K('a'), K('b'), K('c'), K('d')}, "abc"},
        {"insert stops at the limit", "abc", 4, 0, {HOME, INS, K('1'), K('2'), K('3')}, "1abc"},
        {"insert in the middle", "ac", 10, 0, {RIGHT, INS, K('b')}, "abc"},
        {"overwrite in the middle", "abc", 10, 0, {RIGHT, K('X')}, "aXc"},
        {"backspace", "abc", 10, 0, {END, BS, BS, K('Z')}, "aZ"},
        {"backspace at position 1", "abc", 10, 0, {HOME, BS}, "abc"},
        {"delete", "abcd", 10, 0, {RIGHT, DEL, DEL}, "ad"},
        {"delete at the end", "ab", 10, 0, {END, DEL}, "ab"},
        {"Ctrl-End", "abcdef", 10, 0, {RIGHT, RIGHT, CEND}, "ab"},
        {"Ctrl-Home clears", "abcdef", 10, 0, {END, CHOME, K('q')}, "q"},
        {"left stops at 1", "ab", 10, 0, {LEFT, LEFT, K('x')}, "xb"},
        {"right stops after the text", "ab", 10, 0, {RIGHT, RIGHT, RIGHT, RIGHT, K('c')}, "abc"},
        {"Esc is an ordinary character", "", 10, 0, {K('a'), ESC, K('b')}, "a\x1b" "b"},
        {"Tab is an ordinary character", "", 10, 0, {TAB}, "\t"},
        {"unlisted extended keys go in as their code", "", 10, 0, {RIGHT, UP}, "\xC8"},
        {"a start position past the text", "ab", 10, 9, {END, K('c')}, "abc"},
        {"a default longer than the limit keeps its length", "abcdef", 3, 0, {RIGHT, K('X'), END, K('Y')}, "aXcdef"},
    };
    for (const EditCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> keys = c.keys;
        keys.push_back(CR);
        EXPECT_EQ(edit(c.initial, c.limit, c.pos, keys), c.result);
        EXPECT_EQ(input_end_key, 0);
        EXPECT_EQ(std::tie(video.cur_start, video.cur_end), std::make_tuple(uint8_t(6), uint8_t(7)));
        // The Down arrow case ends with its z and CR unread. Left in the queue, the z would become
        // the next case's first key and replace its default.
        pckbd_flush();
        kbd_reset();
    }
}

TEST_F(InputTest, EchoOnScreen)
{
    // RIGHT and DEL remove the b, giving "acdef"; END and LEFT put the cursor on the f, and in
    // insert mode the X goes in before it.
    EXPECT_EQ(edit("abcdef", 10, 0, {RIGHT, DEL, INS, END, LEFT, K('X'), CR}), "acdeXf");
    EXPECT_EQ(row_text(3, 5, 12), "acdeXf  ");

    char buf[16] = "pw";
    con_gotoxy(5, 4);
    con_cputs("**");
    con_gotoxy(5, 4);
    // The typed x and y make "pwxy"; LEFT and INS then put z before the y. Five characters must
    // show as five stars, with the next column blank.
    for (uint16_t k : {END, K('x'), K('y'), LEFT, INS, K('z'), CR})
        pckbd_push(k);
    input_line_masked(buf, 10, 0);
    EXPECT_STREQ(buf, "pwxzy");
    EXPECT_EQ(row_text(4, 5, 10), "***** ");
}

TEST_F(InputTest, TabAndEscEndInputAtAndInputNew)
{
    struct Case {
        // Esc is the one ender that returns 1. Tab and CR both return 0 and are told apart by
        // input_end_key.
        uint16_t ender;
        int result, end_key;
    } cases[] = {{ESC, 1, 27}, {TAB, 0, 9}, {CR, 0, 0}};
    for (const Case &c : cases) {
        char buf[16] = "abc";
        pckbd_push(K('x'));
        pckbd_push(c.ender);
        EXPECT_EQ(input_at(10, 5, buf, 10, 0), c.result);
        EXPECT_STREQ(buf, "x");
        EXPECT_EQ(input_end_key, c.end_key);
        // The switch has to be off again afterwards, or a later input_line would end on Tab and
        // Esc, which KeyTable expects it to store.
        EXPECT_FALSE(input_tab_esc_ends);

        strcpy(buf, "default");
        // With a default in place, an arrow as first key would keep it. Getting just "y" therefore
        // shows that input_new starts from an empty text.
        pckbd_push(RIGHT);
        pckbd_push(K('y'));
        pckbd_push(c.ender);
        EXPECT_EQ(input_new(buf, 10, 0), c.result);
        EXPECT_STREQ(buf, "y");
        EXPECT_EQ(input_end_key, c.end_key);
    }
}

TEST_F(InputTest, InputAtWithTheCursorAtTheEndEditsOnlyItsField)
{
    // The transfer's name prompt: the offered name with the cursor after it.
    char buf[64] = "UP.BIN";
    con_window(1, 1, 80, 24);
    con_gotoxy(2, 2);
    con_cputs("Enter filename: UP.BIN");
    // The field starts at column 18, after the 16 characters of the prompt from column 2.
    // Ctrl-Home empties it, and the third backspace finds nothing left to delete; it must not eat
    // into the prompt.
    for (uint16_t k : {CHOME, K('W'), K('A'), BS, BS, BS, K('X'), CR})
        pckbd_push(k);
    input_at(18, 2, buf, 60, static_cast<int>(strlen(buf)));
    EXPECT_STREQ(buf, "X");
    EXPECT_EQ(row_text(2, 2, 22), "Enter filename: X    ");
}

TEST_F(InputTest, PromptsAndNumbers)
{
    con_window(1, 1, 80, 24);
    con_gotoxy(1, 6);
    char text[16] = "COM1";
    for (uint16_t k : {X(0x4D), X(0x4D), X(0x4D), K('2'), CR})
        pckbd_push(k);
    // The test prints no text itself, so COM2 on row 6 shows that the call draws the default.
    input_after_prompt(text, 4, 0);
    EXPECT_STREQ(text, "COM2");
    EXPECT_EQ(row_text(6, 1, 4), "COM2");

    struct Case {
        int value, limit;
        std::vector<uint16_t> keys;
        int result;
    } cases[] = {
        {1200, 6, {K('9'), K('6'), K('0'), K('0')}, 9600},
        {30, 3, {END, K('5')}, 305},
        {30, 3, {K('x')}, 0},
        {-5, 4, {}, -5},
        {7, 2, {END, K('1'), K('2')}, 71},
    };
    for (const Case &c : cases) {
        int v = c.value;
        con_gotoxy(1, 8);
        for (uint16_t k : c.keys)
            pckbd_push(k);
        pckbd_push(CR);
        input_number(&v, c.limit);
        EXPECT_EQ(v, c.result) << c.value;
    }
}
