// The BBS fixture writers: every file has the bytes and sizes the BBS's formats give.
#include "tools/pcb_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"

namespace {

// The lines of a CR LF text; lines[0] is line 1. A bare LF or CR fails the test.
std::vector<std::string> crlf_lines(const std::string& data) {
    // Each turn takes the text up to the next CR LF and steps over both characters. "A\r\nB\r\n"
    // gives "A" with pos moving to 3, then "B" with pos moving to 6, the end. Empty data gives no
    // lines.
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find("\r\n", pos);
        if (end == std::string::npos) {
            // The function returns a value, so the ASSERT macros cannot be used in it. The failure
            // is recorded, the unfinished tail is left out, and the caller still gets the lines
            // before it.
            ADD_FAILURE() << "text after the last CR LF: " << data.substr(pos);
            break;
        }
        std::string line = data.substr(pos, end - pos);
        // The line was cut at the first CR LF, so a CR or LF still inside it has no partner. The
        // line is not yet in the list, hence size() + 1 for its number.
        EXPECT_EQ(line.find('\n'), std::string::npos) << "bare LF in line " << lines.size() + 1;
        EXPECT_EQ(line.find('\r'), std::string::npos) << "bare CR in line " << lines.size() + 1;
        lines.push_back(line);
        pos = end + 2;
    }
    return lines;
}

// A range that runs past the end gives an empty string, so a file that is too short fails as a
// plain mismatch; substr would throw for an offset beyond the end.
std::string bytes_at(const std::string& data, size_t offset, size_t count) {
    return offset + count <= data.size() ? data.substr(offset, count) : std::string();
}

// Appending char by char keeps zero bytes, at which a string built from a plain literal would
// stop.
std::string bytes(std::initializer_list<int> list) {
    std::string r;
    for (int b : list) r += static_cast<char>(b);
    return r;
}

// The BBS records are filled with blanks, the node file's text fields with zero bytes, so the
// filler can be chosen.
std::string padded(std::string_view text, size_t width, char pad = ' ') {
    std::string r(text);
    r.resize(width, pad);
    return r;
}

// The aliases below give each file format its own suite name over this one fixture. Every test
// gets a new fixture object and with it a directory of its own.
class BbsDirTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, which would otherwise write to paths at the root
    // of the file system.
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    // Must come before dir, which is initialised from it.
    ScratchDir scratch{make_bbs_temp_dir()};
    std::string dir = scratch.path;
};

// ---------------------------------------------------------------- PCBOARD.DAT

using PcbDat = BbsDirTest;

TEST_F(PcbDat, WritesAllLinesWithCrLf) {
    PcbDatFixture dat = default_pcboard_dat(dir);
    ASSERT_TRUE(write_pcboard_dat(dir, dat));
    std::string data = file_bytes(dir + "/PCBOARD.DAT");
    std::vector<std::string> lines = crlf_lines(data);
    ASSERT_EQ(lines.size(), 183u);
    // The door checks characters 21-22 for the major version and 24 for reading past line 150.
    const std::string& version = lines[0];
    // The length is checked first because the next two lines index into the text. In "*** PCBoard
    // Version 15.0 data file ***" the "15" stands at index 20 and the digit after the point at
    // index 23.
    ASSERT_GE(version.size(), 24u);
    EXPECT_EQ(version.substr(20, 2), "14");
    EXPECT_GE(version[23], '5');
}

TEST_F(PcbDat, DefaultLinesNameTheFilesInTheDirectory) {
    PcbDatFixture dat = default_pcboard_dat(dir);
    ASSERT_TRUE(write_pcboard_dat(dir, dat));
    std::vector<std::string> lines = crlf_lines(file_bytes(dir + "/PCBOARD.DAT"));
    ASSERT_EQ(lines.size(), 183u);
    struct Case {
        int line;
        std::string text;
    } cases[] = {
        {dat_line::local_graphics, "-1"},
        {dat_line::users_file, dir + "/USERS"},
        {dat_line::caller_log, dir + "/CALLER"},
        {dat_line::file_security_list, dir + "/FSEC"},
        {dat_line::node_status_file, dir + "/USERNET.DAT"},
        {dat_line::logoff_display_file, dir + "/LOGOFF"},
        {dat_line::com_port, "NONE"},
        {dat_line::network_mode, "0"},
        {dat_line::node_number, "1"},
        {dat_line::board_name, "Kestrel Demo BBS"},
        {dat_line::archive_extension, ".ZIP"},
        {dat_line::default_colour, "37"},
        {dat_line::event_active, "0"},
        {dat_line::event_time, "04:00"},
        {3, ""},        // lines the door skips are empty
        {183, ""},
    };
    // The dat_line constants count from 1 and the vector from 0.
    for (const Case& c : cases) EXPECT_EQ(lines[static_cast<size_t>(c.line - 1)], c.text) << "line " << c.line;
}

// The cases include both the first and the last line of the file, so a shift by one in the writer
// would show at either end.
TEST_F(PcbDat, SetLinesLandOnTheirNumbers) {
    PcbDatFixture dat = default_pcboard_dat(dir);
    struct Case {
        int line;
        const char* text;
    } cases[] = {{1, "*** PCBoard Version 15.0 data file ***"}, {2, "ALICE"}, {52, "COM2"},
                 {97, "Shift-F1 text, with a comma"}, {150, "-1"}, {183, "LAST"}};
    for (const Case& c : cases) ASSERT_TRUE(set_dat_line(dat, c.line, c.text));
    ASSERT_TRUE(set_dat_flag(dat, dat_line::network_mode, true));
    ASSERT_TRUE(write_pcboard_dat(dir, dat));
    std::vector<std::string> lines = crlf_lines(file_bytes(dir + "/PCBOARD.DAT"));
    ASSERT_EQ(lines.size(), 183u);
    for (const Case& c : cases) EXPECT_EQ(lines[static_cast<size_t>(c.line - 1)], c.text) << "line " << c.line;
    EXPECT_EQ(lines[89], "-1");
    EXPECT_EQ(lines[dat_line::users_file - 1], dir + "/USERS");   // untouched lines stay
}

