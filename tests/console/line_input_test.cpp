// The line editor on a scripted keyboard: what each key does to the text and to the
// caller's screen (Tab stops, rub-out, ESC, masked echo, auto-enter, the full-line
// warning, refused keys), the input filter, the prompt shown again after a Ctrl-K, and
// the word splitter for stacked answers.
#include "kit/console/line_input.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/console/paging.h"
#include "kit/state/pcb_config.h"
#include "kit/serial/port.h"
#include "kit/util/dates.h"
#include "tests/support/line_fixture.h"
#include "tests/support/prompt_fixture.h"

namespace {

using namespace prompt_test;

class LineInput : public PromptTest {
protected:
    void SetUp() override {
        PromptTest::SetUp();
        pcb_config.keep_high_ascii_input = false;
        pcb_config.allow_esc_in_input = false;
    }
    // Edits start (the default text) with the keys typed; returns the text.
    std::string edit(const std::string& start, const std::string& keys, int max_length = 40, bool echo = true,
                     bool auto_enter = false) {
        ShortString<255> text = std::string_view(start);
        type(keys);
        line_input(text, static_cast<int16_t>(max_length), echo, auto_enter);
        return std::string(text.view());
    }
    // What was sent after the default colour that opens the edit.
    std::string echoed() {
        std::string s = sent();
        const size_t at = s.find(PLAIN);
        return at == std::string::npos ? s : s.substr(at + PLAIN.size());
    }
    // The echo without the default colour the editor sends after every key.
    std::string echoed_plain() {
        std::string s = echoed(), r;
        for (size_t at = 0;;) {
            size_t next = s.find(PLAIN, at);
            r += s.substr(at, next - at);
            if (next == std::string::npos) return r;
            at = next + PLAIN.size();
        }
    }
};

struct TabCase {
    int start_length;
    int max_length;
    int want_length;
};

class TabStops : public LineInput, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabStops, FillWithBlanksToTheNextMultipleOfFourOrTheLimit) {
    const TabCase& c = GetParam();
    const std::string start(c.start_length, 'x');
    EXPECT_EQ(edit(start, "\t\r", c.max_length), start + std::string(c.want_length - c.start_length, ' '));
}

INSTANTIATE_TEST_SUITE_P(LineInput, TabStops,
                         ::testing::Values(TabCase{5, 40, 8}, TabCase{8, 40, 12}, TabCase{0, 40, 4},
                                           TabCase{5, 6, 6}, TabCase{3, 3, 3}));

TEST_F(LineInput, TypedKeysAreEchoedAndBackspaceOrDeleteRubsOut) {
    EXPECT_EQ(edit("", "abc\bd\x7f" "e\r"), "abe");
    EXPECT_EQ(readable(echoed_plain()), readable("abc\b \bd\b \be"));
    // Rubbing out an empty line sends nothing.
    EXPECT_EQ(edit("", "\b\r"), "");
}

TEST_F(LineInput, TheDefaultTextIsShownAndCanBeEdited) {
    EXPECT_EQ(edit("5", "\b7\r"), "7");
    EXPECT_EQ(readable(echoed_plain()), readable("5\b \b7"));
}

TEST_F(LineInput, EscapeWipesTheWholeLine) {
    EXPECT_EQ(edit("AB", "\x1b" "C\r"), "C");
    EXPECT_EQ(readable(echoed_plain()), readable("AB\b \b\b \bC"));
    // Allowed in input, ESC is still a wipe without auto-enter.
    pcb_config.allow_esc_in_input = true;
    EXPECT_EQ(edit("AB", "\x1b\r"), "");
    // With both, ESC becomes part of the text.
    EXPECT_EQ(edit("AB", "\x1b\r", 40, true, true), "AB\x1b");
}

TEST_F(LineInput, WithoutEchoEveryCharacterShowsAsADot) {
    EXPECT_EQ(edit("", "secret\r", 20, false), "secret");
    EXPECT_EQ(readable(echoed_plain()), "......");
}

TEST_F(LineInput, AutoEnterEndsTheLineWhenItIsFull) {
    // No Enter is typed: the one allowed key ends the line; a refused key before it does not.
    EXPECT_EQ(edit("", std::string("\x96") + "y", 1, true, true), "y");
    EXPECT_TRUE(all_typed());
    EXPECT_EQ(edit("", "ab", 2, true, true), "ab");
}

