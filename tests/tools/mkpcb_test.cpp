// mkpcb run as a program: the demo directory, the single-file commands, usage and write errors.
#include "tools/pcb_fixture.h"

#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"

namespace {

// execv takes this path as it stands and does not search PATH, so it is built from the build
// directory the compile defines. The tests therefore run whichever mkpcb was last built there.
const std::string MKPCB = std::string(QUINPICK_BINARY_DIR) + "/mkpcb";

// Both streams share one pipe, so a test can look for an error text without knowing which stream
// mkpcb wrote it to.
struct RunResult {
    int exit_code;        // -1 when the program did not exit normally
    std::string output;   // standard output and standard error together
};

// Runs mkpcb with args and waits for it.
RunResult run_mkpcb(const std::vector<std::string>& args) {
    // The result starts as a failure. If the pipe cannot be made, the caller sees -1, which none
    // of the tests expects from a finished run.
    RunResult r{-1, ""};
    int fds[2];
    if (::pipe(fds) != 0) return r;
    pid_t pid = ::fork();
    // A failed fork gives -1 and skips this branch. The parent then closes the only write end,
    // reads end of file at once, skips waitpid and returns -1.
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        // The pointers refer to strings in the child's own copy of args, which stay valid until
        // execv replaces the process. The casts only satisfy the argv type.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(MKPCB.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execv(MKPCB.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has to close its write end first, or read would never report end of file. It
    // reads to the end before waiting, because a child whose output fills the pipe would block and
    // never exit.
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    // Only a normal exit sets the code. A child ended by a signal keeps -1, and a failed execv
    // shows up as 127.
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    return r;
}

// Gives the text as a fixed-width field filled with spaces, as the files under test store names.
// resize also cuts, so a text longer than width loses its end.
std::string padded(std::string_view text, size_t width) {
    std::string r(text);
    r.resize(width, ' ');
    return r;
}

// GoogleTest builds a new fixture object for each test, so every test starts in a directory of its
// own and no files carry over from one test to another.
class Mkpcb : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing program gives
        // one clear message instead of a row of exit codes 127.
        ASSERT_TRUE(host_path_exists(MKPCB)) << MKPCB << " is missing: build the mkpcb target first";
        ASSERT_FALSE(dir.empty());
    }
    // Must stay declared before dir: members are initialised in declaration order, and dir copies
    // its path from here.
    ScratchDir scratch{make_bbs_temp_dir()};
    std::string dir = scratch.path;
};

// Checks that the files of the demo directory agree with each other as well as each being well
// formed: the caller named in PCBOARD.SYS must be the user at the record number it gives.
TEST_F(Mkpcb, DemoWritesACompleteBoard) {
    std::string demo = dir + "/demo";
    RunResult r = run_mkpcb({"demo", demo});
    ASSERT_EQ(r.exit_code, 0) << r.output;

    PcbDatFixture dat;
    ASSERT_TRUE(load_pcboard_dat_fixture(demo, &dat));
    EXPECT_EQ(dat.line_count, 183);
    EXPECT_EQ(dat.lines[dat_line::board_name], "Kestrel Demo BBS");
    EXPECT_EQ(dat.lines[dat_line::com_port], "NONE");
    EXPECT_EQ(dat.lines[dat_line::local_graphics], "-1");
    EXPECT_EQ(dat.lines[dat_line::node_number], "1");
    // The path in PCBOARD.DAT has to lead into the directory just made, since that is where the
    // users file is read from below.
    EXPECT_EQ(dat.lines[dat_line::users_file], demo + "/USERS");

    std::string sys = file_bytes(demo + "/PCBOARD.SYS");
    ASSERT_EQ(sys.size(), 144u);
    EXPECT_EQ(sys.substr(84, 25), padded("JOHN DOE", 25));
    EXPECT_EQ(sys.substr(11, 1), "Y");
    // The user number is a 16-bit word, low byte first, here 3. The explicit length of 2 is needed
    // because a plain literal would end at the zero byte.
    EXPECT_EQ(sys.substr(23, 2), std::string("\x03\x00", 2));

    std::string users = file_bytes(demo + "/USERS");
    // Three records of 400 bytes. User 3 from PCBOARD.SYS therefore starts at (3 - 1) * 400 = 800,
    // where the same name is expected.
    ASSERT_EQ(users.size(), 1200u);
    EXPECT_EQ(users.substr(0, 25), padded("SYSOP", 25));
    EXPECT_EQ(users.substr(800, 25), padded("JOHN DOE", 25));

    EXPECT_TRUE(host_path_exists(demo + "/CALLER1"));
    // A 6-byte header, 2 bytes before the records, then two node records of 104 bytes: 216 bytes
    // in all.
    EXPECT_EQ(file_bytes(demo + "/USERNET.XXX").size(), 6u + 2u + 2u * 104u);
}

