// The lottery door's main line and its menu, about and error screens.
#include "app/lottery.h"

#include "app/cards.h"
#include "app/numbers.h"
#include "kit/door.h"

// Runs one caller's visit to the door: checks the configuration, opens the door, insists on ANSI,
// then repeats menu and chosen screen until exit, and closes. lottery_main drives the steps;
// run_menu turns keys into a digit from '1' to '6', which the loop hands to pick_game or
// show_about. This record carries the BBS name and status from read_app_config to the error and
// goodbye screens, so that call must come before show_returning. Once door.call_ended is set, the
// caller's pauses are skipped and the menu loop ends.
LotteryState lottery;

namespace {

constexpr const char* CONFIG_FILE = "QUINPICK.CNF";
constexpr const char* MENU_SCREEN = "QUINPICK.SCR";
constexpr const char* UNKNOWN_BBS = "@X8CThe unknown BBS!";
// The prompt in MENU starts at column 33 and is 15 characters long, so the answer goes at 33 + 15
// = 48. Moving one means moving the other.
constexpr uint8_t ANSWER_COL = 48;
constexpr uint8_t ANSWER_ROW = 16;

void text_at(uint8_t col, uint8_t row, std::string_view text) {
    cursor_to(col, row);
    emit_text(text);
}

// The menu's lines: position, then the texts emitted there in order.
struct MenuLine {
    uint8_t col, row;
    const char* text;
};

// Order matters for colour: the @X09 that ends item 6 colours the prompt after it, which has no
// code of its own. The item digits must agree with the range in run_menu and the switch in
// lottery_main.
constexpr MenuLine MENU[] = {
    {36, 7, "@X09MENU ITEMS"},
    {28, 9, "@X021. PICK LOTTO NUMBERS"},
    {28, 10, "@X0F2. PICK FANTASY 5 NUMBERS"},
    {28, 11, "@X0C3. PICK PLAY4 NUMBERS"},
    {28, 12, "@X024. PICK CA$H 3 NUMBERS"},
    {28, 13, "@X0F5. ABOUT... DISCLAIMER"},
    {28, 14, "@X0C6. EXIT LOTTERY PROGRAM@X09"},
    {33, 16, "ENTER CHOICE : "},
    {21, 22, "@X0EWritten by: @X0FMarlow Teague and Odessa Brandt"},
};

// The about screen's fixed lines, all at column 1.
struct AboutLine {
    uint8_t row;
    const char* text;
};

constexpr AboutLine ABOUT[] = {
    {3, "QUINPICK: a free lottery door by Marlow Teague and Odessa Brandt"},
    {5, "QuinPick began as an evening's puzzle: picking plays that do not lean on each"},
    {6, "other. It is free: copy it and pass it on to any sysop who wants it. It reads"},
    {7, "the BBS's PCBOARD.SYS, PCBOARD.DAT and USERS files, and nothing else. The latest"},
    {8, "version can always be downloaded from the BBS below."},
    {14, "DISCLAIMER: This program is not affiliated with the Florida Lottery."},
    {15, "The authors take no responsibility for the numbers it generates, whether or"},
    {16, "not they win. It is not meant as, nor is it implied to be, a way to improve"},
    {17, "your odds of winning: every play has the same chance as any other play."},
    {18, "Playing the lottery is your own choice and your own responsibility."},
    {19, "Use this program at your own risk."},
};

// Tells the sysop what is wrong with one of the door's own files in its directory, in
// "$door.err" and (headless) on standard error; the caller sees the door's own screen.
// The text is "<file> <what> the door's directory <dir><rest>".
void tell_sysop(const char* file, const char* what, const char* rest) {
    char cwd[200];
    ShortString<128> text = file;
    text += " ";
    text += what;
    text += " the door's directory ";
    text += door_directory(cwd, sizeof cwd);
    text += rest;
    report_setup_problem(text.view());
}

// The lines of QUINPICK.CNF read by the last read_two_lines, -1 when it did not open.
int config_lines_read = 0;

// Reads up to two lines of a text file; false when the file cannot be read or
// has fewer than two lines.
bool read_two_lines(const char* name, ShortString<255>* second) {
    TextFile file;
    assign_text(&file, name);
    config_lines_read = -1;
    if (text_reset(&file) != 0) return false;
    ShortString<255> line;
    int lines = 0;
    while (lines < 2 && !text_eof(&file)) {
        if (!text_read_line(&file, &line)) break;
        ++lines;
        if (lines == 2) *second = line;
    }
    bool failed = text_io_result(&file) != 0;
    text_close(&file);
    config_lines_read = failed ? -1 : lines;
    return lines == 2 && !failed;
}

void show_not_configured() {
    local_clear();
    cursor_to(25, 11);
    local_console_write("ERROR... QUINPICK.CNF NOT FOUND\r\n");
    cursor_to(22, 12);
    local_console_write("THIS FILE MUST EXIST TO RUN THIS DOOR\r\n");
    // In the error file, and headless on standard error, where the sysop reads it; nobody
    // reads a headless screen, so no wait either.
    set_door_name("QUINPICK");
    tell_sysop(CONFIG_FILE, "not found in", ": this file must exist to run this door");
    if (!running_headless()) pause_ms(5000);
}

// The waits meant for the caller to read a screen: none once the call has ended, so the
// node is free at once after a hang-up.
void pause_for_caller(int32_t ms) {
    if (!door.call_ended) pause_ms(ms);
}

}  // namespace

