// Expanding and splitting lines, the variable commands and the CASE
// filter, as tables of line text and expected result.
#include <cstring>

#include "script_fixture.h"
#include "modem/modem.h"

namespace {

// Tests the steps a script line goes through one at a time, without running a script. A line is
// expanded by substitute_line(), split by tokenize_line(), and its tokens are then given to
// script_var_command() or to case_open() and case_filter(); reading lines from a file is tested
// last. Expansion comes before splitting, so values are put in quotes to stay one token. Variables
// are global: tests set them directly, and the fixture empties them before each test. Tokens and
// variables also carry a mark for text that came from the remote.
ScriptLine make_line(const std::string &s)
{
    ScriptLine l{};
    strncpy(l.text, s.c_str(), SCRIPT_LINE_MAX);
    return l;
}

ScriptTokens tokens_of(const std::string &s)
{
    ScriptLine l = make_line(s);
    substitute_line(&l);
    ScriptTokens t;
    tokenize_line(&l, &t);
    return t;
}

std::vector<std::string> token_list(const ScriptTokens &t)
{
    // An empty token marks the end of the list, so whatever follows one is not seen here.
    std::vector<std::string> v;
    for (int i = 0; i < SCRIPT_TOKENS && t.t[i][0]; i++)
        v.push_back(t.t[i]);
    return v;
}

}  // namespace

TEST_F(ScriptTest, SubstitutionExpandsVariablesBuiltInsAndPercentSigns)
{
    port_speed = 2400;
    script_fail = 1;
    script_var_set(1, "ab", false);
    script_var_set(12, "twelve", false);
    script_var_set(0, "zero", false);
    script_var_set(3, "x%1y", false);
    // Two digits are tried first: %12 is variable 12. 35 is beyond the last variable, 29, so
    // variable 0 is used, just the 3 is taken and the 5 stays as text. Built-in names match by
    // their beginning, which leaves RATE behind after %BAUD.
    struct Case {
        const char *line, *expect;
    } cases[] = {
        {"WRITE %1", "WRITE \"ab\""},
        {"WRITE %12!", "WRITE \"twelve\"!"},
        {"WRITE %35", "WRITE \"zero\"5"},             // out of range: variable 0, one digit taken
        {"WRITE %3", "WRITE \"x\"ab\"y\""},            // references inside a variable are expanded
        {"WRITE %%BAUD", "WRITE %BAUD"},
        {"WRITE %baud", "WRITE 2400"},
        {"WRITE %BAUDRATE", "WRITE 2400RATE"},
        {"WRITE %FAIL %COM", "WRITE 1 1"},
        {"WRITE %NAME.", "WRITE ."},                  // no destination: empty
        {"WRITE 100% sure %", "WRITE 100% sure %"},
        {"WRITE %7", "WRITE "},                       // an empty variable
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ScriptLine l = make_line(c.line);
        substitute_line(&l);
        EXPECT_STREQ(l.text, c.expect);
    }
    // A destination that is set comes out in quotes, so a name with blanks would stay one token.
    strcpy(current_call.destination, "Board");
    ScriptLine l = make_line("NAME=%NAME");
    substitute_line(&l);
    EXPECT_STREQ(l.text, "NAME=\"Board\"");
}

TEST_F(ScriptTest, ASelfReferenceStopsBeforeTheLineReaches256Characters)
{
    // Each round replaces the two characters of %1 with the six of "ab%1", quotes included, so the
    // line grows by four: 8, 12, 16 and so on up to 252. One more round would reach 256, so
    // expansion stops there with the last %1 in place.
    script_var_set(1, "ab%1", false);
    ScriptLine l = make_line("WRITE %1");
    substitute_line(&l);
    const std::string s = l.text;
    EXPECT_LT(s.size(), 256u);
    EXPECT_GE(s.size() + strlen(script_vars[1].text), 256u) << "it expanded as far as it could";
    EXPECT_EQ(s.find("%1"), s.rfind("%1")) << "only the last reference stays";
    EXPECT_NE(s.find("%1"), std::string::npos);
}

