// DOOR32.SYS, DOOR.SYS and DORINFOn.DEF as other BBS programs write them, and damaged ones:
// what the door takes from them, and a clear problem naming the line for everything it
// cannot use.
#include "kit/run/other_drop_files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool parse32(const std::string& text, OtherDropFile* out, DropProblem* problem) {
    return parse_door32_sys(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out, problem);
}

bool parse_sys(const std::string& text, OtherDropFile* out, DropProblem* problem) {
    return parse_door_sys(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out, problem);
}

// The node is an argument because the caller supplies it, not a line of the file.
bool parse_dorinfo(const std::string& text, OtherDropFile* out, DropProblem* problem, int16_t node = 1) {
    return parse_dorinfo_def(reinterpret_cast<const uint8_t*>(text.data()), text.size(), node, out, problem);
}

// DOOR32.SYS's eleven lines, joined with `end`.
std::string door32(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
    // Every line gets `end`, the last one too, so the file has exactly as many lines as the
    // vector. Only the joining is done here, so the DOOR.SYS and DORINFOn.DEF tests use it as
    // well.
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
}

// A damaged file: line `line` (from 1) of a good file replaced by `value`, or with line 0
// `value` as the whole file; the parser must refuse it saying `problem`.
struct DamagedCase {
    int line;
    // A std::string rather than a plain pointer, so a value can carry a NUL byte with its length
    // given.
    std::string value;
    // Compared as the whole message, line number included, and also shown as the trace of a
    // failing case.
    const char* problem;
};

using Parse = bool (*)(const std::string& text, OtherDropFile* out, DropProblem* problem);

// N is deduced from the table, so cases can be added without a count to keep in step.
template <size_t N>
void expect_refused(Parse parse, const std::vector<std::string>& good, const DamagedCase (&cases)[N]) {
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.problem);
        std::string text = c.value;
        if (c.line > 0) {
            // A new copy for each case, so that only one line is ever damaged at a time. The line
            // number must lie within `good`, as the index below is not checked.
            std::vector<std::string> lines = good;
            lines[static_cast<size_t>(c.line - 1)] = c.value;
            text = door32(lines);
        }
        // New for each case, so a message left by the case before cannot pass for this one's.
        OtherDropFile d;
        DropProblem problem;
        EXPECT_FALSE(parse(text, &d, &problem));
        EXPECT_EQ(problem.view(), c.problem);
    }
}

// Parse takes three parameters, and a default argument does not change a function's type, so
// parse_dorinfo itself cannot be handed to expect_refused.
bool parse_dorinfo_node_1(const std::string& text, OtherDropFile* out, DropProblem* problem) {
    return parse_dorinfo(text, out, problem);
}

// Index n holds line n + 1: the comm type at 0, the handle at 1, the speed at 2, the name at 5,
// the level at 7, the minutes at 8, the emulation at 9 and the node at 10.
const std::vector<std::string> TELNET_CALLER = {"2", "7", "115200", "Some BBS v1.2", "12", "Mary Ann Jones",
                                                "maryj", "50", "38", "1", "3"};

// The whole last part of the path must match, after either kind of slash: MYDOOR.SYS ends in
// DOOR.SYS and is still none, and a path ending in a slash has no file name left to match.
TEST(OtherDropKind, ByTheFileNameInAnyCase) {
    EXPECT_EQ(other_drop_kind("/srv/bbs/node1/DOOR32.SYS"), OtherDropKind::door32);
    EXPECT_EQ(other_drop_kind("door32.sys"), OtherDropKind::door32);
    EXPECT_EQ(other_drop_kind("C:\\BBS\\Door.Sys"), OtherDropKind::door_sys);
    EXPECT_EQ(other_drop_kind("/srv/bbs/pcb"), OtherDropKind::none);
    EXPECT_EQ(other_drop_kind("/srv/bbs/MYDOOR.SYS"), OtherDropKind::none);
    EXPECT_EQ(other_drop_kind(""), OtherDropKind::none);
    EXPECT_EQ(other_drop_kind("/x/DOOR32.SYS/"), OtherDropKind::none);
    EXPECT_EQ(other_drop_kind("/srv/bbs/node1/DORINFO1.DEF"), OtherDropKind::dorinfo);
    EXPECT_EQ(other_drop_kind("dorinfo1.def"), OtherDropKind::dorinfo);
    EXPECT_EQ(other_drop_kind("DORINFO.DEF"), OtherDropKind::none);
    EXPECT_EQ(other_drop_kind("DORINFO0.DEF"), OtherDropKind::none);
    EXPECT_EQ(other_drop_kind("DORINFO12.DEF"), OtherDropKind::none);
}

