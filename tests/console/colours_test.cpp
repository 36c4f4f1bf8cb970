// Colour codes and ANSI sequences: the @X tables, the named colours, the
// sequences sent to the caller, and @X conversion inside macro text.
#include "kit/console/colours.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/console/macros.h"
#include "kit/state/door_state.h"

namespace {

const std::string ESC = "\x1b";

// What emit_raw was given since the start of the test (no text of these tests begins with CR).
std::string sent() { return std::string(console_io.current_line.view()); }

// Expands in place in a ShortString<255>, so no result is longer than 255 characters. Codes in the
// text also change colours.last_colour, as they do in the door.
std::string expanded(std::string_view text) {
    ShortString<255> s = text;
    expand_macros(s);
    return std::string(s.view());
}

// Turns ESC into a readable "\e" in failure messages.
std::string readable(std::string s) {
    // The replacement holds no ESC itself, so each round removes one and the loop ends.
    for (size_t at; (at = s.find('\x1b')) != std::string::npos;) s.replace(at, 1, "\\e");
    return s;
}

class Colours : public ::testing::Test {
protected:
    void SetUp() override { door.ansi_mode = true; }
};

struct CodeCase {
    const char* code;
    const char* sgr;   // nullptr: no sequence
};
// GoogleTest finds this function by its name and prints the code with it; otherwise it would show
// the bytes of the two pointers.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.code; }

class ColourCodes : public Colours, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ColourCodes, GiveTheirSequenceAndRememberIt) {
    const CodeCase& c = GetParam();
    // A marker no code can produce: it shows that a refused code leaves the remembered colour
    // alone instead of clearing it.
    colours.last_colour = "before";
    ShortString<30> seq = colour_code_sequence(c.code);
    if (c.sgr) {
        std::string want = ESC + "[" + c.sgr + "m";
        EXPECT_EQ(readable(std::string(seq.view())), readable(want));
        EXPECT_EQ(colours.last_colour, seq);
    } else {
        EXPECT_TRUE(seq.empty()) << readable(std::string(seq.view()));
        EXPECT_EQ(colours.last_colour, "before");
    }
}

// The first digit is the background, the second the foreground, and 8 or more adds blinking or
// brightness. For @X9C, C gives 1;31, and 9 gives 5 for the blink and 44 for blue. Foreground 7
// and background 0 are left out, as the leading 0 already sets them. The colon and the G are the
// characters just after 9 and F, the edges of the digit ranges.
INSTANTIATE_TEST_SUITE_P(
    Table, ColourCodes,
    ::testing::Values(CodeCase{"@X07", "0"}, CodeCase{"@X1F", "0;1;44"}, CodeCase{"@X4E", "0;1;33;41"},
                      CodeCase{"@X0C", "0;1;31"}, CodeCase{"@X0A", "0;1;32"}, CodeCase{"@X70", "0;30;47"},
                      CodeCase{"@X8F", "0;1;5"}, CodeCase{"@X9C", "0;1;31;5;44"}, CodeCase{"@XF8", "0;1;30;5;47"},
                      CodeCase{"@X1Fextra", "0;1;44"},   // only the four characters count
                      CodeCase{"@X1f", nullptr}, CodeCase{"@Xa1", nullptr}, CodeCase{"@X:5", nullptr},
                      CodeCase{"@XG0", nullptr}, CodeCase{"@X1", nullptr}, CodeCase{"", nullptr}));

TEST_F(Colours, LongestSequenceIsFourteenCharacters) {
    // This code has every part: two characters for ESC and the bracket, eleven for 0;1;31;5;44 and
    // one for the m.
    EXPECT_EQ(colour_code_sequence("@X9C").length(), 14);
}

