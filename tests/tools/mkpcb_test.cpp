// mkpcb run as a program: the demo directory, the single-file commands, usage and write errors.
#include "tools/pcb_fixture.h"

#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"

namespace {

// The full path goes to both execv and argv[0]. execv does no PATH search, so the tests run the
// program from this build directory and not an installed one.
const std::string MKPCB = std::string(QUINPICK_BINARY_DIR) + "/mkpcb";

struct RunResult {
    int exit_code;        // -1 when the program did not exit normally
    std::string output;   // standard output and standard error together
};

// Runs mkpcb with args and waits for it.
RunResult run_mkpcb(const std::vector<std::string>& args) {
    // The result starts at -1, so a failed pipe, a failed fork or a death by signal shows as a
    // code no test expects. The tests expect 0 for success, 1 for a failed operation and 2 for
    // usage.
    RunResult r{-1, ""};
    int fds[2];
    if (::pipe(fds) != 0) return r;
    // When fork fails, pid is -1 and the parent's path still runs: the write end is closed, the
    // read loop meets end of file at once, and the wait is skipped.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        // execv takes an array of non-const char pointers, hence the casts. The strings belong to
        // MKPCB and args, which outlive the call.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(MKPCB.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execv(MKPCB.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The output is drained to end of file before the wait. In the other order, a child that
    // filled the pipe would block on its write while the parent waited for it to exit. End of file
    // comes only because the parent has closed its own copy of the write end above.
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    // A program that could not be started shows as 127 from the child's _exit, which also matches
    // none of the expected codes.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    return r;
}

// Text fields on disk have a fixed width and are filled with blanks. resize would also cut a text
// longer than the width.
std::string padded(std::string_view text, size_t width) {
    std::string r(text);
    r.resize(width, ' ');
    return r;
}

class Mkpcb : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing program gives
        // this one message and not a string of odd exit codes.
        ASSERT_TRUE(host_path_exists(MKPCB)) << MKPCB << " is missing: build the mkpcb target first";
        // With an empty dir, paths such as dir + "/demo" would point at the root of the file
        // system.
        ASSERT_FALSE(dir.empty());
    }
    // scratch must stay declared before dir: members are initialised in declaration order, and dir
    // copies scratch's path.
    ScratchDir scratch{make_bbs_temp_dir()};
    std::string dir = scratch.path;
};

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
    EXPECT_EQ(dat.lines[dat_line::users_file], demo + "/USERS");

    std::string sys = file_bytes(demo + "/PCBOARD.SYS");
    ASSERT_EQ(sys.size(), 144u);
    // The full name takes 25 bytes from offset 84.
    EXPECT_EQ(sys.substr(84, 25), padded("JOHN DOE", 25));
    EXPECT_EQ(sys.substr(11, 1), "Y");
    // The user number is a 16-bit word, low byte first. The explicit length 2 keeps the zero byte,
    // which would otherwise end the string.
    EXPECT_EQ(sys.substr(23, 2), std::string("\x03\x00", 2));

    std::string users = file_bytes(demo + "/USERS");
    ASSERT_EQ(users.size(), 1200u);
    EXPECT_EQ(users.substr(0, 25), padded("SYSOP", 25));
    // User number 3 means the third 400-byte record, which starts at (3 - 1) * 400 = 800.
    EXPECT_EQ(users.substr(800, 25), padded("JOHN DOE", 25));

    EXPECT_TRUE(host_path_exists(demo + "/CALLER1"));
    // Six header bytes, two bitmaps of one byte each, and two records of 104 bytes make 216.
    EXPECT_EQ(file_bytes(demo + "/USERNET.XXX").size(), 6u + 2u + 2u * 104u);
}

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