// DORINFOn.DEF names its node: 1 to 9, then A to Z for 10 to 35.
TEST(OtherDropKind, TheNodeOfADorinfoName) {
    // 0 stands for a name that gives no node, which is why DORINFO0.DEF and DOOR.SYS share that
    // answer.
    const std::pair<const char*, int> cases[] = {
        {"DORINFO1.DEF", 1}, {"/x/dorinfo9.def", 9}, {"DORINFOA.DEF", 10}, {"dorinfoz.def", 35},
        {"DORINFO0.DEF", 0}, {"DORINFO#.DEF", 0},    {"DORINFO1.TXT", 0},  {"DOOR.SYS", 0},
    };
    for (const auto& [name, node] : cases) EXPECT_EQ(dorinfo_node(name), node) << name;
}

TEST(Door32Sys, ATelnetCallerInEveryLineEnd) {
    for (const std::string& end : {std::string("\r\n"), std::string("\n"), std::string("\r")}) {
        SCOPED_TRACE(::testing::PrintToString(end));
        OtherDropFile d;
        DropProblem problem;
        ASSERT_TRUE(parse32(door32(TELNET_CALLER, end), &d, &problem)) << problem.view();
        EXPECT_EQ(d.comm_type, DROP_COMM_TELNET);
        EXPECT_EQ(d.handle, 7);
        // DOOR32.SYS has no port line; a telnet caller gets port 1, a local one 0.
        EXPECT_EQ(d.com_port, 1);
        EXPECT_EQ(d.baud, 115200);
        EXPECT_EQ(d.full_name.view(), "Mary Ann Jones");
        EXPECT_EQ(d.location.view(), "");
        EXPECT_EQ(d.security, 50);
        EXPECT_EQ(d.minutes_left, 38);
        EXPECT_TRUE(d.ansi);
        EXPECT_EQ(d.node, 3);
    }
}

TEST(Door32Sys, LocalCallersAndTheOtherValues) {
    std::vector<std::string> local = TELNET_CALLER;
    local[0] = "0";
    local[1] = "0";
    local[9] = "0";          // ASCII
    local[8] = "-5";         // a BBS that lets the time run out writes a negative count
    local[5] = "  Bob  ";    // blanks at the ends go
    OtherDropFile d;
    DropProblem problem;
    // A last line without its line end, and a Ctrl-Z after the file, are how some write it.
    std::string text = door32(local);
    // Takes off the final CR LF, so the node's line runs straight into the Ctrl-Z: "3", then 1A
    // and the garbage. The parser must stop at the Ctrl-Z, or the node would not be a number.
    text.resize(text.size() - 2);
    text += "\x1A garbage";
    ASSERT_TRUE(parse32(text, &d, &problem)) << problem.view();
    EXPECT_EQ(d.comm_type, DROP_COMM_LOCAL);
    // For a local caller the file's handle 0 and speed 115200 are both set aside, giving -1 and 0.
    EXPECT_EQ(d.handle, -1);
    EXPECT_EQ(d.com_port, 0);
    EXPECT_EQ(d.baud, 0);
    EXPECT_EQ(d.full_name.view(), "Bob");
    EXPECT_EQ(d.minutes_left, 0);
    EXPECT_FALSE(d.ansi);
    // Serial, RIP; a name longer than the door keeps is cut.
    std::vector<std::string> serial = TELNET_CALLER;
    serial[0] = "1";
    serial[9] = "3";
    serial[5] = "Bartholomew Montgomery-Smythe III";
    ASSERT_TRUE(parse32(door32(serial), &d, &problem)) << problem.view();
    EXPECT_EQ(d.comm_type, DROP_COMM_SERIAL);
    EXPECT_TRUE(d.ansi);
    // 25 characters are kept: "Bartholomew " is 12, "Montgomery-" 11 more, and "Sm" the last two.
    EXPECT_EQ(d.full_name.view(), "Bartholomew Montgomery-Sm");
}