TEST_F(Colours, AnsiOffGivesNothingAndForgetsTheLastColour) {
    // Fills last_colour first, so that the emptying below can be seen.
    colour_code_sequence("@X1F");
    ASSERT_FALSE(colours.last_colour.empty());
    door.ansi_mode = false;
    EXPECT_TRUE(colour_code_sequence("@X1F").empty());
    EXPECT_TRUE(colours.last_colour.empty());
    EXPECT_TRUE(colour_by_index(COLOUR_RED).empty());
    // The code still disappears from the text, though no sequence takes its place.
    EXPECT_EQ(expanded("@X1FHi"), "Hi");
    EXPECT_TRUE(colours.last_colour.empty());
}

TEST_F(Colours, X00SavesTheLocalColourAndXFFRestoresIt) {
    local_console_write("\x1b[1;33;44m");   // the local screen shows yellow on blue
    EXPECT_TRUE(colour_code_sequence("@X00").empty());
    // Bright yellow is 14 (E) in the low half of the attribute, and blue is 1 in the high half.
    EXPECT_EQ(local_screen.saved_attribute, 0x1E);
    // Changes the screen's colour, so the sequence below can only come from the saved attribute.
    local_console_write("\x1b[0m");
    EXPECT_EQ(readable(std::string(colour_code_sequence("@XFF").view())), readable(ESC + "[0;1;33;44m"));
}

TEST_F(Colours, XFFBeforeAnySaveIsBlackOnBlack) {
    // The saved attribute is still 0 here. Foreground 0 has to be named as 30, while background 0
    // is left out.
    EXPECT_EQ(readable(std::string(colour_code_sequence("@XFF").view())), readable(ESC + "[0;30m"));
}

TEST_F(Colours, X00SavesEvenWithAnsiOff) {
    door.ansi_mode = false;
    local_console_write("\x1b[1;31m");
    EXPECT_EQ(expanded("a@X00b"), "ab");
    // Bright red is 4 + 8 = 12, or 0C, on a black background.
    EXPECT_EQ(local_screen.saved_attribute, 0x0C);
}

TEST_F(Colours, CursorAndEraseSequencesIgnoreAnsiMode) {
    for (bool ansi : {true, false}) {
        door.ansi_mode = ansi;
        // Both passes write to the same current line, so the first one's output must go before the
        // second.
        console_io.current_line.clear();
        // The call takes the column first, but the sequence carries the row first: (1, 3) becomes
        // 3;1. Values of 255 pass through unclamped.
        cursor_to(1, 3);
        cursor_to(80, 24);
        cursor_to(255, 255);
        erase_screen();
        erase_to_eol();
        EXPECT_EQ(readable(sent()), readable(ESC + "[3;1f" + ESC + "[24;80f" + ESC + "[255;255f" + ESC + "[2J" + ESC + "[K"));
    }
}

TEST_F(Colours, NamedColours) {
    // One entry for each colour index, in order. Indexes 9 and -1, just outside the table, give an
    // empty text.
    const char* sgr[] = {"0", "0;1;31", "0;1;32", "0;1;33", "0;1;34", "0;1;35", "0;1;36", "0;1;37", "0"};
    for (int i = 0; i < NAMED_COLOURS; ++i) {
        ShortString<20> seq = colour_by_index(i);
        EXPECT_EQ(readable(std::string(seq.view())), readable(ESC + "[" + sgr[i] + "m")) << i;
        EXPECT_EQ(colours.last_colour, seq);
    }
    EXPECT_TRUE(colour_by_index(9).empty());
    EXPECT_TRUE(colour_by_index(-1).empty());
}

TEST_F(Colours, DefaultColourComesFromTheConfiguration) {
    emit_default_colour();
    EXPECT_EQ(readable(sent()), readable(ESC + "[0m"));
    // The text holds only the part between the bracket and the m, and is used as given: 44 stays
    // before 37 here, though colour codes put the foreground first.
    set_default_colour_text("0;1;44;37");
    console_io.current_line.clear();
    emit_default_colour();
    EXPECT_EQ(readable(sent()), readable(ESC + "[0;1;44;37m"));
    EXPECT_EQ(readable(std::string(colour_by_index(COLOUR_DEFAULT).view())), readable(ESC + "[0;1;44;37m"));
    // Only the default changes; gray stays the terminal's normal colour.
    EXPECT_EQ(readable(std::string(colour_by_index(COLOUR_GRAY).view())), readable(ESC + "[0m"));

    door.ansi_mode = false;
    console_io.current_line.clear();
    emit_default_colour();
    EXPECT_EQ(sent(), "");
}