TEST_F(PcbDat, LineNumbersOutsideTheFileAreRefused) {
    PcbDatFixture dat = default_pcboard_dat(dir);
    // 0 and 184 are the nearest numbers outside 1 to 183. The flag setter refuses a bad number
    // too.
    EXPECT_FALSE(set_dat_line(dat, 0, "x"));
    EXPECT_FALSE(set_dat_line(dat, 184, "x"));
    EXPECT_FALSE(set_dat_flag(dat, -1, true));
    // Setting a line beyond line_count is allowed as long as it is within 183. The count then
    // grows to take it in, here from 100 to 120.
    dat.line_count = 100;
    ASSERT_TRUE(set_dat_line(dat, 120, "grown"));
    EXPECT_EQ(dat.line_count, 120);
}

TEST_F(PcbDat, ShortFileEndingInCtrlZ) {
    PcbDatFixture dat = default_pcboard_dat(dir);
    // line_count decides how many lines are written; the lines above 40 stay in the fixture but do
    // not reach the file.
    dat.line_count = 40;
    dat.ctrl_z_at_end = true;
    ASSERT_TRUE(write_pcboard_dat(dir, dat));
    std::string data = file_bytes(dir + "/PCBOARD.DAT");
    // back() and pop_back() must not be called on an empty string.
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data.back(), '\x1a');
    // The Ctrl-Z stands after the last CR LF, so crlf_lines would report it as leftover text if it
    // were not removed first.
    data.pop_back();
    std::vector<std::string> lines = crlf_lines(data);
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(lines[39], "");
    EXPECT_EQ(lines[28], dir + "/USERS");
}

TEST_F(PcbDat, ReadsBackWhatWasWritten) {
    PcbDatFixture dat = default_pcboard_dat(dir);
    set_dat_line(dat, 7, "seven");
    set_dat_line(dat, 183, "end");
    ASSERT_TRUE(write_pcboard_dat(dir, dat));
    PcbDatFixture back;
    ASSERT_TRUE(load_pcboard_dat_fixture(dir, &back));
    EXPECT_EQ(back.line_count, 183);
    EXPECT_FALSE(back.ctrl_z_at_end);
    // The fixture's lines are indexed by their number in the file, so the loop starts at 1, unlike
    // the vectors from crlf_lines.
    for (int n = 1; n <= 183; ++n) EXPECT_EQ(back.lines[n], dat.lines[n]) << "line " << n;
    EXPECT_FALSE(load_pcboard_dat_fixture(dir + "/missing", &back));
}

// A plain TEST under a suite name of its own, since GoogleTest does not let TEST and TEST_F share
// one suite.
TEST(PcbDatNames, DoorFileNamesFollowTheConfiguration) {
    // The node number is added to the log name only when the network mode is on, and both "-1" and
    // "Y" count as on. In the node file name ".DAT" becomes ".XXX" even with text after it, so
    // "USERNET.DATA" gives "USERNET.XXXA", while a name without it is kept.
    struct Case {
        const char* network;
        const char* node;
        const char* log;
        const char* node_file;
        const char* want_log;
        const char* want_node_file;
    } cases[] = {
        {"0", "1", "/b/CALLER", "/b/USERNET.DAT", "/b/CALLER", "/b/USERNET.XXX"},
        {"-1", "3", "/b/CALLER", "/b/NODES", "/b/CALLER3", "/b/NODES"},
        {"Y", "12", "/b/CALLER", "/b/USERNET.DATA", "/b/CALLER12", "/b/USERNET.XXXA"},
        {"-1", "2", "", "", "", ""},   // no caller log, no node file
    };
    for (const Case& c : cases) {
        // The paths are worked out from the fixture's lines alone, so nothing has to be written
        // for this test.
        PcbDatFixture dat = default_pcboard_dat("/b");
        set_dat_line(dat, dat_line::network_mode, c.network);
        set_dat_line(dat, dat_line::node_number, c.node);
        set_dat_line(dat, dat_line::caller_log, c.log);
        set_dat_line(dat, dat_line::node_status_file, c.node_file);
        EXPECT_EQ(door_caller_log_path(dat), c.want_log) << c.network << " " << c.node;
        EXPECT_EQ(door_node_file_path(dat), c.want_node_file) << c.node_file;
    }
}

// ---------------------------------------------------------------- PCBOARD.SYS

using PcbSys = BbsDirTest;