TEST(Door32Sys, DamagedFilesSayWhatIsWrong) {
    // An empty file has its own message, ahead of the line count. For the handle, -1 is told apart
    // from other negative numbers, and eleven digits are reported as not a number rather than out
    // of range.
    const DamagedCase cases[] = {
        {0, "", "the file is empty"},
        {0, "2\r\n7\r\n115200\r\n", "only 3 lines, 11 needed"},
        {1, "3", "line 1: the comm type is out of range"},
        {1, "telnet", "line 1: the comm type is not a number"},
        {2, "", "line 2: the comm handle is not a number"},
        {2, "-1", "line 2: no comm handle (-1), and KESCOM1 is not set"},
        {2, "-2", "line 2: the comm handle is out of range"},
        {2, "12345678901", "line 2: the comm handle is not a number"},
        {6, "   ", "line 6: no caller's name"},
        {6, std::string("Mary\x1B[2J", 8), "line 6: caller's name holds control characters"},
        {8, "256", "line 8: the security level is out of range"},
        {8, "high", "line 8: the security level is not a number"},
        {9, "12 minutes", "line 9: the minutes left is not a number"},
        {10, "5", "line 10: the emulation is out of range"},
        {11, "node1", "line 11: the node number is not a number"},
    };
    expect_refused(parse32, TELNET_CALLER, cases);
}

// With the sysop's line setting in its place the handle is not read: -1 (a BBS that hands
// the caller over on standard input and output) or anything else on line 2 is accepted.
TEST(Door32Sys, WithTheSysopsLineTheHandleIsNotRead) {
    for (const char* handle : {"-1", "7", "none", ""}) {
        SCOPED_TRACE(handle);
        std::vector<std::string> lines = TELNET_CALLER;
        lines[1] = handle;
        const std::string text = door32(lines);
        OtherDropFile d;
        DropProblem problem;
        ASSERT_TRUE(parse_door32_sys(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &d, &problem, false))
            << problem.view();
        // Even a usable 7 is dropped, while the lines around it are still read as usual.
        EXPECT_EQ(d.handle, -1);
        EXPECT_EQ(d.comm_type, DROP_COMM_TELNET);
        EXPECT_EQ(d.full_name.view(), "Mary Ann Jones");
    }
}

// DOOR.SYS as BBSes write it: 52 lines (some write 31), names and places with blanks.
std::vector<std::string> door_sys_lines() {
    std::vector<std::string> l = {"COM1:", "38400", "8", "2", "38400", "Y", "N", "Y", "Y", "John Doe",
                                  "Tampa, FL", "813 555-0100", "813 555-0101", "SECRET", "40", "12", "12/20/26",
                                  "3600", "60", "GR", "23", "N", "1,2,3", "1", "12/31/99", "12", "N", "0", "0",
                                  "0", "1024"};
    while (l.size() < 52) l.push_back("");
    return l;
}