TEST_F(LineInput, AFullLineWarnsAndDropsTheKey) {
    EXPECT_EQ(edit("", "abcd\r", 3), "abc");
    EXPECT_EQ(readable(echoed_plain()), readable("abc\a\x18\b \b"));
}

TEST_F(LineInput, ARefusedControlKeyLeavesAMarkThatErasesItself) {
    EXPECT_EQ(edit("", "a\x01\x05\x18\nb\r"), "ab");
    // Ctrl-A gets the mark; Ctrl-E, Ctrl-X and a line feed are ignored without one.
    EXPECT_EQ(readable(echoed_plain()), readable("a\x18\x18\x18\b\b\b   \b\b\bb"));
}

TEST_F(LineInput, AfterACtrlKThePromptAndTheTypedTextComeBackOnTheCallersScreen) {
    emit_text("$YELLOW$Name? $GREEN$");
    ShortString<255> text;
    type("AB\x0b" "C\r");
    line_input(text, 40, true, false);
    EXPECT_EQ(text, "ABC");
    const std::string s = sent();
    const std::string prompt = YELLOW + "Name? " + GREEN;
    // The mark after the typed text, then the prompt and "AB" again at the start of the next line.
    const size_t mark = s.find("B" + PLAIN + "^K\r\n");
    ASSERT_NE(mark, std::string::npos) << readable(s);
    const std::string after = s.substr(mark + 5 + PLAIN.size());
    EXPECT_EQ(after.find("\r" + prompt + PLAIN + "AB"), 0u) << readable(after);
    EXPECT_EQ(s.find("^K", s.find("^K") + 1), std::string::npos) << "one mark only: " << readable(s);
    // What the caller's screen shows.
    int row = 1;
    while (row < 50 && row_text(row).find("^K") == std::string::npos) ++row;
    ASSERT_LT(row, 50);
    EXPECT_EQ(row_text(row), "Name? AB^K");
    EXPECT_EQ(row_text(row + 1), "Name? ABC");
    EXPECT_EQ(console_io.current_line.view().substr(console_io.current_line.length() - 3), "ABC");
}

// A masked line comes back masked: the prompt shown again after a Ctrl-K, and the copy of
// the caller's line that later re-prompts use, hold dots.
TEST_F(LineInput, AfterACtrlKAMaskedLineComesBackAsDots) {
    emit_text("Password? ");
    ShortString<255> text;
    type("secret\x0bx\r");
    line_input(text, 20, false, false);
    EXPECT_EQ(text, "secretx");
    const std::string s = sent();
    EXPECT_EQ(s.find("secret"), std::string::npos) << readable(s);
    EXPECT_NE(s.find("\rPassword? " + PLAIN + "......"), std::string::npos) << readable(s);
    EXPECT_EQ(std::string(console_io.current_line.view()).find("secret"), std::string::npos);
    EXPECT_NE(std::string(console_io.current_line.view()).find("......."), std::string::npos);
}

TEST_F(LineInput, AnOutputCancelledBeforeTheEditShowsThePromptFirst) {
    emit_text("Go? ");
    door.line_counter = 9000;   // a Ctrl-K came while the prompt was on its way
    ShortString<255> text;
    type("x\r");
    line_input(text, 40, true, false);
    EXPECT_EQ(text, "x");
    const std::string s = sent();
    EXPECT_NE(s.find("Go? ^K\r\n\rGo? "), std::string::npos) << readable(s);
    EXPECT_EQ(door.line_counter, 1);
}

TEST_F(LineInput, ALostCallLeavesTheNoCharacterMark) {
    door.call_ended = true;
    ShortString<255> text = "abc";
    type("");
    line_input(text, 40, true, false);
    EXPECT_EQ(text, std::string_view("\xe3", 1));
}

// ---- the input filter ----

bool refused_by_table(int c) {
    return c <= 7 || (c >= 10 && c <= 12) || (c >= 14 && c <= 26) || c == 30 || (c >= 128 && c <= 168) ||
           (c >= 224 && c <= 246) || c >= 251;
}