TEST_F(Mkpcb, SysSetsFieldsAndSize) {
    RunResult r = run_mkpcb({"sys", dir, "size=128", "user_number=7", "name=MARY JONES", "logon=23:50"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::string sys = file_bytes(dir + "/PCBOARD.SYS");
    // size=128 drops the last 16 of the record's 144 bytes.
    ASSERT_EQ(sys.size(), 128u);
    EXPECT_EQ(sys.substr(23, 2), std::string("\x07\x00", 2));
    EXPECT_EQ(sys.substr(25, 15), padded("MARY", 15));
    EXPECT_EQ(sys.substr(84, 25), padded("MARY JONES", 25));
    // 23:50 is minute 23 * 60 + 50 = 1430, hex 0596, stored low byte first. The same time is kept
    // as text at offset 56.
    EXPECT_EQ(sys.substr(52, 2), std::string("\x96\x05", 2));
    EXPECT_EQ(sys.substr(56, 5), "23:50");

    // A later run changes the file it finds and keeps its size.
    ASSERT_EQ(run_mkpcb({"sys", dir, "no_caller=minus1"}).exit_code, 0);
    sys = file_bytes(dir + "/PCBOARD.SYS");
    ASSERT_EQ(sys.size(), 128u);
    // The two characters "-1" replace the binary user number. The caller's name is left as it was.
    EXPECT_EQ(sys.substr(23, 2), "-1");
    EXPECT_EQ(sys.substr(84, 25), padded("MARY JONES", 25));
}

TEST_F(Mkpcb, UsersAndNodeFilesGoWhereTheConfigurationSays) {
    ASSERT_EQ(run_mkpcb({"dat", dir, "29=" + dir + "/MEMBERS", "41=" + dir + "/NODES"}).exit_code, 0);
    RunResult r = run_mkpcb({"users", dir, "4", "3.security=5", "4.name=ZED"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::string users = file_bytes(dir + "/MEMBERS");
    ASSERT_EQ(users.size(), 1600u);
    // Security is byte 107 of a record, and record 3 starts at 800.
    EXPECT_EQ(static_cast<uint8_t>(users[800 + 107]), 5);
    EXPECT_EQ(users.substr(1200, 25), padded("ZED", 25));
    EXPECT_FALSE(host_path_exists(dir + "/USERS"));

    r = run_mkpcb({"node", dir, "3", "2.status=A", "2.name=JANE SMITH", "3.request=2"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::string nodes = file_bytes(dir + "/NODES");
    ASSERT_EQ(nodes.size(), 6u + 2u + 3u * 104u);
    // Three words, low byte first: the signature, the node count 3, and the record size hex 68 =
    // 104.
    EXPECT_EQ(nodes.substr(0, 6), std::string("\x91\x00\x03\x00\x68\x00", 6));
    // Byte 7 is the second bitmap, where node 2 is bit 1. Giving node 3 a chat request did not
    // mark it as in use.
    EXPECT_EQ(nodes[7], '\x02') << "only node 2 is in use";
    EXPECT_EQ(nodes.substr(8 + 104, 1), "A");
    EXPECT_EQ(nodes.substr(8 + 104 + 4, 10), "JANE SMITH");
    // Node 3's record follows two records of 104 bytes, and the request word lies two bytes into
    // it.
    EXPECT_EQ(nodes.substr(8 + 208 + 2, 2), std::string("\x02\x00", 2));
}

// A damaged node file for tests, and a chat request left in a running BBS's node file.
TEST_F(Mkpcb, NodeFileSettingsAndChatRequests) {
    ASSERT_EQ(run_mkpcb({"dat", dir, "41=" + dir + "/NODES.DAT"}).exit_code, 0);
    RunResult r = run_mkpcb({"node", dir, "10", "count=20", "record_size=128", "signature=7", "cut=300"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::string nodes = file_bytes(dir + "/NODES.XXX");
    ASSERT_EQ(nodes.size(), 300u);
    EXPECT_EQ(nodes.substr(0, 6), std::string("\x07\x00\x14\x00\x80\x00", 6));

    // This run builds the node file afresh, without the odd header of the run before. The offsets
    // below depend on that: two 2-byte bitmaps and 104-byte records.
    ASSERT_EQ(run_mkpcb({"node", dir, "10", "4.status=D", "4.name=JOHN DOE"}).exit_code, 0);
    r = run_mkpcb({"request", dir, "4", "9"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    nodes = file_bytes(dir + "/NODES.XXX");
    EXPECT_EQ(nodes.substr(10 + 3 * 104, 4), std::string("D\x00\x09\x00", 4));
    // Node 5 is within the ten but was given no status, and node 11 lies past the end. Both are
    // well-formed commands, so they give exit code 1 and not the usage code 2.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"request", dir, "5", "9"},
                                                 std::vector<std::string>{"request", dir, "11", "9"}}) {
        r = run_mkpcb(args);
        EXPECT_EQ(r.exit_code, 1) << args[2];
        EXPECT_NE(r.output.find("no chat request left"), std::string::npos) << r.output;
    }
    EXPECT_EQ(file_bytes(dir + "/NODES.XXX"), nodes) << "a refused request writes nothing";
}

TEST_F(Mkpcb, BadArgumentsShowUsage) {
    // Several cases sit just outside a limit: data lines run from 1 to 183, a count of records
    // starts at 1, record 3 is past the 2 asked for, and 70000 does not fit a 16-bit word.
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
    };
    for (const std::vector<std::string>& args : cases) {
        RunResult r = run_mkpcb(args);
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        EXPECT_EQ(r.exit_code, 2) << shown;
        EXPECT_NE(r.output.find("Usage: mkpcb"), std::string::npos) << shown;
    }
    // All cases share one directory, so this check after the loop covers every refused command at
    // once.
    EXPECT_FALSE(host_path_exists(dir + "/PCBOARD.DAT")) << "a refused command writes nothing";
    EXPECT_FALSE(host_path_exists(dir + "/PCBOARD.SYS"));
}

TEST_F(Mkpcb, UnwritableDirectoryIsAnError) {
    // No directory can be made beneath a plain file, whatever the user's rights, so the failure
    // does not depend on who runs the tests.
    std::string blocker = dir + "/plain";
    ASSERT_TRUE(write_file_bytes(blocker, "x"));
    const std::vector<std::vector<std::string>> cases = {
        {"demo", blocker + "/demo"},
        {"dat", blocker + "/pcb", "2=X"},
        {"sys", blocker + "/pcb"},
        {"users", blocker + "/pcb", "3"},
        {"node", blocker + "/pcb", "2"},
    };
    for (const std::vector<std::string>& args : cases) {
        RunResult r = run_mkpcb(args);
        EXPECT_EQ(r.exit_code, 1) << args[0] << ": " << r.output;
        EXPECT_NE(r.output.find("mkpcb: cannot write"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(blocker + "/"), std::string::npos) << r.output;
        // The arguments are well formed here, so the message must name the path and leave the
        // usage text out.
        EXPECT_EQ(r.output.find("Usage:"), std::string::npos) << r.output;
    }
}

}  // namespace