TEST_F(PcbSys, DefaultCallerBytes) {
    ASSERT_TRUE(write_pcboard_sys(dir, default_pcboard_sys()));
    std::string d = file_bytes(dir + "/PCBOARD.SYS");
    ASSERT_EQ(d.size(), 144u);
    // Words are stored low byte first: minute 600 is hex 0258 and gives 58 02, and 1024 is hex
    // 0400 and gives 00 04. The logon minute and the text "10:00" state the same time twice and
    // have to agree.
    struct Case {
        size_t offset;
        std::string want;
        const char* what;
    } cases[] = {
        {0, "-1", "display on"},
        {2, " 0", "printer off"},
        {6, "-1", "caller alarm on"},
        {8, " ", "sysop flag blank"},
        {11, "Y", "ANSI"},
        {13, "19200", "port speed"},
        {18, "Local", "local call"},
        {23, bytes({3, 0}), "USERS record 3"},
        {25, padded("JOHN", 15), "first name"},
        {40, padded("SWORDFISH", 12), "password"},
        {52, bytes({0x58, 0x02}), "logon minute 600"},
        {54, bytes({0, 0}), "minutes used"},
        {56, "10:00", "logon time"},
        {61, bytes({60, 0}), "minutes allowed"},
        {63, bytes({0x00, 0x04}), "1024 K allowed"},
        {65, bytes({0}), "conference 0"},
        {76, bytes({0, 0, 0, 0}), "conference and credit minutes"},
        {80, "    ", "default language"},
        {84, padded("JOHN DOE", 25), "full name"},
        {109, bytes({60, 0}), "minutes left"},
        {111, bytes({1}), "node 1"},
        {142, bytes({0, 0}), "conference number"},
    };
    // The length of want decides how many bytes are compared, so a text shorter than its field
    // must be padded to cover the field to its end.
    for (const Case& c : cases) EXPECT_EQ(bytes_at(d, c.offset, c.want.size()), c.want) << c.what;
}

TEST_F(PcbSys, SizeCutsOrPadsTheFile) {
    PcbSysFixture sys = default_pcboard_sys();
    // The length is given because the record holds zero bytes, which would end a plain C string
    // early.
    std::string record(reinterpret_cast<const char*>(sys.record.bytes), 144);
    // Below 144 the record is cut, and above it blanks follow: 300 - 144 = 156 of them. Size 0
    // gives a file that exists but is empty.
    struct Case {
        int size;
        std::string want;
    } cases[] = {
        {128, record.substr(0, 128)},
        {144, record},
        {300, record + std::string(156, ' ')},
        {0, ""},
    };
    for (const Case& c : cases) {
        // Every case writes over the same file, so this also shows that a shorter file leaves
        // nothing behind from a longer one.
        sys.size = c.size;
        ASSERT_TRUE(write_pcboard_sys(dir, sys));
        EXPECT_EQ(file_bytes(dir + "/PCBOARD.SYS"), c.want) << "size " << c.size;
    }
}

TEST_F(PcbSys, NoCallerMarks) {
    struct Case {
        NoCaller how;
        size_t offset;
        std::string want;
    } cases[] = {
        {NoCaller::blank_number, 23, "  "},
        {NoCaller::minus1_number, 23, "-1"},
        {NoCaller::blank_name, 84, std::string(25, ' ')},
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps one kind of mark from hiding a fault in the next.
        PcbSysFixture sys = default_pcboard_sys();
        pcbsys_set_no_caller(sys, c.how);
        ASSERT_TRUE(write_pcboard_sys(dir, sys));
        std::string d = file_bytes(dir + "/PCBOARD.SYS");
        EXPECT_EQ(bytes_at(d, c.offset, c.want.size()), c.want);
    }
    // The two texts read as the numbers the door reports.
    PcbSysFixture sys = default_pcboard_sys();
    pcbsys_set_no_caller(sys, NoCaller::blank_number);
    // Read as a word with the low byte first, two blanks are hex 2020 = 8224 and "-1" is hex 312D
    // = 12589. A reader that takes the field as a number has to compare with these values.
    EXPECT_EQ(field_word(sys.record, pcbsys_fields::user_number), pcbsys_fields::NO_CALLER_BLANKS);
    pcbsys_set_no_caller(sys, NoCaller::minus1_number);
    EXPECT_EQ(field_word(sys.record, pcbsys_fields::user_number), pcbsys_fields::NO_CALLER_MINUS1);
}

TEST(PcbSysSetters, TypedSettersWriteTheirFields) {
    PcbSysFixture sys = default_pcboard_sys();
    // The first name is the text up to the first blank, so "ANN" appears only in the full name.
    pcbsys_set_caller(sys, "MARY ANN JONES");
    EXPECT_EQ(field_text(sys.record, pcbsys_fields::full_name), padded("MARY ANN JONES", 25));
    EXPECT_EQ(field_text(sys.record, pcbsys_fields::first_name), padded("MARY", 15));
    // Too long for either field: each is cut, and the password after the first name stays.
    pcbsys_set_caller(sys, "BARTHOLOMEW-MAXIMILIAN VON HOHENSTEIN");
    // The full name is cut at 25 characters and the first name at 15. The first name fills bytes
    // 25 to 39 and the password starts at 40, so one character too many would overwrite it.
    EXPECT_EQ(field_text(sys.record, pcbsys_fields::full_name), "BARTHOLOMEW-MAXIMILIAN VO");
    EXPECT_EQ(field_text(sys.record, pcbsys_fields::first_name), "BARTHOLOMEW-MAX");
    EXPECT_EQ(field_text(sys.record, pcbsys_host_fields::password), padded("SWORDFISH", 12));
    // One call sets both forms of the time: 1430 = 23 * 60 + 50, so the text is "23:50".
    pcbsys_set_logon(sys, 1430);
    EXPECT_EQ(field_word(sys.record, pcbsys_fields::logon_minute), 1430);
    EXPECT_EQ(field_text(sys.record, pcbsys_fields::logon_time), "23:50");
    // The minutes left are worked out from the two arguments, 120 - 30 = 90, so the three fields
    // agree.
    pcbsys_set_minutes(sys, 120, 30);
    EXPECT_EQ(field_word(sys.record, pcbsys_fields::minutes_allowed), 120);
    EXPECT_EQ(field_word(sys.record, pcbsys_fields::minutes_used), 30);
    EXPECT_EQ(field_word(sys.record, pcbsys_fields::minutes_left), 90);
    // The older field is a single byte and cannot hold 300. It gets 255, and the word holds the
    // real number.
    pcbsys_set_conference(sys, 300);
    EXPECT_EQ(field_byte(sys.record, pcbsys_fields::conference), 255);
    EXPECT_EQ(field_word(sys.record, pcbsys_fields::conference_number), 300);
    pcbsys_set_flag(sys, pcbsys_fields::display, false);
    // Flags are two characters wide, so false is a blank and a zero, and true is "-1".
    EXPECT_EQ(field_text(sys.record, pcbsys_fields::display), " 0");
    pcbsys_set_graphics(sys, '7');
    EXPECT_EQ(field_text(sys.record, pcbsys_fields::graphics), "7");
}