void read_app_config(ShortString<80>* name, uint8_t* status) {
    *status = CONFIG_GOOD;
    name->clear();
    ShortString<255> line2;
    if (!read_two_lines(CONFIG_FILE, &line2)) {
        *status = CONFIG_BAD_CNF;
        *name = UNKNOWN_BBS;
        return;
    }
    *name = "@X0C";
    *name += line2;
}

void show_returning(uint8_t row) {
    ShortString<255> s = "@X0EReturning you to... ";
    s += lottery.bbs_name;
    // Takes off the two four-character colour codes, the one above and the one that starts
    // bbs_name. A 20-character BBS name gives 48 - 8 = 40 visible, so the line starts at (80 - 40)
    // / 2 + 1 = 21 and fills columns 21 to 60.
    int visible = s.length() - 8;
    if (visible <= 80) {
        text_at(static_cast<uint8_t>((80 - visible) / 2 + 1), row, s.view());
        return;
    }
    // Names over 60 characters get a line of their own, so the row below the one passed in must be
    // free. 84 is 80 plus the name's colour code: 70 visible characters are 74 stored, giving
    // column (84 - 74) / 2 + 1 = 6.
    text_at(31, row, "@X0EReturning you to.... ");
    text_at(static_cast<uint8_t>((84 - lottery.bbs_name.length()) / 2 + 1), static_cast<uint8_t>(row + 1),
            lottery.bbs_name.view());
}

void say_goodbye() {
    erase_screen();
    show_returning(12);
    pause_for_caller(5000);
    erase_screen();
}

void show_config_error(uint8_t status) {
    if (status == CONFIG_BAD_CNF)
        tell_sysop(CONFIG_FILE, "in", config_lines_read < 0    ? " cannot be read"
                                      : config_lines_read == 0 ? " is empty: line 2 must name the BBS"
                                                               : " has only one line: line 2 must name the BBS");
    else if (status == CONFIG_NO_SCREEN)
        tell_sysop(MENU_SCREEN, "not found in", ": it is the menu's background screen");
    erase_screen();
    if (status == CONFIG_BAD_CNF)
        text_at(17, 11, "@X0CCONFIGURE FILE ERROR!! PLEASE NOTIFY THE SYSOP!");
    else if (status == CONFIG_NO_SCREEN)
        text_at(15, 11, "@X0CQUINPICK. DOES NOT EXISTS!!! PLEASE NOTIFY THE SYSOP");
    show_returning(13);
    pause_for_caller(10000);
    emit_text("@X01");
    erase_screen();
}