TEST(DoorSys, ACallerAsTheBbsWroteThem) {
    for (size_t count : {size_t(52), size_t(31), size_t(20)}) {
        SCOPED_TRACE(count);
        std::vector<std::string> lines = door_sys_lines();
        lines.resize(count);
        OtherDropFile d;
        DropProblem problem;
        ASSERT_TRUE(parse_sys(door32(lines), &d, &problem)) << problem.view();
        EXPECT_EQ(d.comm_type, DROP_COMM_SERIAL);
        EXPECT_EQ(d.com_port, 1);
        EXPECT_EQ(d.handle, -1);
        EXPECT_EQ(d.baud, 38400);
        EXPECT_EQ(d.node, 2);
        EXPECT_EQ(d.full_name.view(), "John Doe");
        EXPECT_EQ(d.location.view(), "Tampa, FL");
        EXPECT_EQ(d.security, 40);
        EXPECT_EQ(d.minutes_left, 60);
        EXPECT_TRUE(d.ansi);
    }
    std::vector<std::string> local = door_sys_lines();
    // The port is accepted without its colon, and the graphics mode in lower case.
    local[0] = "COM0";
    local[19] = "ng";
    OtherDropFile d;
    DropProblem problem;
    ASSERT_TRUE(parse_sys(door32(local, "\n"), &d, &problem)) << problem.view();
    EXPECT_EQ(d.comm_type, DROP_COMM_LOCAL);
    EXPECT_EQ(d.com_port, 0);
    EXPECT_FALSE(d.ansi);
}

TEST(DoorSys, DamagedFilesSayWhatIsWrong) {
    // The place with a NUL in it needs its length of 6 spelled out; built from the bare literal it
    // would end at "Tam", an acceptable place.
    const DamagedCase cases[] = {
        {0, "", "the file is empty"},
        {0, "COM1:\r\n38400\r\n", "only 2 lines, 20 needed"},
        {1, "COM9:", "line 1: the port is not COM0: to COM8:"},
        {1, "LOCAL", "line 1: the port is not COM0: to COM8:"},
        {2, "fast", "line 2: the speed is not a number"},
        {4, "", "line 4: the node number is not a number"},
        {10, "", "line 10: no caller's name"},
        {11, std::string("Tam\0pa", 6), "line 11: caller's location holds control characters"},
        {15, "-3", "line 15: the security level is out of range"},
        {19, "lots", "line 19: the minutes left is not a number"},
        {20, "ANSI", "line 20: the graphics mode is not GR, RIP, NG or 7E"},
    };
    expect_refused(parse_sys, door_sys_lines(), cases);
}

// DORINFOn.DEF's lines as a BBS of the DOS era writes them.
std::vector<std::string> dorinfo_lines() {
    return {"The Kestrel BBS", "Jim", "Sysop", "COM2", "2400 BAUD,N,8,1", "0", "JOHN", "DOE", "Tampa, FL",
            "1", "40", "60", "-1"};
}

