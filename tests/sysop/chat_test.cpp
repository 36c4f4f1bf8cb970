// The sysop chat with a caller on the line: both sides type, each key on both
// screens in its side's colour, the word wrap, backspace, which ESC ends it,
// the caller-log lines, the display switched on, no chat in a chat, and a
// caller who hangs up in the middle of it.
#include "kit/sysop/chat.h"

#include <gtest/gtest.h>

#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/input/sysop_keys.h"
#include "kit/run/time_limits.h"
#include "kit/util/control_chars.h"
#include "tests/support/sysop_test_env.h"

namespace {

using namespace sysop_test;

const std::string GREEN = "\x1b[0;1;32m";
const std::string WHITE = "\x1b[0;1;37m";
constexpr uint8_t GREEN_ATTR = 0x0A;
constexpr uint8_t WHITE_ATTR = 0x0F;

class Chat : public RemoteSysopConsole {
protected:
    void SetUp() override {
        RemoteSysopConsole::SetUp();
        door.ansi_mode = true;
        open_line();
        sent();
    }

    // Runs a chat started with F10 through the script; the bytes the caller received.
    std::string chat(const std::vector<Step>& steps) {
        script.steps = steps;
        handle_sysop_key(SCAN_F10);
        EXPECT_EQ(script.next, script.steps.size()) << "the chat ended before the script did";
        return sent();
    }

    // The row and column (1-based) where text first stands in the caller's area; 0, 0 if nowhere.
    std::pair<int, int> find_text(const std::string& text) {
        for (int row = 1; row <= 23; ++row) {
            size_t at = full_row(row).find(text);
            if (at != std::string::npos) return {row, static_cast<int>(at) + 1};
        }
        return {0, 0};
    }