char run_menu() {
    // The menu background pages as every display file does: an ANSI screen is counted by
    // the rows it moves to and does not stop, a long plain text stops at More:.
    show_file(MENU_SCREEN);
    for (const MenuLine& line : MENU) text_at(line.col, line.row, line.text);
    char pending = 0;
    for (;;) {
        cursor_to(ANSWER_COL, ANSWER_ROW);
        uint8_t key = await_key_in_waits(4);
        if (door.call_ended || key == KEY_NONE) return '6';
        cursor_to(ANSWER_COL, ANSWER_ROW);
        if (key == KEY_EXTENDED) {
            await_key();
        } else if (key == KEY_ABORTED) {
            // The "^K" mark covered the answer and the place after it.
            const char answer[2] = {pending ? pending : ' ', ' '};
            emit_text(std::string_view(answer, 2));
        } else if (key == '\r' || key == '\n') {
            if (pending) return pending;
        } else if (key >= '1' && key <= '6') {
            char digit = static_cast<char>(key);
            emit_text(std::string_view(&digit, 1));
            cursor_to(ANSWER_COL, ANSWER_ROW);
            pending = digit;
        }
    }
}

void show_about(const ShortString<8>& colour) {
    erase_screen();
    emit_text(colour.view());
    for (const AboutLine& line : ABOUT) text_at(1, line.row, line.text);
    text_at(1, 10, "@X02The Kestrel's Nest BBS, Tallahassee @X0F(850) 555-0147");
    ShortString<128> archive = colour;
    archive += "Download it as: @X0CQUINPK10.ZIP";
    archive += colour;
    text_at(1, 12, archive.view());
    text_at(1, 21, "Thanks go to every sysop and caller who tested it, and to you for playing");
    text_at(27, 23, "@X8F<@X0FPress any key to continue@X8F>");
    for (int i = 0; i < 6 && !door.call_ended;) {
        uint8_t key = await_key_for(30000);
        if (key == KEY_ABORTED) end_stopped_output();
        if (key != KEY_NONE) break;
        if (last_wait_ran_out()) ++i;   // a sysop key does not use up the caller's three minutes
    }
}

void lottery_main() {
    if (!file_readable(CONFIG_FILE)) {
        show_not_configured();
        end_program(0);
    }
    door_open();
    set_door_name("QUINPICK");
    ansi_detect();
    charset_detect();
    if (!door.ansi_mode) {
        emit_text("YOU MUST HAVE ANSI TO PLAY THIS GAME... SORRY!! ");
        pause_for_caller(8000);
    } else {
        set_keyboard_timeout(15);
        set_page_bell(false);
        read_app_config(&lottery.bbs_name, &lottery.config_status);
        // QUINPICK.CNF's line 2 is the one place the sysop names the BBS: @BOARDNAME@ too,
        // unless PCBOARD.DAT or the kit configuration file names it.
        if (lottery.config_status == CONFIG_GOOD) take_door_board_name(lottery.bbs_name.view().substr(4));
        if (lottery.config_status == CONFIG_GOOD && !file_readable(MENU_SCREEN))
            lottery.config_status = CONFIG_NO_SCREEN;
        if (lottery.config_status != CONFIG_GOOD) {
            show_config_error(lottery.config_status);
        } else if (!door.call_ended) {
            random_seed(hundredths_since_midnight());
            lottery.menu_choice = '0';
            while (!door.call_ended && lottery.menu_choice != '6') {
                clear_plays();
                lottery.menu_choice = run_menu();
                erase_screen();
                if (door.call_ended) continue;
                switch (lottery.menu_choice) {
                    case '1': pick_game(GAME_LOTTO, "@X02"); break;
                    case '2': pick_game(GAME_FANTASY5, "@X0F"); break;
                    case '3': pick_game(GAME_PLAY4, "@X0C"); break;
                    case '4': pick_game(GAME_CASH3, "@X02"); break;
                    case '5': show_about("@X0B"); break;
                    default: break;
                }
            }
            say_goodbye();
        }
    }
    emit_default_colour();
    set_page_bell(true);
    door_close(false);
}