// Values arrive as text and are stored in the form of their field: "-5" becomes the word FFFB, low
// byte first, and "off" becomes " 0". logon takes either a clock time or a minute number. A name
// without a blank is the first name as a whole.
TEST(PcbSysSetters, NamedFieldsFromText) {
    struct Case {
        const char* name;
        const char* value;
        RecordField field;
        std::string want;
    } cases[] = {
        {"user_number", "12", pcbsys_fields::user_number, bytes({12, 0})},
        {"minutes_allowed", "-5", pcbsys_fields::minutes_allowed, bytes({0xFB, 0xFF})},
        {"kbytes_allowed", "32767", pcbsys_fields::kbytes_allowed, bytes({0xFF, 0x7F})},
        {"display", "off", pcbsys_fields::display, " 0"},
        {"printer", "-1", pcbsys_fields::printer, "-1"},
        {"graphics", "N", pcbsys_fields::graphics, "N"},
        {"connect_speed", "14400", pcbsys_fields::connect_speed, "14400"},
        {"sysop_flag", "X", pcbsys_fields::sysop_flag, "X"},
        {"conference", "7", pcbsys_fields::conference, bytes({7})},
        {"node", "4", pcbsys_host_fields::node, bytes({4})},
        {"password", "SECRET", pcbsys_host_fields::password, padded("SECRET", 12)},
        {"logon", "13:05", pcbsys_fields::logon_time, "13:05"},
        {"logon", "61", pcbsys_fields::logon_minute, bytes({61, 0})},
        {"no_caller", "minus1", pcbsys_fields::user_number, "-1"},
        {"name", "BOB", pcbsys_fields::first_name, padded("BOB", 15)},
    };
    for (const Case& c : cases) {
        PcbSysFixture sys = default_pcboard_sys();
        ASSERT_TRUE(pcbsys_set_named(sys, c.name, c.value)) << c.name << "=" << c.value;
        // field_text returns the raw bytes of a field, so words, flags and texts can all be
        // compared in the same way.
        EXPECT_EQ(field_text(sys.record, c.field), c.want) << c.name << "=" << c.value;
    }
    // Refused are unknown names, text that is no number, and values outside their field: 70000 for
    // a word, 300 for the conference byte, and minute 1440, one past the day's last minute 1439.
    struct Bad {
        const char* name;
        const char* value;
    } bad[] = {{"nosuch", "1"}, {"user_number", "abc"}, {"user_number", "70000"}, {"conference", "300"},
               {"display", "maybe"}, {"logon", "25:00"}, {"logon", "1440"}, {"no_caller", "nobody"},
               {"size", "-1"}, {"user_number", ""}};
    for (const Bad& b : bad) {
        PcbSysFixture sys = default_pcboard_sys();
        EXPECT_FALSE(pcbsys_set_named(sys, b.name, b.value)) << b.name << "=" << b.value;
    }
    PcbSysFixture sys = default_pcboard_sys();
    // size is no field of the record: it changes the length of the file to be written.
    ASSERT_TRUE(pcbsys_set_named(sys, "size", "128"));
    EXPECT_EQ(sys.size, 128);
}

TEST_F(PcbSys, ReadsBackSizeAndBytes) {
    PcbSysFixture sys = default_pcboard_sys();
    sys.size = 128;
    ASSERT_TRUE(write_pcboard_sys(dir, sys));
    PcbSysFixture back;
    ASSERT_TRUE(load_pcboard_sys_fixture(dir, &back));
    EXPECT_EQ(back.size, 128);
    EXPECT_EQ(std::memcmp(back.record.bytes, sys.record.bytes, 128), 0);
    // The file ends at byte 128, and the remaining 16 bytes of the loaded record are zero. They
    // are not the blanks the writer puts after a full record.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.record.bytes + 128), 16), std::string(16, '\0'));
}

// ---------------------------------------------------------------- MBF numbers

TEST(Mbf, DoubleBytesForKnownValues) {
    // Worked by hand: byte 7 = binary exponent + 129, bytes 6..0 the fraction after the
    // leading 1, most significant first, the sign in bit 7 of byte 6.
    struct Case {
        double value;
        std::string want;   // bytes 0..7
    } cases[] = {
        {0.0, bytes({0, 0, 0, 0, 0, 0, 0, 0})},
        {1.0, bytes({0, 0, 0, 0, 0, 0, 0x00, 0x81})},
        {-1.0, bytes({0, 0, 0, 0, 0, 0, 0x80, 0x81})},
        {0.5, bytes({0, 0, 0, 0, 0, 0, 0x00, 0x80})},
        {3.0, bytes({0, 0, 0, 0, 0, 0, 0x40, 0x82})},
        {1024.0, bytes({0, 0, 0, 0, 0, 0, 0x00, 0x8B})},
        {204800.0, bytes({0, 0, 0, 0, 0, 0, 0x48, 0x92})},             // 1.5625 x 2^17
        {1000000.0, bytes({0, 0, 0, 0, 0, 0x24, 0x74, 0x94})},         // 0xF4240 = 1.1110100001001b x 2^19
        {0.1, bytes({0xD0, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0x4C, 0x7D})},  // all 55 fraction bits in use
    };
    for (const Case& c : cases) {
        uint8_t out[8];
        ASSERT_TRUE(encode_mbf_double(c.value, out)) << c.value;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 8), c.want) << c.value;
    }
}