// Two runs on one directory show that dat edits an existing file: a line the second run names is
// replaced, and the others keep what the first run wrote.
TEST_F(Mkpcb, DatSetsLinesAndKeepsTheRest) {
    ASSERT_EQ(run_mkpcb({"dat", dir, "2=ALICE", "183=END", "94=A=B board"}).exit_code, 0);
    RunResult r = run_mkpcb({"dat", dir, "2=BOB", "90=-1"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    PcbDatFixture dat;
    ASSERT_TRUE(load_pcboard_dat_fixture(dir, &dat));
    EXPECT_EQ(dat.line_count, 183);
    EXPECT_EQ(dat.lines[2], "BOB");
    EXPECT_EQ(dat.lines[183], "END") << "the second run starts from the file the first wrote";
    EXPECT_EQ(dat.lines[94], "A=B board") << "only the first = separates";
    EXPECT_EQ(dat.lines[90], "-1");
    EXPECT_EQ(dat.lines[29], dir + "/USERS");
}

// One name argument fills two fields, the first name at offset 25 and the full name at 84, and one
// logon time fills a number and a text.
TEST_F(Mkpcb, SysSetsFieldsAndSize) {
    RunResult r = run_mkpcb({"sys", dir, "size=128", "user_number=7", "name=MARY JONES", "logon=23:50"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::string sys = file_bytes(dir + "/PCBOARD.SYS");
    ASSERT_EQ(sys.size(), 128u);
    EXPECT_EQ(sys.substr(23, 2), std::string("\x07\x00", 2));
    EXPECT_EQ(sys.substr(25, 15), padded("MARY", 15));
    EXPECT_EQ(sys.substr(84, 25), padded("MARY JONES", 25));
    // The logon time in minutes since midnight: 23 * 60 + 50 = 1430 = 0x0596, stored low byte
    // first.
    EXPECT_EQ(sys.substr(52, 2), std::string("\x96\x05", 2));
    EXPECT_EQ(sys.substr(56, 5), "23:50");

    // A later run changes the file it finds and keeps its size.
    ASSERT_EQ(run_mkpcb({"sys", dir, "no_caller=minus1"}).exit_code, 0);
    sys = file_bytes(dir + "/PCBOARD.SYS");
    ASSERT_EQ(sys.size(), 128u);
    // The setting minus1 puts the two characters "-1" where the user number was, so the same two
    // bytes hold either a binary word or this text.
    EXPECT_EQ(sys.substr(23, 2), "-1");
    EXPECT_EQ(sys.substr(84, 25), padded("MARY JONES", 25));
}

TEST_F(Mkpcb, UsersAndNodeFilesGoWhereTheConfigurationSays) {
    ASSERT_EQ(run_mkpcb({"dat", dir, "29=" + dir + "/MEMBERS", "41=" + dir + "/NODES"}).exit_code, 0);
    RunResult r = run_mkpcb({"users", dir, "4", "3.security=5", "4.name=ZED"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::string users = file_bytes(dir + "/MEMBERS");
    ASSERT_EQ(users.size(), 1600u);
    // Record 3 starts at 2 * 400 = 800 and its security byte lies 107 bytes in. The cast keeps the
    // comparison numeric instead of between characters.
    EXPECT_EQ(static_cast<uint8_t>(users[800 + 107]), 5);
    EXPECT_EQ(users.substr(1200, 25), padded("ZED", 25));
    EXPECT_FALSE(host_path_exists(dir + "/USERS"));

    r = run_mkpcb({"node", dir, "3", "2.status=A", "2.name=JANE SMITH", "3.request=2"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::string nodes = file_bytes(dir + "/NODES");
    ASSERT_EQ(nodes.size(), 6u + 2u + 3u * 104u);
    // Three words, low byte first: the signature 0x0091, the node count 3 and the record size 0x68
    // = 104.
    EXPECT_EQ(nodes.substr(0, 6), std::string("\x91\x00\x03\x00\x68\x00", 6));
    EXPECT_EQ(nodes[7], '\x02') << "only node 2 is in use";
    // Records start at 8 here, so node 2 is at 8 + 104 and node 3 at 8 + 208. Within a record the
    // status is at 0, the request word at 2 and the name at 4.
    EXPECT_EQ(nodes.substr(8 + 104, 1), "A");
    EXPECT_EQ(nodes.substr(8 + 104 + 4, 10), "JANE SMITH");
    EXPECT_EQ(nodes.substr(8 + 208 + 2, 2), std::string("\x02\x00", 2));
}

// A damaged node file for tests, and a chat request left in a running BBS's node file.
TEST_F(Mkpcb, NodeFileSettingsAndChatRequests) {
    // The setting says NODES.DAT but the file is read back as NODES.XXX: the extension is
    // replaced. In the test above, a name without an extension was used unchanged.
    ASSERT_EQ(run_mkpcb({"dat", dir, "41=" + dir + "/NODES.DAT"}).exit_code, 0);
    RunResult r = run_mkpcb({"node", dir, "10", "count=20", "record_size=128", "signature=7", "cut=300"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::string nodes = file_bytes(dir + "/NODES.XXX");
    ASSERT_EQ(nodes.size(), 300u);
    // The header carries the values given, 7, 20 and 128, although ten nodes were asked for. The
    // header can thus contradict the contents, and cut ends the file at 300 bytes.
    EXPECT_EQ(nodes.substr(0, 6), std::string("\x07\x00\x14\x00\x80\x00", 6));

    // Without the damaging settings the same command writes a whole file again with 104-byte
    // records, which the request below needs.
    ASSERT_EQ(run_mkpcb({"node", dir, "10", "4.status=D", "4.name=JOHN DOE"}).exit_code, 0);
    r = run_mkpcb({"request", dir, "4", "9"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    nodes = file_bytes(dir + "/NODES.XXX");
    // With ten nodes the records start at 10, not 8, so node 4 is at 10 + 3 * 104 = 322. Its
    // status stays D and its request word becomes 9.
    EXPECT_EQ(nodes.substr(10 + 3 * 104, 4), std::string("D\x00\x09\x00", 4));
    // Node 5 was given no status and node 11 lies beyond the ten nodes. Both are well-formed
    // commands that cannot be carried out, hence exit code 1 and not the usage code 2.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"request", dir, "5", "9"},
                                                 std::vector<std::string>{"request", dir, "11", "9"}}) {
        r = run_mkpcb(args);
        EXPECT_EQ(r.exit_code, 1) << args[2];
        EXPECT_NE(r.output.find("no chat request left"), std::string::npos) << r.output;
    }
    EXPECT_EQ(file_bytes(dir + "/NODES.XXX"), nodes) << "a refused request writes nothing";
}

// Another BBS's drop files, as the README shows them: every line in its place, fields set
// as given, the rest of the default call kept.
TEST_F(Mkpcb, OtherBbsDropFilesHaveEveryLineInItsPlace) {
    // Whole files are compared byte for byte, so a missing, extra or shifted line fails the case
    // even if each value is right.
    struct Case {
        std::vector<std::string> args;
        const char* file;
        std::string bytes;
    };
    // The settings reach several lines at once: minutes=10 gives both 600 seconds and 10 minutes,
    // port=0 gives COM0: and ansi=0 gives NG.
    std::string door_sys_local =
        "COM0:\r\n0\r\n8\r\n4\r\n0\r\nY\r\nN\r\nY\r\nY\r\nMary Ann Jones\r\nTampa, FL\r\n"
        "850 555-0100\r\n850 555-0101\r\n\r\n90\r\n12\r\n12/31/26\r\n600\r\n10\r\nNG\r\n23\r\nN\r\nA\r\nA\r\n"
        "12/31/99\r\n7\r\nZ\r\n0\r\n0\r\n0\r\n9999\r\n01/01/70\r\nC:\\BBS\\\r\nC:\\BBS\\GEN\\\r\nSysop\r\n"
        "mj\r\n00:00\r\nY\r\nN\r\nY\r\n7\r\n0\r\n12/31/26\r\n12:00\r\n12:00\r\n9999\r\n0\r\n0\r\n0\r\n\r\n0\r\n0\r\n";
    const std::vector<Case> cases = {
        {{"door32", dir},
         "DOOR32.SYS",
         "2\r\n0\r\n38400\r\nThe Kestrel's Nest BBS\r\n3\r\nJohn Doe\r\njd\r\n20\r\n30\r\n1\r\n1\r\n"},
        {{"door32", dir, "comm=0", "baud=0", "name=Mary Ann Jones", "alias=mj", "security=255", "minutes=5",
          "ansi=no", "node=12", "bbs=Mystic BBS 1.12", "record=7"},
         "DOOR32.SYS",
         "0\r\n0\r\n0\r\nMystic BBS 1.12\r\n7\r\nMary Ann Jones\r\nmj\r\n255\r\n5\r\n0\r\n12\r\n"},
        {{"doorsys", dir, "port=0", "baud=0", "node=4", "name=Mary Ann Jones", "location=Tampa, FL", "alias=mj",
          "security=90", "minutes=10", "ansi=0", "record=7"},
         "DOOR.SYS", door_sys_local},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size());
        RunResult r = run_mkpcb(c.args);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(file_bytes(dir + "/" + c.file), c.bytes);
    }
    // The default DOOR.SYS: 52 lines, a remote ANSI caller on COM1 with no password in it.
    ASSERT_EQ(run_mkpcb({"doorsys", dir}).exit_code, 0);
    // The last case left a local caller's DOOR.SYS here, with COM0:, 10 minutes and NG. The
    // default values below show that doorsys starts afresh and does not edit the file it finds, as
    // dat and sys do.
    const std::string door_sys = file_bytes(dir + "/DOOR.SYS");
    std::vector<std::string> lines;
    // Only text ended by CR LF becomes a line, so the count of 52 also requires the last line to
    // be terminated.
    for (size_t start = 0, end; (end = door_sys.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(door_sys.substr(start, end - start));
    // This has to be fatal, because the checks below index into lines.
    ASSERT_EQ(lines.size(), 52u) << door_sys;
    EXPECT_EQ(lines[0], "COM1:");
    EXPECT_EQ(lines[1], "38400");
    EXPECT_EQ(lines[9], "John Doe");
    EXPECT_EQ(lines[10], "Tallahassee, FL");
    EXPECT_EQ(lines[13], "");
    EXPECT_EQ(lines[18], "30");
    EXPECT_EQ(lines[19], "GR");
}

TEST_F(Mkpcb, BadArgumentsShowUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"demo"},
        {"demo", dir, "extra"},
        {"bogus", dir},
        {"dat", dir, "0=x"},
        {"dat", dir, "184=x"},
        {"dat", dir, "noequals"},
        {"sys", dir, "nosuch=1"},
        {"sys", dir, "user_number=lots"},
        {"users", dir},
        {"users", dir, "0"},
        {"users", dir, "2", "3.security=1"},
        {"users", dir, "2", "1.nosuch=1"},
        {"node", dir, "2", "1.status=toolong"},
        {"node", dir, "x"},
        {"node", dir, "2", "count=-1"},
        {"node", dir, "2", "cut=x"},
        {"request", dir, "3"},
        {"request", dir, "0", "2"},
        {"request", dir, "3", "70000"},
        {"door32", dir, "comm=3"},
        {"door32", dir, "nosuch=1"},
        {"doorsys", dir, "port=9"},
        {"doorsys", dir, "ansi=maybe"},
    };
    for (const std::vector<std::string>& args : cases) {
        RunResult r = run_mkpcb(args);
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        EXPECT_EQ(r.exit_code, 2) << shown;
        EXPECT_NE(r.output.find("Usage: mkpcb"), std::string::npos) << shown;
    }
    // All cases share one directory, so a file written by any of them would still be here now.
    EXPECT_FALSE(host_path_exists(dir + "/PCBOARD.DAT")) << "a refused command writes nothing";
    EXPECT_FALSE(host_path_exists(dir + "/PCBOARD.SYS"));
    EXPECT_FALSE(host_path_exists(dir + "/DOOR32.SYS"));
    EXPECT_FALSE(host_path_exists(dir + "/DOOR.SYS"));
}

TEST_F(Mkpcb, UnwritableDirectoryIsAnError) {
    // A plain file stands where a directory is needed, so nothing can be created below it. Unlike
    // permission bits, this also stops a test run as root.
    std::string blocker = dir + "/plain";
    ASSERT_TRUE(write_file_bytes(blocker, "x"));
    const std::vector<std::vector<std::string>> cases = {
        {"demo", blocker + "/demo"},
        {"dat", blocker + "/pcb", "2=X"},
        {"sys", blocker + "/pcb"},
        {"users", blocker + "/pcb", "3"},
        {"node", blocker + "/pcb", "2"},
        {"door32", blocker + "/node1"},
        {"doorsys", blocker + "/node1"},
    };
    for (const std::vector<std::string>& args : cases) {
        RunResult r = run_mkpcb(args);
        // Exit code 1 with the path and no usage text separates a failed write from wrong
        // arguments, which give 2.
        EXPECT_EQ(r.exit_code, 1) << args[0] << ": " << r.output;
        EXPECT_NE(r.output.find("mkpcb: cannot write"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(blocker + "/"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Usage:"), std::string::npos) << r.output;
    }
}

}  // namespace
