// The status line on the local screen: the four views as their rows read, the
// colours, the columns that move with the program name, the caller's window
// above it, the blank screen of a display switched off, the ruler of the
// conference areas, and damaged records that never spoil the layout.
#include "kit/sysop/status_line.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/errors/debug_file.h"
#include "kit/platform/attach_point.h"
#include "kit/platform/idle.h"
#include "kit/platform/pc_video.h"
#include "tests/support/attach_peer.h"
#include "tests/support/sysop_test_env.h"

namespace {

using sysop_test::attr_at;
using sysop_test::full_row;
using sysop_test::padded;

constexpr uint8_t REVERSE = 0x70;
constexpr uint8_t FLASH = 0xF0;
constexpr uint8_t PLAIN = 0x0F;

class StatusLine : public sysop_test::SysopConsole {};

// The normal view's first row for the default caller, with the given speed text part,
// sysop flag and node prefix.
std::string normal_row_1(const std::string& prefix, const std::string& speed, char flag) {
    std::string row = prefix + "(" + speed + ") JOHN DOE - " + padded("TAMPA, FL", 24);
    row = padded(row, 58) + "QUINPICK 10:00" + flag + "10:07 ";
    return padded(row, 80);
}

TEST_F(StatusLine, NormalViewOfARemoteCaller) {
    set_field_flag(pcbsys, pcbsys_fields::error_corrected, true);
    set_field_text(pcbsys, pcbsys_fields::sysop_flag, "X");
    set_field_flag(pcbsys, pcbsys_fields::printer, true);
    set_field_flag(pcbsys, pcbsys_fields::page_bell, true);
    open_line();
    EXPECT_EQ(full_row(24), normal_row_1(" ", "28800E", 'X'));
    EXPECT_EQ(full_row(25), padded(padded(" (02-20-94)  #On=22  Sec0=20  Up=3/600k  Dn=6/2929k  (PBA)", 65) +
                                       "0 (Home)=Help ", 80));
    // Reverse everywhere it wrote, the sysop flag flashing.
    for (int col = 1; col <= 79; ++col) {
        EXPECT_EQ(attr_at(col, 24), col == 73 ? FLASH : REVERSE) << "row 24 column " << col;
        EXPECT_EQ(attr_at(col, 25), REVERSE) << "row 25 column " << col;
    }
    // The printer echo and the debug file show after the toggle group.
    local_screen.printer_on = true;
    debug_file_open();
    ASSERT_TRUE(debug_file_is_open());
    draw_status_line(STATUS_NORMAL);
    EXPECT_EQ(full_row(25).substr(0, 62), padded(" (02-20-94)  #On=22  Sec0=20  Up=3/600k  Dn=6/2929k  (PBA)PF", 62));
    debug_file_close();
}

TEST_F(StatusLine, NodeNumberLeadsInPlainColourOnANetwork) {
    pcb_config.network_mode = true;
    savestr(&pcb_config.node_number, "3");
    open_line();
    EXPECT_EQ(full_row(24), normal_row_1("3 ", "28800", ' '));
    EXPECT_EQ(attr_at(1, 24), PLAIN);
    EXPECT_EQ(attr_at(2, 24), PLAIN);   // the blank after the number too
    EXPECT_EQ(attr_at(3, 24), REVERSE);
}

TEST_F(StatusLine, ProgramNameEndsAtColumn66) {
    door.program_name = "TENLETTERS";
    open_line();
    EXPECT_EQ(full_row(24).substr(56, 10), "TENLETTERS");   // starts at column 57
    door.program_name = "A";
    draw_status_line(STATUS_NORMAL);
    EXPECT_EQ(full_row(24).substr(65, 7), "A 10:00");
    // A name and city too long for their room: the program name is written over them.
    caller.user_full_name = "BARTHOLOMEW ALEXANDER VANDERBILT";
    door.program_name = "QUINPICK";
    draw_status_line(STATUS_NORMAL);
    EXPECT_EQ(full_row(24).substr(58, 21), "QUINPICK 10:00 10:07 ");
}

TEST_F(StatusLine, CallerNeverLoadedShowsOnlyTheToggles) {
    caller.security_level = 0;
    open_line();
    EXPECT_EQ(full_row(25), padded(padded("  (A)", 65) + "0 (Home)=Help ", 80));
}

TEST_F(StatusLine, HelpViewListsTheSysopsKeys) {
    open_line();
    draw_status_line(STATUS_HELP);
    EXPECT_EQ(full_row(24), padded("  Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On   \x18\x19=+/-5min  v3.5", 80));
    EXPECT_EQ(full_row(25), "  F2=Lkout F3=Print F4=Page F5=DOS           F7=Alarm F8=Dump F9=Disp F10=Chat  ");
    EXPECT_EQ(status_line.last_mode, STATUS_HELP);
}

// A sysop attached to a headless door detaches with F6: the help row names it in the gap,
// the rest of the row as it was; detached, the gap is back.
TEST_F(StatusLine, HelpViewShowsTheDetachKeyWhileASysopIsAttached) {
    open_line();
    auto peer = std::make_unique<AttachPeer>();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    attach_point_take(fds[0]);
    attach_peer_adopt(*peer, fds[1]);
    attach_peer_hello(*peer, AttachWant::keys);
    ASSERT_TRUE(attach_peer_wait(*peer, [&] { return peer->welcomed; }, 2000, [] { platform_idle(0); }));
    draw_status_line(STATUS_HELP);
    EXPECT_EQ(full_row(25), "  F2=Lkout F3=Print F4=Page F5=DOS F6=Detach F7=Alarm F8=Dump F9=Disp F10=Chat  ");
    EXPECT_EQ(full_row(24), padded("  Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On   \x18\x19=+/-5min  v3.5", 80));
    attach_peer_detach(*peer);
    ASSERT_TRUE(attach_peer_wait(*peer, [&] { return !attach_point_attached(); }, 2000, [] { platform_idle(0); }));
    draw_status_line(STATUS_HELP);
    EXPECT_EQ(full_row(25), "  F2=Lkout F3=Print F4=Page F5=DOS           F7=Alarm F8=Dump F9=Disp F10=Chat  ");
}

TEST_F(StatusLine, CallerViewMasksThePassword) {
    open_line();
    draw_status_line(STATUS_CALLER);
    EXPECT_EQ(full_row(24), padded("  813-555-0103  /  813-555-0203   E/D: 000000  P/W: ************", 80));
    EXPECT_EQ(full_row(25), padded("  C1: " + padded("Demo caller", 30) + "   C2: ", 80));
    std::string password(field_text(user_record, user_fields::password));
    password.erase(password.find_last_not_of(' ') + 1);
    ASSERT_FALSE(password.empty());
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(full_row(row).find(password), std::string::npos) << row;
}

TEST_F(StatusLine, AreasViewWithOnlyTheMainBoard) {
    open_line();
    draw_status_line(STATUS_AREAS);
    EXPECT_EQ(full_row(24), padded("       m", 80));
    EXPECT_EQ(full_row(25), padded(" areas:", 80));
    draw_status_line(STATUS_AREAS);   // below 70 conferences a second press shows the same page
    EXPECT_EQ(full_row(24), padded("       m", 80));
    EXPECT_EQ(status_line.areas_offset, 0);
}

TEST_F(StatusLine, AreasRulerPagesSeventyAtATimeAndWraps) {
    pcb_config.highest_conference = 150;
    open_line();
    draw_status_line(STATUS_AREAS);
    std::string page1 = " " + std::string(6, ' ') + "m";
    for (int n = 1; n < 70; ++n) page1 += n % 10 == 0 ? static_cast<char>('0' + n / 10) : '.';
    EXPECT_EQ(full_row(24), padded(page1, 80));
    draw_status_line(STATUS_AREAS);
    EXPECT_EQ(status_line.areas_offset, 70);
    // Conference 100 shows its hundreds digit in the cell before: "10" across two cells.
    std::string row = full_row(24);
    EXPECT_EQ(row.substr(7 + 29, 2), "10");   // cells of conferences 99 and 100
    EXPECT_EQ(row.substr(7, 1), "7");         // conference 70
    draw_status_line(STATUS_AREAS);
    EXPECT_EQ(status_line.areas_offset, 140);
    row = full_row(24);
    EXPECT_EQ(row.substr(6, 12), "14........15");   // 140 .. 150, each ten with its hundreds before it
    EXPECT_EQ(row.substr(18, 20), std::string(20, ' '));   // past the highest conference
    draw_status_line(STATUS_AREAS);
    EXPECT_EQ(status_line.areas_offset, 0);
    // Any other view in between starts the pages again.
    draw_status_line(STATUS_AREAS);
    draw_status_line(STATUS_NORMAL);
    draw_status_line(STATUS_AREAS);
    EXPECT_EQ(status_line.areas_offset, 0);
}

TEST_F(StatusLine, CallersOutputScrollsAboveItAndTheCursorComesBack) {
    open_line();
    EXPECT_EQ(local_where_x(), 1);
    EXPECT_EQ(local_where_y(), 23);
    emit_raw("\x1b[1;44m");
    emit_raw("last row\r\nscrolled");
    EXPECT_EQ(row_text(22), "last row");
    EXPECT_EQ(row_text(23), "scrolled");
    EXPECT_EQ(full_row(24), normal_row_1(" ", "28800", ' '));
    uint8_t colour = local_attribute();
    local_goto(40, 12);
    draw_status_line(STATUS_HELP);
    EXPECT_EQ(local_where_x(), 40);
    EXPECT_EQ(local_where_y(), 12);
    EXPECT_EQ(local_attribute(), colour);
    EXPECT_EQ(video.cursor_col, 39);
    EXPECT_EQ(video.cursor_row, 11);
    // Cursor positions of the caller's screen below row 23 do not reach the status line.
    emit_raw("\x1b[24;1HX\x1b[25;1HY");
    EXPECT_EQ(full_row(24).substr(0, 10), "  Alt-  N=");
    EXPECT_EQ(full_row(25).substr(0, 10), "  F2=Lkout");
}

TEST_F(StatusLine, OpeningBelowTheCallersAreaScrollsAndClosingGivesTheRowsBack) {
    local_goto(1, 25);
    emit_raw("start line");
    open_status_line();
    EXPECT_EQ(row_text(23), "start line");   // two line ends moved it up
    EXPECT_EQ(local_where_y(), 23);
    close_status_line();
    EXPECT_EQ(row_text(24), "");
    EXPECT_EQ(row_text(25), "");
    EXPECT_EQ(row_text(23), "start line");
    EXPECT_EQ(local_where_x(), 1);
    EXPECT_EQ(local_where_y(), 23);
    // Closed, a redraw draws nothing and the window stays whole.
    draw_status_line(STATUS_NORMAL);
    EXPECT_EQ(row_text(24), "");
    local_goto(1, 25);
    EXPECT_EQ(local_where_y(), 25);
}

TEST_F(StatusLine, NothingIsDrawnBeforeItIsOpened) {
    draw_status_line(STATUS_NORMAL);
    EXPECT_EQ(row_text(24), "");
    local_goto(1, 25);
    EXPECT_EQ(local_where_y(), 25);   // the window is still the whole screen
}

TEST_F(StatusLine, DisplaySwitchedOffBlanksTheScreenUntilItIsOnAgain) {
    open_line();
    emit_raw("caller's text");
    set_field_flag(pcbsys, pcbsys_fields::display, false);
    draw_status_line(STATUS_NORMAL);
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(row_text(row), "") << row;
    EXPECT_EQ(video.cursor_row, local_screen.local_rows);   // parked below the screen
    emit_raw("unseen");
    EXPECT_EQ(row_text(1), "");
    set_field_flag(pcbsys, pcbsys_fields::display, true);
    draw_status_line(STATUS_NORMAL);
    EXPECT_EQ(row_text(1), "");   // an empty caller area
    EXPECT_EQ(full_row(24), normal_row_1(" ", "28800", ' '));
    EXPECT_EQ(local_where_x(), 1);
    EXPECT_EQ(local_where_y(), 1);
    EXPECT_EQ(video.cursor_row, 0);
}

TEST_F(StatusLine, DamagedFieldsNeverBreakTheRows) {
    set_field_text(user_record, user_fields::city, "CITY\r\nWITH\aBREAKS\b");
    set_field_word(user_record, user_fields::times_on, 65535);
    set_field_word(user_record, user_fields::uploads, 65535);
    set_field_word(user_record, user_fields::downloads, 65535);
    user_set_counter(user_record, user_fields::total_uploaded, 2.0e9);
    user_set_counter(user_record, user_fields::total_downloaded, 2.0e9);
    caller.security_level = 65535;
    caller.current_conference = 65535;
    open_line();
    emit_raw("top row");
    // No scroll: the caller's area is where it was, and the status rows keep their places.
    EXPECT_EQ(row_text(23), "top row");
    EXPECT_EQ(full_row(24).substr(0, 40), padded(" (28800) JOHN DOE - CITY  WITH BREAKS ", 40));
    std::string row25 = full_row(25);
    EXPECT_EQ(row25.substr(65, 14), "0 (Home)=Help ");
    EXPECT_EQ(row25[79], ' ');
}

}  // namespace