TEST(Mbf, DoubleOutsideTheRange) {
    uint8_t out[8];
    // 2^127 is the first power of two that does not fit: 127 + 129 = 256 is too large for the
    // exponent byte.
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -1e300, std::ldexp(1.0, 127)};
    for (double v : bad) {
        // The buffer is filled with a non-zero pattern first, which shows that a refused call
        // clears it and does not simply leave it alone.
        std::memset(out, 0xAA, sizeof out);
        EXPECT_FALSE(encode_mbf_double(v, out)) << v;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 8), std::string(8, '\0'));
    }
    // The largest exponent MBF has, and values too small for it, which become zero.
    ASSERT_TRUE(encode_mbf_double(std::ldexp(1.0, 126), out));
    EXPECT_EQ(out[7], 0xFF);
    // Too small is not an error: the call succeeds and gives zero. The buffer still holds the
    // value encoded just before, so the zero bytes must come from this call.
    ASSERT_TRUE(encode_mbf_double(1e-300, out));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 8), std::string(8, '\0'));
}

// The layout is that of the double with a shorter fraction. For -3.0 the sign bit joins the
// fraction, hex 80 + 40 = C0. The fraction of 0.1 goes on with CC after the cut, so the last byte
// kept is rounded up from CC to CD.
TEST(Mbf, SingleBytesForKnownValues) {
    struct Case {
        double value;
        std::string want;
    } cases[] = {
        {0.0, bytes({0, 0, 0, 0})},
        {1.0, bytes({0, 0, 0, 0x81})},
        {-3.0, bytes({0, 0, 0xC0, 0x82})},
        {1000000.0, bytes({0x00, 0x24, 0x74, 0x94})},
        {0.1, bytes({0xCD, 0xCC, 0x4C, 0x7D})},   // rounded to 24 bits
    };
    for (const Case& c : cases) {
        uint8_t out[4];
        ASSERT_TRUE(encode_mbf_single(c.value, out)) << c.value;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 4), c.want) << c.value;
    }
    uint8_t out[4];
    // The exponent is one byte here too, so the single format has the same upper limit as the
    // double, and 1e39 is above 2^127.
    EXPECT_FALSE(encode_mbf_single(1e39, out));
    EXPECT_FALSE(encode_mbf_single(std::ldexp(1.0, 127), out));
}

// ---------------------------------------------------------------- USERS

using Users = BbsDirTest;

// Record n starts at (n - 1) * 400, so the three default records start at 0, 400 and 800.
TEST_F(Users, FileHoldsFourHundredBytesPerRecord) {
    UsersFixture users = default_users(3);
    ASSERT_TRUE(write_users(dir, users));
    std::string d = file_bytes(dir + "/USERS");
    ASSERT_EQ(d.size(), 1200u);
    EXPECT_EQ(bytes_at(d, 0, 25), padded("SYSOP", 25));
    EXPECT_EQ(bytes_at(d, 400, 25), padded("JANE SMITH", 25));
    EXPECT_EQ(bytes_at(d, 800, 25), padded("JOHN DOE", 25));
    EXPECT_EQ(static_cast<uint8_t>(d[107]), 110) << "the sysop's security";
    EXPECT_EQ(static_cast<uint8_t>(d[800 + 107]), 20);

    // Record 12 lies at bytes 4400..4799; asking for it fills the records before it.
    user_set_name(users_record(users, 12), "MARY JONES");
    ASSERT_EQ(users.records.size(), 12u);
    ASSERT_TRUE(write_users(dir, users));
    d = file_bytes(dir + "/USERS");
    ASSERT_EQ(d.size(), 4800u);
    EXPECT_EQ(bytes_at(d, 4400, 25), padded("MARY JONES", 25));
    EXPECT_EQ(bytes_at(d, 4000, 25), padded("CALLER 11", 25));
}