TEST_F(LineInput, TheFilterDropsControlAndHighCharactersUnlessTheBBSKeepsThem) {
    for (int c = 0; c < 256; ++c) {
        uint8_t k = static_cast<uint8_t>(c);
        filter_input_char(k);
        EXPECT_EQ(k, refused_by_table(c) ? 0 : c) << "character " << c;
    }
    // The edges the table names: 150 goes, 200 (box drawing) passes, 247 to 250 pass.
    for (auto [c, kept] : {std::pair{150, false}, {200, true}, {169, true}, {223, true}, {247, true}, {250, true},
                           {8, true}, {9, true}, {27, true}, {28, true}, {29, true}, {31, true}, {127, true}}) {
        uint8_t k = static_cast<uint8_t>(c);
        filter_input_char(k);
        EXPECT_EQ(k != 0, kept) << "character " << c;
    }
    pcb_config.keep_high_ascii_input = true;
    for (int c = 0; c < 256; ++c) {
        uint8_t k = static_cast<uint8_t>(c);
        filter_input_char(k);
        EXPECT_EQ(k, c);
    }
}

TEST_F(LineInput, AFilteredKeyIsDroppedSilently) {
    EXPECT_EQ(edit("", "a\x96\xc8\r"), "a\xc8");
    EXPECT_EQ(readable(echoed_plain()), readable("a\xc8"));
}

// ---- the word splitter ----

TEST(NextWord, TakesWordsSeparatedByBlanksSemicolonsAndCommas) {
    ShortString<255> s = " A;B,C  D ";
    EXPECT_EQ(next_word(s), "A");
    EXPECT_EQ(s, "B,C  D");
    EXPECT_EQ(next_word(s), "B");
    EXPECT_EQ(next_word(s), "C");
    EXPECT_EQ(next_word(s), "D");
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(next_word(s), "");
    // A word is cut to 128 characters; the whole of it leaves the text.
    s = std::string_view(std::string(200, 'W') + " X");
    EXPECT_EQ(next_word(s).length(), 128);
    EXPECT_EQ(s, "X");
}

class Words : public PromptTest {};

TEST_F(Words, ALongNumberWrapsAsSixteenBitsDo) {
    // Found by fuzzing: ten digits overflowed the count (undefined behaviour).
    const struct {
        const char* word;
        int16_t value;
    } cases[] = {{"32767", 32767}, {"32768", -32768}, {"65536", 0}, {"1111111111", static_cast<int16_t>(1111111111 % 65536)},
                 {"77777777777777777777", static_cast<int16_t>(0x1C71)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        door.input_line = c.word;
        take_word();
        EXPECT_EQ(line_input_state.input_word_value, c.value);
    }
}

TEST_F(Words, TakeWordReadsTheDigitsAndEndsAnAnsweredStop) {
    door.input_line = "A1B2;NS";
    door.line_counter = 1000;
    take_word();
    EXPECT_EQ(door.input_word, "A1B2");
    EXPECT_EQ(line_input_state.input_word_value, 12);
    EXPECT_EQ(door.input_line, "NS");
    EXPECT_EQ(door.line_counter, 1);
    take_word();
    EXPECT_EQ(line_input_state.input_word_value, 0);
    // A cancelled output stays cancelled.
    door.line_counter = 2000;
    take_word();
    EXPECT_EQ(door.line_counter, 2000);
}

TEST_F(Words, PutBackWordGoesInFrontOfTheLine) {
    door.input_line = "3;5 ";
    take_word();
    put_back_word();
    EXPECT_EQ(door.input_line, "3 5");
    door.input_word.clear();
    door.input_line = "X  ";
    put_back_word();
    EXPECT_EQ(door.input_line, "X");
}

}  // namespace

// ---- a remote caller's line ----

namespace {

class LineInputOnALine : public line_test::Line {
protected:
    void SetUp() override {
        Line::SetUp();
        // A caller with a day's time from now, so no time limit ends the edit.
        caller.security_level = 20;
        set_field_word(pcbsys, pcbsys_fields::minutes_allowed, 1440);
        set_field_word(pcbsys, pcbsys_fields::minutes_left, 1440);
        set_field_word(pcbsys, pcbsys_fields::logon_minute, static_cast<uint16_t>(now_minutes()));
    }
};

// From the caller's line a 0 is a refused control key: it leaves the mark, and the key
// after it is typed as any other (a local extended key would have taken it as its scan code).
TEST_F(LineInputOnALine, ACallersNulIsARefusedKeyAndTheNextKeyIsTheirs) {
    port_open();
    line_test::inject(1, std::string("a\0b\0\r\r", 6));
    ShortString<255> text;
    line_input(text, 40, true, false);
    EXPECT_EQ(text, "ab");
    const std::string mark = "\x18\x18\x18\b\b\b   \b\b\b";
    EXPECT_NE(line_test::sent_on(1).find("a" + mark + "b" + mark), std::string::npos);
    port_close();
}

}  // namespace
