// Reading PCBOARD.DAT into the door's configuration, and the line reader under it.
#include "kit/run/pcboard_dat.h"

#include <gtest/gtest.h>


#include "kit/util/heap_string.h"
#include "kit/run/door_run.h"
#include "kit/state/pcb_config.h"
#include "tests/support/door_test_env.h"
#include "tools/pcb_fixture.h"

namespace {

using door_test::DoorTest;

// Fixture for two kinds of test. The configuration tests edit the lines held in dat and call
// read(), which writes them out as a file and loads that into the global pcb_config. The line
// reader tests leave dat alone and put exact bytes on disk with write_raw(), then work through
// openfile() and the shared readbas state.
class PcbDat : public DoorTest {
protected:
    PcbDatFixture dat;

    void SetUp() override {
        DoorTest::SetUp();
        dat = default_pcboard_dat(dir.path);
        // The reader takes no path argument. It finds the file through pcb_dir, so this must name
        // the same directory that read() writes into.
        door_run.pcb_dir = dir.path;
    }
    // Edits to dat have no effect on pcb_config until this runs. A failed ASSERT returns from this
    // helper and not from the test that called it, so the test would go on and check values that
    // were not loaded.
    void read() {
        ASSERT_TRUE(write_pcboard_dat(dir.path, dat));
        read_pcboard_dat();
    }
    void write_raw(const std::string& name, const std::string& bytes) { ASSERT_TRUE(dir.write(name, bytes)) << name; }
};

std::string text(const HeapString& s) { return std::string(heap_view(s)); }

TEST_F(PcbDat, EveryFieldComesFromItsLine) {
    const struct {
        int line;
        const char* value;
    } lines[] = {
        {2, "ALICE SYSOP"},   {5, "-1"},          {29, "/X/USERS"},     {30, "/X/CALLER"},  {33, "/X/FSEC"},
        {41, "/X/NODES"},     {47, "/X/LOGOFF"},  {52, "COM2"},         {56, "ATH1"},       {57, "-1"},
        {61, "-1"},           {71, "-1"},         {78, "-1"},           {81, "-1"},         {82, "-1"},
        {89, "12"},           {90, "0"},          {91, "7"},            {93, "45"},         {94, "Gator Swamp"},
        {96, ".ARJ"},         {97, "F1 text"},    {106, "F10 text"},    {110, "36"},        {111, "0"},
        {112, "-1"},          {113, "04:30"},     {114, "15"},          {116, "-1"},        {119, "2"},
    };
    for (const auto& l : lines) ASSERT_TRUE(set_dat_line(dat, l.line, l.value));
    read();
    const PcbConfig& c = pcb_config;
    EXPECT_EQ(text(c.sysop_name), "ALICE SYSOP");
    EXPECT_TRUE(c.local_graphics);
    EXPECT_EQ(text(c.users_file), "/X/USERS");
    EXPECT_EQ(text(c.caller_log_file), "/X/CALLER");
    EXPECT_EQ(text(c.file_security_list), "/X/FSEC");
    EXPECT_EQ(text(c.node_status_file), "/X/NODES");
    EXPECT_EQ(text(c.logoff_display_file), "/X/LOGOFF");
    EXPECT_EQ(c.port_number, 2);
    EXPECT_EQ(text(c.modem_off_hook_command), "ATH1");
    EXPECT_TRUE(c.cts_ignored);
    EXPECT_TRUE(c.off_hook_on_exit);
    EXPECT_TRUE(c.keep_high_ascii_input);
    EXPECT_TRUE(c.exit_to_dos_after_call);
    EXPECT_TRUE(c.subscription_mode);
    EXPECT_TRUE(c.allow_esc_in_input);
    EXPECT_EQ(c.keyboard_timeout_minutes, 12);
    EXPECT_FALSE(c.network_mode);
    EXPECT_EQ(text(c.node_number), "7");
    EXPECT_EQ(c.node_update_seconds, 45);
    EXPECT_EQ(text(c.board_name), "Gator Swamp");
    EXPECT_EQ(c.archive_extension, ".ARJ");
    EXPECT_EQ(text(c.function_key_macros[1]), "F1 text");
    EXPECT_EQ(text(c.function_key_macros[10]), "F10 text");
    EXPECT_EQ(c.default_attributes, "0;36");
    EXPECT_TRUE(c.event_active);
    EXPECT_EQ(c.event_time, "04:30");
    EXPECT_EQ(c.event_buffer_minutes, 15);
    EXPECT_TRUE(c.event_soft);
    EXPECT_EQ(c.printer_port, 2);
    // No entry in the table supplies this value; it holds with the rest of the default file left
    // as it was.
    EXPECT_EQ(c.highest_conference, 0);
}

TEST_F(PcbDat, PortNodeFileAndCallerLogFollowTheirRules) {
    const struct {
        const char* port;
        int16_t number;
    } ports[] = {{"COM1", 1}, {"COM2", 2}, {"COM8", 8}, {"NONE", 0}};
    for (const auto& p : ports) {
        set_dat_line(dat, 52, p.port);
        set_dat_line(dat, 41, "C:\\PCB\\USERNET.DAT");
        read();
        EXPECT_EQ(pcb_config.port_number, p.number) << p.port;
        EXPECT_EQ(text(pcb_config.node_status_file), "C:\\PCB\\USERNET.XXX");
    }
    // This path comes back unchanged, unlike USERNET.DAT above, whose ending became .XXX. The log
    // name gets the node number with no separator: CALLER and 3 give CALLER3.
    set_dat_line(dat, 41, "C:\\PCB\\NODES");
    set_dat_flag(dat, 90, true);
    set_dat_line(dat, 91, "3");
    set_dat_line(dat, 30, "C:\\PCB\\CALLER");
    read();
    EXPECT_EQ(text(pcb_config.node_status_file), "C:\\PCB\\NODES");
    EXPECT_EQ(text(pcb_config.caller_log_file), "C:\\PCB\\CALLER3");
    // A node without a caller log keeps none: no log named after the node.
    set_dat_line(dat, 30, "");
    read();
    EXPECT_EQ(text(pcb_config.caller_log_file), "");
}

TEST_F(PcbDat, DefaultColourComesFromColourAndIntensityAndReachesTheLocalScreen) {
    const struct {
        const char* colour;
        const char* intensity;
        const char* attributes;
        // A text-mode attribute byte: the low three bits are the colour and 8 is the bright bit.
        // Colour 32 is green, 2, and with intensity on it becomes 2 + 8 = 0x0A; 37 is 7, or 0x0F
        // when bright.
        uint8_t local_attribute;
    } cases[] = {{"37", "1", "0;1;37", 0x0F}, {"37", "0", "0;37", 0x07}, {"32", "1", "0;1;32", 0x0A}};
    for (const auto& c : cases) {
        set_dat_line(dat, 110, c.colour);
        set_dat_line(dat, 111, c.intensity);
        read();
        EXPECT_EQ(pcb_config.default_attributes, c.attributes);
        local_plain_write("x");
        // The cursor position counts from 1 and the cells from 0. An x written in column 1 leaves
        // the cursor in column 2, so its cell is 2 - 2 = 0. The row has not moved, so it needs
        // just the 1 taken off.
        EXPECT_EQ(video.cells[local_where_y() - 1][local_where_x() - 2].attr, c.local_attribute) << c.attributes;
    }
}

TEST_F(PcbDat, SwitchesAndNumbersReadAsTheBbsWritesThem) {
    const struct {
        const char* line;
        bool on;
    } switches[] = {{"-1", true}, {"0", false}, {"Y", true}, {"N", false}, {"", false}};
    for (const auto& s : switches) {
        set_dat_line(dat, 5, s.line);
        read();
        EXPECT_EQ(pcb_config.local_graphics, s.on) << "\"" << s.line << "\"";
    }
    const struct {
        const char* line;
        int16_t value;
    } numbers[] = {{"15", 15}, {"  15", 15}, {"15 ", 0}, {"1x", 0}, {"-3", -3}, {"", 0}, {"32767", 32767}};
    // Leading blanks are accepted, but a trailing blank or a letter makes the whole number 0: "1x"
    // gives 0, not 1. 32767 is the largest value an int16_t holds.
    for (const auto& n : numbers) {
        set_dat_line(dat, 89, n.line);
        read();
        EXPECT_EQ(pcb_config.keyboard_timeout_minutes, n.value) << "\"" << n.line << "\"";
    }
}

TEST_F(PcbDat, AnotherVersionIsWarnedAboutAndStillRead) {
    std::string version = dat.lines[1];
    ASSERT_GE(version.size(), 22u);
    version[20] = '1';
    version[21] = '5';
    set_dat_line(dat, 1, version);
    set_dat_line(dat, 94, "Still Read");
    read();
    EXPECT_EQ(screen_count("Warning: not tested with this version of PCBoard!"), 1);
    EXPECT_EQ(text(pcb_config.board_name), "Still Read");
}

// A file cut short would read its missing lines as empty values (the COM port line lost
// makes a remote caller local): it is damaged, and the first line missing is named.
TEST_F(PcbDat, AFileCutShortIsDamagedNamingItsFirstMissingLine) {
    struct Case {
        int lines;          // lines the file keeps
        bool ctrl_z;        // a Ctrl-Z after them
        const char* text;   // what the error says
    };
    const Case cases[] = {
        {0, false, "it ends before line 1 "},
        {50, true, "it ends before line 51 "},
        {51, false, "it ends before line 52 "},
        {110, false, "it ends before line 111 "},
        {118, false, "it ends before line 119 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        dat.line_count = c.lines;
        dat.ctrl_z_at_end = c.ctrl_z;
        ASSERT_TRUE(write_pcboard_dat(dir.path, dat));
        // The reader ends the process, so gtest runs it in a child and this loop survives. The
        // empty pattern accepts whatever goes to stderr; the message is checked in $door.err,
        // which the child leaves on disk.
        EXPECT_EXIT(read_pcboard_dat(), ::testing::ExitedWithCode(99), "");
        const std::string err = dir.read("$door.err");
        EXPECT_NE(err.find("Error: Damaged PCBOARD.DAT " + dir.path + "/PCBOARD.DAT: " + c.text +
                           "(the door reads lines 1 to 119)"),
                  std::string::npos)
            << err;
        // Removed so that the next case cannot match a message left by this one.
        remove(dir.at("$door.err").c_str());
    }
}

TEST_F(PcbDat, AFileWithTheLinesTheDoorReadsNeedsNoMore) {
    // The smallest count accepted: the 118-line case above is reported as damaged.
    dat.line_count = 119;
    set_dat_line(dat, 94, "Short But Whole");
    read();
    EXPECT_EQ(text(pcb_config.board_name), "Short But Whole");
}

TEST_F(PcbDat, AMissingFileEndsTheDoorWithPlace108) {
    // SetUp() fills dat in memory but writes nothing, so there is no PCBOARD.DAT in the directory.
    EXPECT_EXIT(read_pcboard_dat(), ::testing::ExitedWithCode(99), "");
}

TEST_F(PcbDat, ACleanNumberOutsideSixteenBitsIsARangeError) {
    // All digits, so it is not turned into 0 as "1x" is, but it is above 32767.
    set_dat_line(dat, 89, "40000");
    ASSERT_TRUE(write_pcboard_dat(dir.path, dat));
    // Without the door's exit handler installed the run-time ends with its own code.
    EXPECT_EXIT(read_pcboard_dat(), ::testing::ExitedWithCode(201), "Runtime error 201");
}

// The line reader on files written byte for byte.
TEST_F(PcbDat, ALongLineKeepsItsStartAndGivesTheRestAsTheNextLine) {
    std::string line(300, 'a');
    // The repeating alphabet makes a lost or shifted character visible. Index 255 holds V, the one
    // dropped, and the rest starts with W at index 256, which leaves 300 - 256 = 44 characters.
    for (int i = 0; i < 300; ++i) line[i] = static_cast<char>('A' + i % 26);
    write_raw("LONG.TXT", line + "\r\nNEXT\r\n");
    openfile("LONG.TXT");
    ASSERT_TRUE(readbas.readbas_ok);
    ShortString<255> first = read_line(256);
    EXPECT_EQ(first.view(), line.substr(0, 255));
    ShortString<255> rest = read_line(256);
    EXPECT_EQ(rest.view(), line.substr(256));   // the 256th character is lost
    EXPECT_EQ(rest.length(), 44);
    EXPECT_EQ(read_line(256), "NEXT");
    // At the end of the file the reader returns a Ctrl-Z character as the line.
    EXPECT_EQ(read_line(256), "\x1A");
    readbas_close();
}

TEST_F(PcbDat, ConfigLinesLoseLeadingBlanksAndComments) {
    // The literal is split after \x1A because a hex escape takes in every hex digit that follows,
    // and c and d are hex digits.
    write_raw("CFG.TXT", "  C:\\PCB\\MAIN # the main dir\r\nC:\\PCB\\MAIN  \r\nab\x1A" "cd\r\n");
    openfile("CFG.TXT");
    // The blank before the # goes with the comment. The next line has no comment and keeps its
    // trailing blanks.
    EXPECT_EQ(read_config_line(256), "C:\\PCB\\MAIN");
    EXPECT_EQ(read_config_line(256), "C:\\PCB\\MAIN  ");
    EXPECT_EQ(read_line(256), "ab");   // Ctrl-Z ends the file
    EXPECT_TRUE(readbas_eof());
    EXPECT_EQ(read_line(256), "\x1A");
    readbas_close();
}

TEST_F(PcbDat, FieldsSplitAtCommasAndKeepTheirLastCharacter) {
    write_raw("FIELDS.TXT", "  one, two,#comment\r\nthree,ABCDEFGHIJKL\r\n 42x7\r\n");
    openfile("FIELDS.TXT");
    EXPECT_EQ(read_field(10), "one");
    EXPECT_EQ(read_field(10), "two");
    EXPECT_EQ(read_field(10), "three");   // the comment skipped the rest of its line
    EXPECT_EQ(read_field(5), "ABCDL");    // four kept, then the last one in the fifth place
    // The digits are gathered and the x is dropped, so 42x7 reads as 427, whereas a number in
    // PCBOARD.DAT with a letter in it reads as 0.
    EXPECT_EQ(read_int_field(), 427);
    EXPECT_EQ(read_field(10), "\x1A");
    readbas_close();
}

TEST_F(PcbDat, OpeningASecondFileAbandonsTheFirstWithAWarning) {
    write_raw("A.TXT", "a\r\n");
    write_raw("B.TXT", "b\r\n");
    openfile("A.TXT");
    // A.TXT is still open here. There is one reader state, so the second open takes it over, and
    // the warning names the new file before the old one.
    openfile("B.TXT");
    EXPECT_EQ(screen_count("?READBAS: openfile B.TXT during A.TXT!"), 1);
    EXPECT_EQ(read_line(256), "b");
    readbas_close();
    // An empty name does not end the door; the failure shows in readbas_ok, which a caller has to
    // check before reading.
    openfile("");
    EXPECT_FALSE(readbas.readbas_ok);
}

}  // namespace
