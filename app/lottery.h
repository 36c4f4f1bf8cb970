// The lottery door's main line: the configuration check, the door's opening,
// the ANSI check, the main menu and its screens, the goodbye and the close.
#pragma once

#include <cstdint>

#include "kit/door.h"

// What the configuration check found.
enum ConfigStatus : uint8_t {
    CONFIG_GOOD = 0,          // QUINPICK.CNF and QUINPICK.SCR are in place
    CONFIG_BAD_CNF = 1,       // QUINPICK.CNF did not yield two lines
    CONFIG_NO_SCREEN = 2,     // QUINPICK.SCR does not exist
};

struct LotteryState {
    ShortString<80> bbs_name;     // "@X0C" + line 2 of QUINPICK.CNF, shown by show_returning
    uint8_t config_status;        // a ConfigStatus
    char menu_choice;             // the menu item last chosen, '0' before the first menu
};

extern LotteryState lottery;

// The program body; never returns (the door's close ends the process).
[[noreturn]] void lottery_main();
// Reads QUINPICK.CNF: OUT name is "@X0C" + line 2, OUT status CONFIG_GOOD or CONFIG_BAD_CNF.
void read_app_config(ShortString<80>* name, uint8_t* status);
// Shows the menu and returns '1' to '6' ('6' after two minutes without a choice or when the
// call ended).
char run_menu();
// The about and disclaimer screen, in the given colour, until a key or three minutes.
void show_about(const ShortString<8>& colour);
// The configuration error screen for a status of 1 or 2.
void show_config_error(uint8_t status);
// The centred "Returning you to..." line on the given row.
void show_returning(uint8_t row);
// Clears the screen, says where the caller returns to, waits 5 seconds, clears again.
void say_goodbye();