TEST_F(Users, FieldsLieAtTheirOffsets) {
    UsersFixture users = default_users(1);
    UserRecord& u = users_record(users, 1);
    user_set_city(u, "KEY WEST, FL");
    user_set_password(u, "GROUPER");
    // The two levels go to places far apart: the normal one to byte 107 and the one after expiry
    // to byte 191.
    user_set_security(u, 30, 5);
    ASSERT_TRUE(user_set_date(u, user_fields::last_date_on, "931231"));
    ASSERT_TRUE(user_set_date(u, user_fields::expiry_date, "940101"));
    // 513 is hex 0201. Its two bytes differ, so a swapped byte order would show.
    user_set_times_on(u, 513);
    // The byte counters are MBF doubles, so the expected bytes below are the ones worked out in
    // the Mbf tests for the same values.
    ASSERT_TRUE(user_set_counter(u, user_fields::bytes_today, 204800));
    ASSERT_TRUE(user_set_counter(u, user_fields::total_downloaded, 1000000));
    ASSERT_TRUE(user_set_counter(u, user_fields::total_uploaded, 1));
    // 300 does not fit the old conference byte, so that byte becomes 0 and the number goes to the
    // word at 398. PCBOARD.SYS marks the same case with 255, so the two formats must not share
    // this rule.
    user_set_last_conference(u, 300);
    ASSERT_TRUE(write_users(dir, users));
    std::string d = file_bytes(dir + "/USERS");
    ASSERT_EQ(d.size(), 400u);
    struct Case {
        size_t offset;
        std::string want;
        const char* what;
    } cases[] = {
        {25, padded("KEY WEST, FL", 24), "city"},
        {49, padded("GROUPER", 12), "password"},
        {87, "931231", "last date on"},
        {107, bytes({30}), "security"},
        {108, bytes({0x01, 0x02}), "513 calls"},
        {115, bytes({0, 0, 0, 0, 0, 0, 0x48, 0x92}), "bytes today 204800"},
        {185, "940101", "expiry date"},
        {191, bytes({5}), "expired security"},
        {192, bytes({0}), "last conference byte sends the reader to the word"},
        {208, bytes({0, 0, 0, 0, 0, 0x24, 0x74, 0x94}), "total downloaded 1000000"},
        {216, bytes({0, 0, 0, 0, 0, 0, 0, 0x81}), "total uploaded 1"},
        {398, bytes({0x2C, 0x01}), "last conference word 300"},
    };
    // The setters ran on one record, so a setter that wrote outside its field could damage a
    // neighbour and would be caught here.
    for (const Case& c : cases) EXPECT_EQ(bytes_at(d, c.offset, c.want.size()), c.want) << c.what;
}

TEST(UsersSetters, RefusesBadValues) {
    UserRecord u = default_user(1, "SYSOP");
    // A date must have its six characters, and the field must be a date field: the city is refused
    // even with a valid date. The counter setter checks its field in the same way.
    EXPECT_FALSE(user_set_date(u, user_fields::last_date_on, "9401"));
    EXPECT_FALSE(user_set_date(u, user_fields::city, "940101"));
    EXPECT_FALSE(user_set_counter(u, user_fields::city, 1));
    // NaN has no MBF form, so it cannot be stored in a counter.
    EXPECT_FALSE(user_set_counter(u, user_fields::bytes_today, std::nan("")));
    EXPECT_FALSE(user_set_named(u, "nosuch", "1"));
    EXPECT_FALSE(user_set_named(u, "security", "256"));
    EXPECT_FALSE(user_set_named(u, "bytes_today", "lots"));
    // 1024 is 2^10, so only the exponent byte is set: 10 + 129 = 139, hex 8B.
    ASSERT_TRUE(user_set_named(u, "bytes_today", "1024"));
    EXPECT_EQ(field_text(u, user_fields::bytes_today), bytes({0, 0, 0, 0, 0, 0, 0, 0x8B}));
    ASSERT_TRUE(user_set_named(u, "name", "BOB"));
    EXPECT_EQ(field_text(u, user_fields::full_name), padded("BOB", 25));
    // Zero is a valid security level and must not be taken for a missing value.
    ASSERT_TRUE(user_set_named(u, "security", "0"));
    EXPECT_EQ(field_byte(u, user_fields::security), 0);
}

// ---------------------------------------------------------------- node status file

using NodeFileWriter = BbsDirTest;

TEST_F(NodeFileWriter, HeaderBitmapsAndRecords) {
    NodeFileFixture nodes = default_node_file(10);
    node_set_status(nodes, 3, 'C', "JOHN DOE   ", "TAMPA, FL", "");
    // The nodes 3 and 9 are chosen so that their bits fall into different bytes of the bitmap.
    node_set_status(nodes, 9, 'A', "JANE SMITH", "ORLANDO, FL", "Reading mail");
    node_set_chat_request(nodes, 9, 3);
    std::string path = dir + "/USERNET.XXX";
    ASSERT_TRUE(write_node_file(path, nodes));
    std::string d = file_bytes(path);
    // 6 header bytes, two 2-byte bitmaps for 10 nodes, ten 104-byte records.
    ASSERT_EQ(d.size(), 6u + 4u + 10u * 104u);
    // The signature, the node count 10 and the record size hex 68 = 104, each as a word with the
    // low byte first.
    EXPECT_EQ(bytes_at(d, 0, 6), bytes({0x91, 0, 10, 0, 0x68, 0}));
    EXPECT_EQ(bytes_at(d, 6, 2), bytes({0, 0})) << "first bitmap";
    // Node n is bit (n - 1) % 8 of byte (n - 1) / 8. Node 3 is bit 2 of the first byte, hex 04,
    // and node 9 is bit 0 of the second, hex 01.
    EXPECT_EQ(bytes_at(d, 8, 2), bytes({0x04, 0x01})) << "in-use bits of nodes 3 and 9";
    // The records start at 10, after the header and both bitmaps, and node 3 comes after two of
    // them.
    size_t r3 = 10 + 2 * 104;
    // The status character is byte 0, and the chat request is the word at byte 2, zero when there
    // is none.
    EXPECT_EQ(bytes_at(d, r3, 4), bytes({'C', 0, 0, 0}));
    EXPECT_EQ(bytes_at(d, r3 + 4, 25), padded("JOHN DOE", 25, '\0')) << "trailing blanks dropped, zero padded";
    EXPECT_EQ(bytes_at(d, r3 + 30, 25), padded("TAMPA, FL", 25, '\0'));
    // The last text field runs from byte 55 to the end of the record: 55 + 49 = 104.
    EXPECT_EQ(bytes_at(d, r3 + 55, 49), std::string(49, '\0'));
    size_t r9 = 10 + 8 * 104;
    // Node 9's request word holds 3, and setting it has left the status 'A' in place.
    EXPECT_EQ(bytes_at(d, r9, 4), bytes({'A', 0, 3, 0}));
    EXPECT_EQ(bytes_at(d, r9 + 55, 49), padded("Reading mail", 49, '\0'));
    EXPECT_EQ(bytes_at(d, 10, 104), std::string(104, '\0')) << "node 1 is empty";
}