// ---- @X codes in macro text ----

TEST_F(Colours, MacroTextConvertsValidCodesAndDefusesInvalidOnes) {
    EXPECT_EQ(readable(expanded("@X1FHi")), readable(ESC + "[0;1;44mHi"));
    // Making the X small takes the invalid code out of the search, so a later pass doesn't stop at
    // it again.
    EXPECT_EQ(expanded("@X1f"), "@x1f");
    EXPECT_EQ(expanded("user@XYZ"), "user@xYZ");
    EXPECT_EQ(expanded("@X"), "@x");
    EXPECT_EQ(expanded("@x1F stays"), "@x1F stays");   // "@x" is never a code
    // Codes after an invalid one are converted when the scan starts over.
    EXPECT_EQ(readable(expanded("A@X1FB@X1fC@X2ED")),
              readable("A" + ESC + "[0;1;44mB@x1fC" + ESC + "[0;1;33;42mD"));
}

TEST_F(Colours, TwelveIdenticalCodesAreAllConverted) {
    std::string text, want;
    // Twelve is more than the ten replacements replace_macro allows, so that limit must not apply
    // to codes. The number after each code stays as text, since a code ends after two digits.
    for (int i = 0; i < 12; ++i) {
        text += "@X0E" + std::to_string(i);
        want += ESC + "[0;1;33m" + std::to_string(i);
    }
    EXPECT_EQ(readable(expanded(text)), readable(want));
}

TEST_F(Colours, InvalidCodesStopAfterTwentyPasses) {
    std::string text, want;
    for (int i = 0; i < 25; ++i) text += "@X!!";
    // Each invalid code uses up one pass, so the first 20 are defused and the last 5 keep their
    // capital X.
    for (int i = 0; i < 25; ++i) want += i < 20 ? "@x!!" : "@X!!";
    EXPECT_EQ(expanded(text), want);
}

TEST_F(Colours, X00ThenXFFInOneLine) {
    local_console_write("\x1b[0;32m");
    // @X00 saves green on black from the local screen. The @X4E after it doesn't alter the saved
    // value, so @XFF returns to 0;32.
    EXPECT_EQ(readable(expanded("@X00@X4Ewarning@XFF")), readable(ESC + "[0;1;33;41mwarning" + ESC + "[0;32m"));
}

TEST_F(Colours, ExpansionIsCutAt255Characters) {
    // The text of 254 characters fits, but its code grows from 4 to 9, making 259; the last four x
    // are cut.
    std::string text = "@X1F" + std::string(250, 'x');
    std::string out = expanded(text);
    EXPECT_EQ(out.size(), 255u);
    EXPECT_EQ(readable(out.substr(0, 9)), readable(ESC + "[0;1;44m"));
}

TEST(ReplaceMacro, ReplacesAtMostTenOccurrencesWithAValueOfAtMost128) {
    ShortString<255> s = "a$N$b$N$c";
    replace_macro(s, "$N$", "JOHN");
    EXPECT_EQ(s, "aJOHNbJOHNc");

    std::string eleven;
    for (int i = 0; i < 11; ++i) eleven += "$N$,";
    s = eleven;
    replace_macro(s, "$N$", "x");
    EXPECT_EQ(s, "x,x,x,x,x,x,x,x,x,x,$N$,");

    s = "<$V$>";
    // The value is cut to 128 before it goes in, so the result has 130 characters with the two
    // brackets.
    replace_macro(s, "$V$", std::string(200, 'v'));
    EXPECT_EQ(s, "<" + std::string(128, 'v') + ">");
}

}  // namespace