TEST(DorinfoDef, ACallerAsTheBbsWroteThem) {
    struct Case {
        const char* what;
        int line;            // 1-based line replaced, 0 none; 13 with "" drops the optional last line
        std::string value;
        int16_t com_port;
        int32_t baud;
        const char* name;
        uint8_t security;
        bool ansi;
    };
    const Case cases[] = {
        {"as written", 0, "", 2, 2400, "JOHN DOE", 40, true},
        {"no FOSSIL line", 13, "", 2, 2400, "JOHN DOE", 40, true},
        {"the speed alone", 5, "57600", 2, 57600, "JOHN DOE", 40, true},
        {"a local caller", 4, "COM0", 0, 0, "JOHN DOE", 40, true},
        {"a colon after the port", 4, "com1:", 1, 2400, "JOHN DOE", 40, true},
        {"no last name", 8, "", 2, 2400, "JOHN", 40, true},
        {"ASCII", 10, "0", 2, 2400, "JOHN DOE", 40, false},
        {"Avatar", 10, "2", 2, 2400, "JOHN DOE", 40, true},
        {"a level above 255", 11, "1000", 2, 2400, "JOHN DOE", 255, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines = dorinfo_lines();
        if (c.line == 13 && c.value.empty()) lines.pop_back();
        else if (c.line > 0) lines[static_cast<size_t>(c.line - 1)] = c.value;
        OtherDropFile d;
        DropProblem problem;
        // Node 3 differs from the helper's default of 1, so the node checked below can only come
        // from this argument.
        ASSERT_TRUE(parse_dorinfo(door32(lines), &d, &problem, 3)) << problem.view();
        EXPECT_EQ(d.com_port, c.com_port);
        EXPECT_EQ(d.comm_type, c.com_port == 0 ? DROP_COMM_LOCAL : DROP_COMM_SERIAL);
        EXPECT_EQ(d.baud, c.baud);
        EXPECT_EQ(d.handle, -1);
        EXPECT_EQ(d.full_name.view(), c.name);
        EXPECT_EQ(d.location.view(), "Tampa, FL");
        EXPECT_EQ(d.security, c.security);
        EXPECT_EQ(d.minutes_left, 60);
        EXPECT_EQ(d.ansi, c.ansi);
        EXPECT_EQ(d.node, 3);
    }
}

TEST(DorinfoDef, DamagedFilesSayWhatIsWrong) {
    // A negative level is refused although one above 255 is capped, and graphics 3, accepted as an
    // emulation in DOOR32.SYS, is out of range here.
    const DamagedCase cases[] = {
        {0, "", "the file is empty"},
        {0, "BBS\r\nJim\r\nSysop\r\nCOM1\r\n", "only 4 lines, 12 needed"},
        {4, "COM9", "line 4: the port is not COM0 to COM8"},
        {4, "LOCAL", "line 4: the port is not COM0 to COM8"},
        {5, "BAUD,N,8,1", "line 5: the speed is not a number"},
        {7, " ", "line 7: no caller's first name"},
        {8, std::string("D\x1B[2Joe", 8), "line 8: caller's last name holds control characters"},
        {10, "3", "line 10: the graphics is out of range"},
        {11, "-1", "line 11: the security level is out of range"},
        {12, "an hour", "line 12: the minutes left is not a number"},
    };
    expect_refused(parse_dorinfo_node_1, dorinfo_lines(), cases);
}

// Whatever the bytes, the parsers end with an answer: random files and every cut of a good one.
TEST(OtherDropFiles, AnyBytesGiveAnAnswer) {
    const std::string good32 = door32(TELNET_CALLER);
    const std::string good = door32(door_sys_lines());
    OtherDropFile d;
    DropProblem problem;
    // Runs up to and including the full size, so the uncut file is parsed too. substr shortens a
    // count that goes past the end, so a text shorter than `good` is simply parsed whole again.
    // The answers are not checked, only that each call returns.
    for (size_t cut = 0; cut <= good.size(); ++cut) {
        parse32(good32.substr(0, cut), &d, &problem);
        parse_sys(good.substr(0, cut), &d, &problem);
        parse_dorinfo(door32(dorinfo_lines()).substr(0, cut), &d, &problem);
    }
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int round = 0; round < 2000; ++round) {
        // Lengths go round from 0 to 299, so the empty file comes up again every 300 rounds.
        std::string bytes(static_cast<size_t>(round % 300), '\0');
        for (char& c : bytes) {
            seed = seed * 1103515245u + 12345u;
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods. The multiplication wraps at 32 bits, which is well defined for unsigned
            // numbers.
            const uint8_t pick = static_cast<uint8_t>(seed >> 24);
            // Of 256 picks, 80 give a line end, 80 a digit and 96 the raw byte from 160 up. Pick
            // 85 gives '5'. Plenty of short numeric lines let some files get past the line count
            // and the first number checks.
            c = static_cast<char>(pick < 80 ? '\n' : (pick < 160 ? '0' + pick % 10 : pick));
        }
        const bool ok32 = parse32(bytes, &d, &problem);
        // The range is checked only after an accepted parse, because `d` is shared by all rounds
        // and may still hold values from an earlier one.
        if (ok32) {
            EXPECT_LE(d.comm_type, 2);
        }
        parse_sys(bytes, &d, &problem);
        if (parse_dorinfo(bytes, &d, &problem)) {
            EXPECT_LE(d.com_port, 8);
        }
    }
}

}  // namespace