TEST_F(NodeFileWriter, OtherRecordSizesAndGrowth) {
    NodeFileFixture nodes = default_node_file(1);
    // The larger size must show both in the header and in the distance between records, so node 2
    // starts at 8 + 128.
    nodes.record_size = 128;
    node_set_status(nodes, 2, 'D', "JOHN DOE", "", "");   // adds node 2
    ASSERT_EQ(nodes.records.size(), 2u);
    std::string path = dir + "/NODES";
    ASSERT_TRUE(write_node_file(path, nodes));
    std::string d = file_bytes(path);
    ASSERT_EQ(d.size(), 6u + 2u + 2u * 128u);
    EXPECT_EQ(bytes_at(d, 2, 4), bytes({2, 0, 128, 0}));
    // Two nodes need one byte for each bitmap, so byte 7 is the second one. Only bit 1 is set:
    // node 1 was there from the start but is not in use.
    EXPECT_EQ(bytes_at(d, 7, 1), bytes({0x02}));
    EXPECT_EQ(bytes_at(d, 8 + 128, 1), "D");
    // The fields fill 104 bytes, and the other 24 bytes of the larger record are zero.
    EXPECT_EQ(bytes_at(d, 8 + 128 + 104, 24), std::string(24, '\0'));

    NodeFileFixture named = default_node_file(2);
    // A blank status still marks the node as in use, while "none" takes the mark away. The words
    // are needed because a blank and an absent status could not be told apart otherwise.
    EXPECT_TRUE(node_set_named(named, 2, "status", "space"));
    EXPECT_TRUE(named.in_use[1]);
    EXPECT_TRUE(node_set_named(named, 2, "status", "none"));
    EXPECT_FALSE(named.in_use[1]);
    EXPECT_TRUE(node_set_named(named, 1, "request", "2"));
    EXPECT_EQ(field_word(named.records[0], node_fields::chat_request), 2);
    // The status is a single character, so two are refused and not cut.
    EXPECT_FALSE(node_set_named(named, 1, "status", "AB"));
    EXPECT_FALSE(node_set_named(named, 1, "colour", "red"));
}

// ---------------------------------------------------------------- the whole directory

using BbsDir = BbsDirTest;

TEST_F(BbsDir, DefaultDirectoryHasEveryFile) {
    BbsFixture bbs = default_bbs(dir);
    ASSERT_TRUE(write_bbs_dir(dir, bbs));
    struct Case {
        const char* name;
        long size;   // -1: any
    } cases[] = {{"PCBOARD.DAT", -1}, {"PCBOARD.SYS", 144}, {"USERS", 1200}, {"CALLER", 0},
                 {"FSEC", 0},         {"LOGOFF", -1},       {"$DOOR.BAT", -1}};
    for (const Case& c : cases) {
        std::string path = dir + "/" + c.name;
        ASSERT_TRUE(host_path_exists(path)) << c.name;
        if (c.size >= 0) {
            // CALLER and FSEC are expected to exist but be empty, so existence and size are
            // checked separately.
            EXPECT_EQ(static_cast<long>(file_bytes(path).size()), c.size) << c.name;
        }
    }
    EXPECT_FALSE(host_path_exists(dir + "/USERNET.XXX")) << "the door builds the node file itself";

    // The drop file points at the caller's own USERS record.
    std::string sys = file_bytes(dir + "/PCBOARD.SYS");
    std::string users = file_bytes(dir + "/USERS");
    // The word is put together by hand, low byte first. The casts are needed because char may be
    // signed, and a byte above 127 would then spread its sign over the upper bits.
    size_t record = static_cast<uint8_t>(sys[23]) | (static_cast<uint8_t>(sys[24]) << 8);
    // USERS records count from 1. A zero here would make record - 1 wrap round to a huge offset.
    ASSERT_GE(record, 1u);
    ASSERT_LE(record * 400, users.size());
    // User number 3 leads to byte 800, where the name must be the same 25 characters as in the
    // drop file.
    EXPECT_EQ(bytes_at(users, (record - 1) * 400, 25), bytes_at(sys, 84, 25));
    EXPECT_EQ(bytes_at(users, (record - 1) * 400 + 49, 12), bytes_at(sys, 40, 12)) << "passwords agree";
}

TEST_F(BbsDir, SetCallerPointsTheDropFileAtTheRecord) {
    BbsFixture bbs = default_bbs(dir);
    // The default board has three users, so choosing record 12 also has to enlarge USERS to 12 *
    // 400 = 4800 bytes.
    bbs_set_caller(bbs, 12, "MARY JONES");
    ASSERT_TRUE(write_bbs_dir(dir, bbs));
    std::string sys = file_bytes(dir + "/PCBOARD.SYS");
    std::string users = file_bytes(dir + "/USERS");
    ASSERT_EQ(users.size(), 4800u);
    EXPECT_EQ(bytes_at(sys, 23, 2), bytes({12, 0}));
    EXPECT_EQ(bytes_at(sys, 25, 15), padded("MARY", 15));
    EXPECT_EQ(bytes_at(sys, 84, 25), padded("MARY JONES", 25));
    EXPECT_EQ(bytes_at(users, 4400, 25), padded("MARY JONES", 25));
    // The password lies at byte 49 of the user record and at byte 40 of the drop file. Changing
    // the caller must keep the two equal.
    EXPECT_EQ(bytes_at(sys, 40, 12), bytes_at(users, 4400 + 49, 12));
}