    // Keys the sysop types, in steps short enough for the PC's keyboard buffer.
    static std::vector<Step> typing(const std::string& keys) {
        std::vector<Step> steps;
        for (size_t at = 0; at < keys.size(); at += 40) steps.push_back(sysop_types(keys.substr(at, 40)));
        return steps;
    }
};

// A chat request or the sysop's node list cancels the output in progress, and the chat's
// next key wait answers "aborted" (Ctrl-K): nothing to show, in the chat or on either screen.
TEST_F(Chat, OutputCancelledDuringTheChatShowsNoControlCharacter) {
    const std::string to_caller =
        chat({caller_types("a"), look([] { cancel_output(); }), caller_types("b"), sysop_types("\x1b")});
    EXPECT_EQ(to_caller.find('\x0b'), std::string::npos) << ::testing::PrintToString(to_caller);
    EXPECT_NE(to_caller.find(WHITE + "a"), std::string::npos);
    EXPECT_NE(to_caller.find(WHITE + "b"), std::string::npos) << "the chat went on";
    auto [row, col] = find_text("ab");
    EXPECT_NE(row, 0) << "the two keys stand side by side on the sysop's screen, nothing between";
}

TEST_F(Chat, BothSidesTypeEachInTheirColourOnBothScreens) {
    std::string to_caller = chat({caller_types("hi"), sysop_types("yo"), caller_types("\x1b"),
                                  caller_types("!"), sysop_types("\x1b")});
    // The caller's keys in white, the sysop's in green, on the caller's screen ...
    EXPECT_NE(to_caller.find(WHITE + "h" + WHITE + "i" + GREEN + "y" + GREEN + "o" + WHITE), std::string::npos)
        << ::testing::PrintToString(to_caller);
    EXPECT_NE(to_caller.find(WHITE + "!"), std::string::npos) << "the caller's ESC did not end the chat";
    // ... and on the sysop's.
    auto [row, col] = find_text("hiyo!");
    ASSERT_NE(row, 0);
    EXPECT_EQ(attr_at(col, row), WHITE_ATTR);
    EXPECT_EQ(attr_at(col + 2, row), GREEN_ATTR);   // 'y'
    EXPECT_EQ(attr_at(col + 4, row), WHITE_ATTR);   // '!'
    EXPECT_FALSE(console_io.chat_active);
    // The hint is the sysop's alone; the start and end are logged and shown to both.
    EXPECT_EQ(to_caller.find("Press (ESC)"), std::string::npos);
    EXPECT_TRUE(logged("Sysop CHAT active at 10:07"));
    EXPECT_TRUE(logged("Sysop CHAT ended at 10:07"));
    EXPECT_NE(to_caller.find("Sysop CHAT active at 10:07"), std::string::npos);
    EXPECT_NE(to_caller.find("Sysop CHAT ended at 10:07"), std::string::npos);
    EXPECT_EQ(await_key(), CTRL_K) << "the interrupted output starts again";
}

TEST_F(Chat, TheHintAndTheKeschatScreenOpenIt) {
    dir.write("KESCHAT", "The sysop would like a word.\r\n");
    std::string to_caller = chat({sysop_types("\x1b")});
    EXPECT_NE(to_caller.find("The sysop would like a word."), std::string::npos);
    EXPECT_EQ(screen_count("Press (ESC) to exit chat mode."), 1);
}

TEST_F(Chat, AWordPastColumn68StartsANewLineAndSoDoesAnyKeyPast78) {
    // 66 letters and a blank: the next word begins at column 68 on the same line.
    // 67 letters and a blank: it would begin at 69 and goes to the next line.
    std::vector<Step> steps;
    for (const std::string& line : {std::string(66, 'a') + " B\r", std::string(67, 'c') + " D\r",
                                    std::string(78, 'e') + " F\r", std::string(78, 'g') + "H\r", std::string("\x1b")})
        for (const Step& step : typing(line)) steps.push_back(step);
    std::string to_caller = chat(steps);
    auto [a_row, a_col] = find_text("aaa");
    EXPECT_EQ(find_text(" B"), std::make_pair(a_row, 67));   // B at column 68
    auto [c_row, c_col] = find_text("ccc");
    EXPECT_EQ(find_text("D"), std::make_pair(c_row + 1, 1));
    // A blank past column 78 is a line end instead of the blank.
    auto [e_row, e_col] = find_text("eee");
    EXPECT_EQ(find_text("F"), std::make_pair(e_row + 1, 1));
    EXPECT_EQ(full_row(e_row)[78], ' ');
    EXPECT_EQ(to_caller.find(std::string(1, 'e') + GREEN + " "), std::string::npos);
    // Any key past column 78 starts the next line first.
    auto [g_row, g_col] = find_text("ggg");
    EXPECT_EQ(full_row(g_row + 1).substr(0, 2), "H ");
    EXPECT_EQ(a_col + c_col + e_col + g_col, 4);   // every line began at column 1
}

TEST_F(Chat, BackspaceTakesACharacterBackButNotPastColumnOne) {
    std::string to_caller = chat({caller_types("\r"), caller_types("\b"), sysop_types("ab"), sysop_types("\b"),
                                  sysop_types("\x1b")});
    size_t enter = to_caller.find(WHITE + "\r\n");
    ASSERT_NE(enter, std::string::npos);
    // Right after the line end, the caller's backspace sends nothing but its colour.
    EXPECT_EQ(to_caller.substr(enter + WHITE.size() + 2, WHITE.size() + GREEN.size()), WHITE + GREEN);
    EXPECT_NE(to_caller.find(GREEN + "b" + GREEN + "\b \b"), std::string::npos);
}

TEST_F(Chat, ASecondF10DoesNothingAndTheDisplayStaysOn) {
    set_field_flag(pcbsys, pcbsys_fields::display, false);
    chat({sysop_presses(SCAN_F10), sysop_types("x"), sysop_types("\x1b")});
    int started = 0;
    for (const std::string& line : log_lines()) started += line.find("Sysop CHAT active") != std::string::npos;
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(field_flag_on(pcbsys, pcbsys_fields::display));
    EXPECT_NE(find_text("x").first, 0) << "the sysop saw the chat";
}

char category_while_waiting;

TEST_F(Chat, TimeIsChargedToCategorySevenWhileItRunsAndBackAfter) {
    chat({look([] { category_while_waiting = time_limits.current_time_category; }), sysop_presses(SCAN_F3),
          look([] { category_while_waiting = static_cast<char>(full_row(25)[65]); }), sysop_types("\x1b")});
    EXPECT_EQ(category_while_waiting, '7') << "the status line showed the chat's category";
    EXPECT_EQ(time_limits.current_time_category, '0');
    EXPECT_EQ(full_row(25)[65], '0');
}

TEST_F(Chat, ACallerWhoHangsUpEndsItAndTheCall) {
    std::string to_caller = chat({caller_types("bye"), caller_hangs_up()});
    EXPECT_TRUE(door.call_ended);
    EXPECT_FALSE(console_io.chat_active);
    EXPECT_TRUE(logged("Sysop CHAT ended at 10:07"));
    // The sysop's screen is whole: the caller's area and a fresh status line.
    EXPECT_EQ(full_row(24).substr(0, 9), " (28800) ");
    EXPECT_EQ(await_key(), NO_CHAR);
}

}  // namespace
