// The warnings the caller's input draws: the disconnect warning's wording, once per
// minute value below five and only in the normal run mode, and the input-error count
// that ends the call at its limit.
#include "kit/console/input_warnings.h"

#include "kit/state/door_state.h"
#include "tests/support/door_test_env.h"

namespace {

using namespace door_test;

class InputWarnings : public DoorTest {};

TEST_F(InputWarnings, DisconnectWarningSaysMinuteOrMinutes) {
    struct Case {
        int16_t minutes;
        uint16_t shown;
        const char* ending;
    };
    const Case cases[] = {{1, 1, "minute!"}, {2, 2, "minutes!"}, {0, 0, "minutes!"}, {-3, 0, "minutes!"}};
    int row = 1;
    for (const Case& c : cases) {
        warn_disconnect(c.minutes);
        EXPECT_EQ(door.message_params.param5, c.shown) << c.minutes;
        const std::string line = row_text(row++);
        EXPECT_NE(line.find("Warning: Automatic disconnect in ("), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - std::string(c.ending).size()), c.ending) << line;
    }
}

TEST_F(InputWarnings, DisconnectWarningComesOncePerMinuteBelowFive) {
    struct Step {
        int16_t minutes;
        bool warned;
    };
    const Step steps[] = {{6, false}, {5, false}, {4, true}, {4, false}, {3, true}, {0, true}, {-1, true}, {-1, false}};
    for (const Step& s : steps) EXPECT_EQ(check_disconnect_warning(s.minutes), s.warned) << s.minutes;
    EXPECT_EQ(screen_count("Warning: Automatic disconnect"), 4);
}

TEST_F(InputWarnings, DisconnectWarningOnlyInTheNormalRunMode) {
    door.run_mode = 'K';
    EXPECT_FALSE(check_disconnect_warning(3));
    door.run_mode = '-';
    EXPECT_TRUE(check_disconnect_warning(3));
}

TEST_F(InputWarnings, InputErrorsEndTheCallAtTheLimit) {
    count_input_error(3);
    count_input_error(3);
    EXPECT_FALSE(door.call_ended);
    count_input_error(0);   // a good answer starts the count again
    count_input_error(3);
    count_input_error(3);
    EXPECT_FALSE(door.call_ended);
    EXPECT_EQ(screen_count("Excessive Input Errors!"), 0);
    count_input_error(3);
    EXPECT_TRUE(door.call_ended);
    EXPECT_EQ(screen_count("Excessive Input Errors!"), 1);
    EXPECT_EQ(input_warnings.input_errors, 3);   // not reset at the limit
}

}  // namespace