TEST_F(BbsDir, NetworkDemoHasNodeFileAndNodeLog) {
    BbsFixture bbs = demo_bbs(dir);
    ASSERT_TRUE(write_bbs_dir(dir, bbs));
    // With the network mode on, the log's name gets the node number, so the plain CALLER must not
    // appear beside it.
    EXPECT_TRUE(host_path_exists(dir + "/CALLER1"));
    EXPECT_FALSE(host_path_exists(dir + "/CALLER"));
    std::string nodes = file_bytes(dir + "/USERNET.XXX");
    ASSERT_EQ(nodes.size(), 6u + 2u + 2u * 104u);
    // Bits 0 and 1 make hex 03: both nodes are in use.
    EXPECT_EQ(bytes_at(nodes, 7, 1), bytes({0x03}));
    EXPECT_EQ(bytes_at(nodes, 8 + 104, 1), "A");
    std::vector<std::string> lines = crlf_lines(file_bytes(dir + "/PCBOARD.DAT"));
    ASSERT_EQ(lines.size(), 183u);
    EXPECT_EQ(lines[dat_line::network_mode - 1], "-1");
    EXPECT_EQ(lines[dat_line::node_number - 1], "1");
    // The node number is kept as text in PCBOARD.DAT and as a byte in PCBOARD.SYS, and both must
    // name the same node.
    EXPECT_EQ(bytes_at(file_bytes(dir + "/PCBOARD.SYS"), 111, 1), bytes({1}));
}

TEST_F(BbsDir, RemoteCallUsesTheComPort) {
    BbsFixture bbs = default_bbs(dir);
    // One call changes two files: the port goes to PCBOARD.DAT, and the connect speed replaces
    // "Local" in PCBOARD.SYS. The port speed is a separate field and rises from the local default
    // of 19200 to 38400.
    bbs_set_remote(bbs, 2, "14400");
    ASSERT_TRUE(write_bbs_dir(dir, bbs));
    std::vector<std::string> lines = crlf_lines(file_bytes(dir + "/PCBOARD.DAT"));
    ASSERT_EQ(lines.size(), 183u);
    EXPECT_EQ(lines[dat_line::com_port - 1], "COM2");
    std::string sys = file_bytes(dir + "/PCBOARD.SYS");
    EXPECT_EQ(bytes_at(sys, 18, 5), "14400");
    EXPECT_EQ(bytes_at(sys, 13, 5), "38400");
}

TEST_F(BbsDir, MakesMissingDirectoryAndFailsOnUnwritableOne) {
    // Neither "a" nor "b" exists yet, so the parent has to be made as well.
    std::string sub = dir + "/a/b";
    ASSERT_TRUE(write_bbs_dir(sub, default_bbs(sub)));
    EXPECT_TRUE(host_path_exists(sub + "/PCBOARD.SYS"));
    // A directory under a plain file cannot be made, not even by root.
    std::string blocker = dir + "/plain";
    ASSERT_TRUE(write_file_bytes(blocker, "x"));
    std::string bad = blocker + "/pcb";
    EXPECT_FALSE(write_bbs_dir(bad, default_bbs(bad)));
    // The single-file writers are called directly too, so each must report the failure itself and
    // not rely on write_bbs_dir to notice it.
    EXPECT_FALSE(write_pcboard_dat(bad, default_pcboard_dat(bad)));
    EXPECT_FALSE(write_pcboard_sys(bad, default_pcboard_sys()));
    EXPECT_FALSE(write_users(bad, default_users(1)));
    EXPECT_FALSE(write_node_file(bad + "/NODES", default_node_file(1)));
}

// Two directories are made while both exist, so equal names would show. This test uses no
// ScratchDir and removes them itself.
TEST(BbsPaths, TempDirsAreNewUpperCaseDirectories) {
    std::string a = make_bbs_temp_dir();
    std::string b = make_bbs_temp_dir();
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    // 38 characters, a slash and the 11 of PCBOARD.SYS add up to exactly 50.
    EXPECT_LE(a.size(), 38u) << "the door's 50-character names must still hold PCBOARD.SYS";
    // The first five characters, as many as "/tmp/" has, are left out, since only the directory's
    // own name has to be in upper case.
    for (char c : a.substr(5)) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << a;
    EXPECT_TRUE(host_path_exists(a));
    EXPECT_TRUE(remove_bbs_dir(a));
    EXPECT_TRUE(remove_bbs_dir(b));
    EXPECT_FALSE(host_path_exists(a));
}

TEST(BbsPaths, AbsoluteDirIsNormalised) {
    EXPECT_EQ(absolute_dir("/tmp/x/"), "/tmp/x");
    // Doubled slashes and "." vanish, and ".." takes away the name before it.
    EXPECT_EQ(absolute_dir("/tmp//x/./y/.."), "/tmp/x");
    // The root keeps its slash, although a trailing slash is dropped elsewhere.
    EXPECT_EQ(absolute_dir("/"), "/");
    EXPECT_EQ(absolute_dir("rel")[0], '/');
    // The defaults normalise the directory before they build file names, so a trailing slash does
    // not turn into a double one.
    PcbDatFixture dat = default_pcboard_dat("/tmp/x/");
    EXPECT_EQ(dat.lines[dat_line::users_file], "/tmp/x/USERS");
}

}  // namespace