TEST_F(ScriptTest, TokensSplitAtBlanksTabsAndCommasOutsideQuotes)
{
    // A closing quote ends its token even when no blank follows, and a missing one lets the token
    // run to the end of the line.
    struct Case {
        const char *line;
        std::vector<std::string> expect;
    } cases[] = {
        {"SEND \"hello, world\"", {"SEND", "hello, world"}},
        {"a,b\tc  d", {"a", "b", "c", "d"}},
        {"SEND \"unterminated, to the end", {"SEND", "unterminated, to the end"}},
        {"x \"\" y", {"x"}},                           // an empty token ends the list here
        {"say \"a\"b", {"say", "a", "b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(token_list(tokens_of(c.line)), c.expect);
    }
    // Twenty tokens at most; a token holds 83 characters, the rest begins the next.
    std::string many;
    // Twenty-five words for twenty places: index 19 is the last one kept.
    for (int i = 0; i < 25; i++)
        many += "t" + std::to_string(i) + " ";
    ScriptTokens t = tokens_of(many);
    EXPECT_STREQ(t.t[19], "t19");
    // 90 characters split into 83 and the 7 that begin the next token.
    ScriptTokens l = tokens_of("W " + std::string(90, 'x'));
    EXPECT_EQ(strlen(l.t[1]), 83u);
    EXPECT_STREQ(l.t[2], "xxxxxxx");
}

TEST_F(ScriptTest, RemoteTextStaysOneTokenAndIsNotExpanded)
{
    // The text holds a quote, a comma and a reference, each of which would split or change the
    // line if it were treated as script text. Variable 1 is set so that a wrongly expanded %1
    // would show.
    script_var_set(2, "hi\", EXIT \"%1", true);
    script_var_set(1, "local", false);
    ScriptTokens t = tokens_of("SEND %2 after");
    EXPECT_EQ(token_list(t), (std::vector<std::string>{"SEND", "hi\", EXIT \"%1", "after"}));
    EXPECT_FALSE(t.remote[0]);
    EXPECT_TRUE(t.remote[1]);
    EXPECT_FALSE(t.remote[2]);
    // Computed from remote text: remote text too.
    ScriptTokens v = tokens_of("V3 CONCAT %2 x");
    script_var_command(&v);
    EXPECT_TRUE(script_vars[3].remote);
    ScriptTokens w = tokens_of("%3");
    EXPECT_TRUE(w.remote[0]);
}

TEST_F(ScriptTest, VariableCommandsStoreQuotedResults)
{
    // Numbers are stored in six places, the minus sign taking one. MUL wraps at 16 bits: 90000
    // less 65536 is 24464. Division drops the fraction towards zero and gives 0 for a zero
    // divisor. RIGHT and COPY return the whole text when the count or start is out of range, and
    // POS counts from 1, with 0 for not found.
    struct Case {
        const char *line, *expect;
    } cases[] = {
        {"V1 ADD 2 3", "\"000005\""},
        {"V2 DIV 7 0", "\"000000\""},
        {"V2 DIV -7 2", "\"-00003\""},
        {"V3 SUB 2 7", "\"-00005\""},
        {"V3 MUL 300 300", "\"024464\""},              // 16-bit arithmetic
        {"V4 = hello", "\"hello\""},
        {"V4 plain", "\"plain\""},
        {"V5 POS LO HELLO", "\"000004\""},
        {"V5 POS x HELLO", "\"000000\""},
        {"V6 VAL \"  -12abc\"", "\"-00012\""},
        {"V7 STR 42 5", "\"   42\""},
        {"V7 STR 42 -5", "\"42   \""},
        {"V8 RIGHT abcdef 2", "\"ef\""},
        {"V8 RIGHT abcdef 0", "\"abcdef\""},
        {"V8 RIGHT abcdef 9", "\"abcdef\""},
        {"V9 COPY abcdef 2 3", "\"bcd\""},
        {"V9 COPY abcdef 0 3", "\"abcdef\""},
        {"V9 COPY abcdef 7 3", "\"abcdef\""},
        {"V10 TRIM \"  a b  \"", "\"a b\""},
        {"V11 CONCAT a b c", "\"abc\""},
        {"V12 LEN abcd", "\"000004\""},
        {"V13 TDIFF 12:30 11:45", "\"000045\""},
        {"V13 TDIFF \"12: 5\" 12:00", "\"000005\""},
        {"V14 UPPER aBc", "\"ABC\""},
        {"V14 LOWER aBc", "\"abc\""},
        {"V15 PAD ab 5 .", "\"ab...\""},
        {"V15 PAD ab -5", "\"   ab\""},
        {"V15 PAD abcdef 3", "\"abcdef\""},
        {"V15 PAD ab 90 .", "\"ab\""},
        {"V30 = x", "\"x\""},                            // out of range: variable 0
        {"V16 =", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ScriptTokens t = tokens_of(c.line);
        script_var_command(&t);
        const char *d = c.line + 1;
        int n = atoi(d);
        // Follows the rule under test: V30 is out of range, so its result is looked for in
        // variable 0.
        if (n > 29)
            n = 0;
        EXPECT_STREQ(script_vars[n].text, c.expect);
    }
    // CONCAT stops before the total would reach 80 characters.
    const std::string a(50, 'a'), b(29, 'b'), cc(5, 'c');
    ScriptTokens t = tokens_of("V1 CONCAT " + a + " " + b + " " + cc);
    script_var_command(&t);
    EXPECT_EQ(std::string(script_vars[1].text), "\"" + a + b + "\"");
}

TEST_F(ScriptTest, OnOffArgumentsAndNumbers)
{
    // The first argument is the present state. ON, TRUE, OFF and FALSE set the result whatever it
    // is, while an empty or unknown word flips it: YES turns 1 into 0.
    EXPECT_EQ(on_off_argument(0, "on"), 1);
    EXPECT_EQ(on_off_argument(1, "TRUE"), 1);
    EXPECT_EQ(on_off_argument(1, "Off"), 0);
    EXPECT_EQ(on_off_argument(0, "false"), 0);
    EXPECT_EQ(on_off_argument(0, ""), 1);
    EXPECT_EQ(on_off_argument(1, "YES"), 0);
    EXPECT_EQ(script_number("  +17x"), 17);
    EXPECT_EQ(script_number("word"), 0);
    // Numbers are 16 bits with a sign: 40000 less 65536 is -25536.
    EXPECT_EQ(script_number("40000"), -25536);
}

namespace {

// Stands in for the file lookup, so that EXIST can be tested without files on the drive.
int fake_exists(const char *name) { return strcmp(name, "THERE.TXT") == 0; }

}  // namespace

TEST_F(ScriptTest, CaseSelectorsCompareTextIgnoringCase)
{
    // The lookup is a global pointer; it is put back at the end so that later tests use the one
    // set before.
    int (*const saved)(const char *) = case_file_exists;
    case_file_exists = fake_exists;
    struct Case {
        const char *subject, *selector;
        bool active;
    } cases[] = {
        {"10", "> 9", false},            // text comparison: "10" sorts before "9"
        {"10", "< 9", true},
        {"abc", "= ABC", true},
        {"abc", "<> ABC", false},
        {"abc", ">< abd", true},
        {"abc", "<= abc", true},
        {"abd", ">= abc", true},
        {"hello world", "~ WORLD", true},
        {"hello", "~ \"\"", true},
        {"hello", "~ xyz", false},
        {"THERE.TXT", "EXIST", true},
        {"GONE.TXT", "EXIST", false},
        {"GONE.TXT", "!EXIST", true},
        {"000001", "TRUE", true},
        {"0", "FALSE", true},
        {"x", "?", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.subject) + " " + c.selector);
        // A fresh state for each case, since ? is chosen only when no selector before it in the
        // block has matched.
        CaseState cs{};
        ScriptTokens open = tokens_of(std::string("CASE \"") + c.subject + "\"");
        case_open(&cs, &open);
        ScriptTokens sel = tokens_of(c.selector);
        // A selector line is used up by the filter whether it matches or not; what it changes is
        // whether the lines after it run.
        EXPECT_EQ(case_filter(&cs, &sel), CASE_CONSUMED);
        EXPECT_EQ(cs.active, c.active);
        ScriptTokens body = tokens_of("WRITE x");
        EXPECT_EQ(case_filter(&cs, &body), c.active ? CASE_EXECUTE : CASE_SKIP);
    }
    // A remote name is never looked up.
    script_var_set(1, "THERE.TXT", true);
    CaseState cs{};
    ScriptTokens open = tokens_of("CASE %1");
    case_open(&cs, &open);
    ScriptTokens sel = tokens_of("EXIST");
    case_filter(&cs, &sel);
    EXPECT_FALSE(cs.active);
    // Outside a block selector words are commands; ESAC is consumed anywhere.
    CaseState closed{};
    ScriptTokens eq = tokens_of("= x");
    EXPECT_EQ(case_filter(&closed, &eq), CASE_EXECUTE);
    ScriptTokens esac = tokens_of("ESAC");
    EXPECT_EQ(case_filter(&closed, &esac), CASE_CONSUMED);
    case_file_exists = saved;
}

TEST_F(ScriptTest, ReadingALineDropsTheRestOfALongLineAndTextAfterANul)
{
    // The explicit length of 10 keeps the NUL and what follows it in the text.
    const std::string text = std::string(500, 'a') + "\nSECOND\r\n" + std::string("ab\0cd\nlast", 10);
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    char buf[SCRIPT_LINE_MAX + 1];
    ASSERT_EQ(script_read_line(f, buf, SCRIPT_LINE_MAX), 1);
    EXPECT_EQ(strlen(buf), static_cast<size_t>(SCRIPT_LINE_MAX));
    // Gives SECOND and not more of the a's: the unread part of the long line is gone, and so is
    // the CR of the DOS line end.
    ASSERT_EQ(script_read_line(f, buf, SCRIPT_LINE_MAX), 1);
    EXPECT_STREQ(buf, "SECOND");
    ASSERT_EQ(script_read_line(f, buf, SCRIPT_LINE_MAX), 1);
    EXPECT_STREQ(buf, "ab");
    // A last line without a line end still counts as a line; the 0 for end of file comes with the
    // next call.
    ASSERT_EQ(script_read_line(f, buf, SCRIPT_LINE_MAX), 1);
    EXPECT_STREQ(buf, "last");
    EXPECT_EQ(script_read_line(f, buf, SCRIPT_LINE_MAX), 0);
    fclose(f);
}
