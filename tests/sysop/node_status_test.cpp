// This node's record in the nodes' status file, the node list the caller sees and chat
// requests from other nodes: the file a first node creates, the record's rules, a network
// that is off, a damaged file rebuilt and logged, the list's lines, idle times from the
// caller logs' ages and files of any node count, hostile texts in other nodes' records, the
// request line shown once, and many node processes writing the file at the same time.
#include "kit/sysop/node_status.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kit/console/console_io.h"
#include "kit/console/paging.h"
#include "kit/files/file_access.h"
#include "kit/files/memory.h"
#include "kit/platform/dos_clock.h"
#include "kit/platform/dos_files.h"
#include "kit/platform/host_calls.h"
#include "kit/state/caller.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "tests/support/file_bytes.h"
#include "tests/support/call_test_env.h"
#include "tests/support/door_test_env.h"
#include "tools/pcb_fixture.h"

namespace {

using namespace door_test;

// The door's clock starts afresh at hh:mm:ss on 2024-03-01 and runs as fast as the host's.
void start_clock(int hh, int mm, int ss) {
    char text[48];
    snprintf(text, sizeof text, "2024-03-01 %02d:%02d:%02d", hh, mm, ss);
    setenv("KESCLOCK", text, 1);
    clock_state = ClockState{};
    clock_init();
}

// A record as the door writes it: status, the two bytes it never writes, request, texts.
std::string record_bytes(uint8_t status, uint16_t request, const std::string& name, const std::string& city,
                         const std::string& text, char byte1 = 0, char byte29 = 0) {
    std::string r(104, '\0');
    r[0] = static_cast<char>(status);
    r[1] = byte1;
    r[2] = static_cast<char>(request & 0xFF);
    r[3] = static_cast<char>(request >> 8);
    r.replace(4, name.size(), name);
    r[29] = byte29;
    r.replace(30, city.size(), city);
    r.replace(55, text.size(), text);
    return r;
}

class NodeStatusTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        setenv("RETRY_COUNT", "1", 1);
        file_access_init();
        start_clock(10, 0, 0);
        pcb_config.network_mode = true;
        savestr(&pcb_config.node_number, "3");
        savestr(&pcb_config.node_status_file, path());
        savestr(&pcb_config.caller_log_file, dir.at("CALLER3"));
        pcb_config.node_update_seconds = 10;
        dir.write("CALLER3", "");
        set_field_text(pcbsys, pcbsys_fields::full_name, "JOHN DOE");
        set_field_text(user_record, user_fields::city, "TAMPA, FL");
        // A caller with an hour from 10:00, so the time limit the list's page checks look at
        // is far off.
        caller.security_level = 20;
        call_test::set_caller_time({60, call_test::minute_of(10, 0), 0, 0, 0});
        node_status = NodeStatusState{NODE_STATUS_UNSET, 0, {}};
        door.line_counter = 1;
    }

    std::string path() const { return dir.at("NODES.XXX"); }
    std::string file() const { return dir.read("NODES.XXX"); }
    NodeFileFixture nodes() const {
        NodeFileFixture n;
        EXPECT_TRUE(read_node_file(path(), &n));
        return n;
    }
    std::string record(int node) const {
        NodeFileFixture n = nodes();
        if (node > static_cast<int>(n.records.size())) return "<none>";
        return std::string(reinterpret_cast<const char*>(n.records[node - 1].bytes), 104);
    }
    // A caller log of node n last written `minutes` before the door's clock's start (10:00).
    void caller_log_aged(int node, int minutes) {
        const std::string name = dir.at("CALLER" + std::to_string(node));
        dir.write("CALLER" + std::to_string(node), "");
        ASSERT_TRUE(set_file_time_before(name, 2024, 3, 1, 10, minutes));
    }
};

// ---- this node's record ----

TEST_F(NodeStatusTest, TheFirstNodeCreatesAFileOfTenNodesWithOnlyItsOwnRecordAndBit) {
    set_node_status(NODE_RUNNING_DOOR);
    std::string expected = std::string("\x91\x00\x0A\x00\x68\x00", 6) + std::string(2, '\0') + std::string("\x04\x00", 2);
    for (int n = 1; n <= 10; ++n)
        expected += n == 3 ? record_bytes('D', 0, "JOHN DOE", "TAMPA, FL", "") : std::string(104, '\0');
    EXPECT_EQ(file(), expected);
    EXPECT_EQ(node_status.own_status, 'D');
    EXPECT_EQ(node_status.header.node_count, 10);
    EXPECT_EQ(dir.read("CALLER3"), "") << "nothing to log for a new file";
}

TEST_F(NodeStatusTest, TheRecordKeepsWhatTheDoorDoesNotWrite) {
    const std::string long_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";   // 30 characters: cut to 25
    const struct Case {
        uint8_t status;
        const char* text;
        std::string expected;   // record 3 afterwards
        bool bit;               // its in-use bit
    } cases[] = {
        {'C', "", record_bytes('C', 7, "ABCDEFGHIJKLMNOPQRSTUVWXY", "TAMPA, FL", "", 'x', 'y'), true},
        {'D', "Getting Help   ", record_bytes('D', 7, "ABCDEFGHIJKLMNOPQRSTUVWXY", "TAMPA, FL", "Getting Help", 'x', 'y'), true},
        {' ', "", record_bytes(' ', 0, "ABCDEFGHIJKLMNOPQRSTUVWXY", "TAMPA, FL", ""), true},
        {0, "", record_bytes(0, 0, "ABCDEFGHIJKLMNOPQRSTUVWXY", "TAMPA, FL", ""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        NodeFileFixture n = default_node_file(10);
        node_set_status(n, 3, 'A', "OLD NAME", "OLD CITY", "old text");
        node_set_chat_request(n, 3, 7);
        n.records[2].bytes[1] = 'x';
        n.records[2].bytes[29] = 'y';
        node_set_status(n, 4, 'U', "NEIGHBOUR", "", "");
        ASSERT_TRUE(write_node_file(path(), n));
        const std::string before = file();
        write_node_status(c.status, long_name + "   ", "TAMPA, FL   ", c.text);
        EXPECT_EQ(record(3), c.expected);
        EXPECT_EQ(nodes().in_use[2], c.bit);
        std::string rest = file();
        rest.replace(10 + 2 * 104, 104, before.substr(10 + 2 * 104, 104));
        rest[8] = before[8];
        EXPECT_EQ(rest, before) << "nothing else changed";
    }
}

TEST_F(NodeStatusTest, ActivityKeepsTheStatusLastWritten) {
    set_node_activity("Getting Help");
    EXPECT_EQ(record(3), record_bytes(0xFF, 0, "JOHN DOE", "TAMPA, FL", "Getting Help"))
        << "before any status the record says FFh, which counts as in use";
    EXPECT_TRUE(nodes().in_use[2]);
    set_node_status(NODE_CHATTING_WITH_SYSOP);
    set_node_activity("Getting Help");
    EXPECT_EQ(record(3), record_bytes('C', 0, "JOHN DOE", "TAMPA, FL", "Getting Help"));
    clear_node_status();
    EXPECT_EQ(record(3), std::string(104, '\0'));
    EXPECT_FALSE(nodes().in_use[2]);
}

TEST_F(NodeStatusTest, NodeNumbers) {
    const struct Case {
        const char* text;
        uint16_t node;
    } cases[] = {{"3", 3}, {" 03", 3}, {"N12", 12}, {"65535", 65535}, {"", 0}, {"0", 0}, {"65536", 0}, {"NODE", 0}};
    for (const Case& c : cases) {
        savestr(&pcb_config.node_number, c.text);
        EXPECT_EQ(own_node_number(), c.node) << c.text;
    }
    savestr(&pcb_config.node_number, "0");
    set_node_status(NODE_RUNNING_DOOR);
    EXPECT_FALSE(dir.exists("NODES.XXX")) << "a node without a number has no record";
}

TEST_F(NodeStatusTest, OffTheNetworkNothingIsWrittenOrChecked) {
    pcb_config.network_mode = false;
    set_node_status(NODE_RUNNING_DOOR);
    set_node_activity("Getting Help");
    EXPECT_FALSE(dir.exists("NODES.XXX"));
    NodeFileFixture n = default_node_file(10);
    node_set_status(n, 3, 'D', "JOHN DOE", "", "");
    node_set_chat_request(n, 3, 2);
    ASSERT_TRUE(write_node_file(path(), n));
    const std::string before = file();
    set_node_status(NODE_CHATTING_WITH_SYSOP);
    check_chat_request();
    clear_node_status();
    EXPECT_EQ(file(), before);
    EXPECT_EQ(screen_count("wants to CHAT"), 0);
    show_node_list();
    EXPECT_EQ(screen_count("Running a DOOR"), 1) << "the list is shown all the same";
}

TEST_F(NodeStatusTest, ACutFileKeepsItsWholeRecordsAndIsLoggedOnce) {
    NodeFileFixture n = default_node_file(10);
    node_set_status(n, 1, 'D', "JANE SMITH", "", "");
    n.cut_to = 500;
    ASSERT_TRUE(write_node_file(path(), n));
    set_node_status(NODE_RUNNING_DOOR);
    EXPECT_EQ(record(1), record_bytes('D', 0, "JANE SMITH", "", "")) << "a cut file keeps its whole records";
    EXPECT_EQ(record(3), record_bytes('D', 0, "JOHN DOE", "TAMPA, FL", ""));
    EXPECT_EQ(record(10), std::string(104, '\0'));
    set_node_activity("Getting Help");   // the file is whole now: nothing more to log
    std::string logged = "      Cut node file completed for 10 nodes";
    logged.resize(62, ' ');
    EXPECT_EQ(dir.read("CALLER3"), logged + "\r\n");
}

TEST_F(NodeStatusTest, ADamagedFileIsRebuiltAndLogged) {
    NodeFileFixture n = default_node_file(10);
    node_set_status(n, 1, 'D', "JANE SMITH", "", "");
    n.record_size = 104;
    ASSERT_TRUE(write_node_file(path(), n));
    std::string bytes = dir.read("NODES.XXX");
    bytes[4] = 100;   // records shorter than the door's 104 bytes
    dir.write("NODES.XXX", bytes);
    set_node_status(NODE_RUNNING_DOOR);
    EXPECT_EQ(record(1), std::string(104, '\0')) << "a damaged file is built anew";
    EXPECT_EQ(record(3), record_bytes('D', 0, "JOHN DOE", "TAMPA, FL", ""));
    std::string logged = "      Damaged node file rebuilt for 10 nodes";
    logged.resize(62, ' ');
    EXPECT_EQ(dir.read("CALLER3"), logged + "\r\n");
}

TEST_F(NodeStatusTest, AClearedNodeLeavesAMissingFileMissing) {
    clear_node_status();
    EXPECT_FALSE(dir.exists("NODES.XXX"));
}

// ---- a link cut under a lock ----

// The node file's descriptor as a cluster client leaves it when its link to the server was cut
// while it held a lock and the lock was given to another host: from the moment the door first
// writes or locks the range chosen, every call on that descriptor answers EBADFD. A write that
// meets the cut has put its first bytes through. A descriptor opened afterwards works.
struct CutLink {
    enum Where { record_write, bit_write, record_lock } where;
    int fd = -1;          // the descriptor that was cut; -1 before the cut and after its close
    bool done = false;    // the cut has happened
};
CutLink cut;

bool is_cut(int fd) {
    if (fd != cut.fd || fd < 0) return false;
    errno = EBADFD;
    return true;
}

ssize_t write_meeting_the_cut(int fd, const void* buf, size_t count) {
    if (is_cut(fd)) return -1;
    const size_t meets = cut.where == CutLink::record_write ? 104 : cut.where == CutLink::bit_write ? 1 : 0;
    if (!cut.done && count == meets && meets > 0) {
        cut.done = true;
        cut.fd = fd;
        return count > 1 ? ::write(fd, buf, count / 2) : (errno = EBADFD, -1);
    }
    return ::write(fd, buf, count);
}

int lock_meeting_the_cut(int fd, int command, struct flock* lock) {
    if (is_cut(fd)) return -1;
    if (!cut.done && cut.where == CutLink::record_lock && lock->l_type != F_UNLCK && lock->l_len == 104) {
        cut.done = true;
        cut.fd = fd;
        errno = EBADFD;
        return -1;
    }
    return ::fcntl(fd, command, lock);
}

ssize_t read_after_the_cut(int fd, void* buf, size_t count) { return is_cut(fd) ? -1 : ::read(fd, buf, count); }
off_t seek_after_the_cut(int fd, off_t offset, int whence) { return is_cut(fd) ? -1 : ::lseek(fd, offset, whence); }
int close_after_the_cut(int fd) {
    if (fd == cut.fd) cut.fd = -1;
    return ::close(fd);
}

// A write or lock that fails under a lock the door holds is an I/O error of the file: it is
// reported, the whole change is made again on a fresh descriptor, and the record ends whole
// with the new status and its bit set, never half old and half new.
TEST_F(NodeStatusTest, AWriteOrLockFailingUnderTheLocksIsReportedAndDoneAgainWhole) {
    setenv("RETRY_COUNT", "3", 1);
    file_access_init();
    setenv("KESCLOCK", "2024-03-01 10:00:00*1000", 1);   // the pauses after the reports pass quickly
    clock_state = ClockState{};
    clock_init();
    const struct Case {
        const char* what;
        CutLink::Where where;
    } cases[] = {{"the record's write", CutLink::record_write},
                 {"the in-use bit's write", CutLink::bit_write},
                 {"the record's lock", CutLink::record_lock}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NodeFileFixture n = default_node_file(10);
        node_set_status(n, 3, 'A', "AN OLDER CALLER OF NODE 3", "SOMEWHERE FAR AWAY", "an older status text");
        n.in_use[2] = false;
        ASSERT_TRUE(write_node_file(path(), n));
        local_clear();
        cut = CutLink{c.where};
        host_calls.write = write_meeting_the_cut;
        host_calls.fcntl_lock = lock_meeting_the_cut;
        host_calls.read = read_after_the_cut;
        host_calls.lseek = seek_after_the_cut;
        host_calls.close = close_after_the_cut;
        set_node_status(NODE_RUNNING_DOOR);
        host_calls_restore();
        EXPECT_TRUE(cut.done);
        EXPECT_EQ(record(3), record_bytes('D', 0, "JOHN DOE", "TAMPA, FL", ""));
        EXPECT_TRUE(nodes().in_use[2]);
        EXPECT_GE(screen_count(" DOS error [31] on file ["), 1) << testing::PrintToString(screen_lines());
        EXPECT_EQ(dir.listing(""), "CALLER3 NODES.XXX");
    }
}

// ---- the node list ----

// A node line as the caller sees it: number right-aligned in 3, a "*" for a node available for
// chat, the status cut and padded so that it and the idle time fill 31 columns, name and city.
std::string node_line(int node, bool star, const std::string& desc, const std::string& idle, const std::string& name,
                      const std::string& city = "") {
    std::string number = std::to_string(node);
    if (number.size() < 3) number.insert(0, 3 - number.size(), ' ');
    std::string d = desc.substr(0, 30 - idle.size());
    d.resize(31 - idle.size(), ' ');
    std::string line = number + " " + (star ? "*" : " ") + d + idle + "  " + name;
    if (!city.empty() && city[0] != ' ') line += " - " + city;
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

TEST_F(NodeStatusTest, TheListShowsEveryActiveNode) {
    NodeFileFixture n = default_node_file(10);
    node_set_status(n, 1, 'A', "JANE SMITH", "ORLANDO, FL", "");
    node_set_status(n, 2, 'C', "BOB JONES", "MIAMI, FL", "");
    node_set_status(n, 4, 'N', "ANN LEE", "TAMPA, FL", "");
    node_set_chat_request(n, 4, 3);
    node_set_status(n, 5, 'D', "SAM WISE", "OCALA, FL", "Playing the lottery");
    node_set_status(n, 6, 0x10, "HIDDEN LOW", "", "");          // below a space: not listed
    node_set_status(n, 7, 'D', "HIDDEN NO BIT", "", "");
    n.in_use[6] = false;                                          // no in-use bit: not listed
    node_set_status(n, 8, 0xFF, "KIM PARK", "", "Getting Help");
    node_set_status(n, 9, 'Q', "NO LETTER", " LEADING BLANK", "");
    node_set_status(n, 10, 'U', "A VERY LONG CALLER NAME X", "SOMEWHERE", "This text is far longer than the column it goes in");
    ASSERT_TRUE(write_node_file(path(), n));
    caller_log_aged(1, 180);
    caller_log_aged(2, 300);
    caller_log_aged(5, 239);
    caller_log_aged(8, 240);
    caller_log_aged(9, -30);   // written after the clock's time: counts as 0
    caller_log_aged(10, 60 * 24 * 3);
    show_node_list();
    const std::vector<std::string> expected = {
        "",
        "Node         Status         Idle Time         Caller Name and Location",
        "---- ---------------------- --------- --------------------------------------",
        node_line(1, true, "Available for Chat", "180 min", "JANE SMITH", "ORLANDO, FL"),
        node_line(2, false, "Chatting with Sysop", "5 hours", "BOB JONES", "MIAMI, FL"),
        node_line(4, false, "Chatting with Node# 3", "*", "ANN LEE", "TAMPA, FL"),
        node_line(5, false, "Playing the lottery", "239 min", "SAM WISE", "OCALA, FL"),
        node_line(8, false, "Getting Help", "4 hours", "KIM PARK"),
        node_line(9, false, "", "0 min", "NO LETTER"),
        node_line(10, false, "This text is far longer than the column", "72 hours", "A VERY LONG CALLER NAME X", "SOMEWHERE"),
        "",
        " * = Node available for CHAT request.",
    };
    EXPECT_EQ(screen_lines(), expected);
    EXPECT_EQ(node_line(4, false, "Chatting with Node# 3", "*", "ANN LEE", "TAMPA, FL"),
              "  4  Chatting with Node# 3         *  ANN LEE - TAMPA, FL");
    EXPECT_EQ(node_line(1, true, "Available for Chat", "180 min", "JANE SMITH"),
              "  1 *Available for Chat      180 min  JANE SMITH");
}

TEST_F(NodeStatusTest, IdleTimesComeFromTheNodesCallerLogs) {
    const struct Case {
        int minutes;           // age of the log
        const char* shown;
    } cases[] = {{0, "0 min"}, {1, "1 min"}, {180, "180 min"}, {239, "239 min"}, {240, "4 hours"}, {299, "4 hours"},
                 {300, "5 hours"}, {-5, "0 min"}};
    for (const Case& c : cases) {
        caller_log_aged(7, c.minutes);
        EXPECT_EQ(std::string(node_idle_text(7).view()), c.shown) << c.minutes;
    }
    EXPECT_EQ(std::string(node_idle_text(8).view()), "*") << "no caller log";
    // Node 12's log on a network whose own node number has two digits: CALLER12 gives CALLER + 7.
    savestr(&pcb_config.node_number, "12");
    savestr(&pcb_config.caller_log_file, dir.at("CALLER12"));
    caller_log_aged(7, 180);
    EXPECT_EQ(std::string(node_idle_text(7).view()), "180 min");
    // Off the network the log's name carries no node number: node n's log is the name and n.
    pcb_config.network_mode = false;
    savestr(&pcb_config.caller_log_file, dir.at("CALLER"));
    EXPECT_EQ(std::string(node_idle_text(7).view()), "180 min");
    savestr(&pcb_config.caller_log_file, "");
    EXPECT_EQ(std::string(node_idle_text(7).view()), "*") << "no caller log at all";
}

TEST_F(NodeStatusTest, AFileOfMoreThan1008NodesIsListedWhole) {
    NodeFileFixture n = default_node_file(1100);
    for (int node : {1, 64, 65, 1007, 1008, 1009, 1100})
        node_set_status(n, node, 'D', "CALLER " + std::to_string(node), "", "");
    ASSERT_TRUE(write_node_file(path(), n));
    show_node_list();
    std::vector<std::string> shown;
    for (const std::string& row : screen_lines())
        if (row.find("CALLER") != std::string::npos) shown.push_back(row);
    ASSERT_EQ(shown.size(), 7u) << testing::PrintToString(screen_lines());
    EXPECT_EQ(shown[0], node_line(1, false, "Running a DOOR", "*", "CALLER 1"));
    EXPECT_EQ(shown[5], node_line(1009, false, "Running a DOOR", "*", "CALLER 1009"));
    EXPECT_EQ(shown[6], node_line(1100, false, "Running a DOOR", "*", "CALLER 1100"));
}

TEST_F(NodeStatusTest, AFileCutShortListsWhatItHas) {
    NodeFileFixture n = default_node_file(40);
    node_set_status(n, 2, 'D', "FIRST", "", "");
    node_set_status(n, 30, 'D', "PAST THE CUT", "", "");
    n.cut_to = 6 + 10 + 5 * 104;
    ASSERT_TRUE(write_node_file(path(), n));
    show_node_list();
    EXPECT_EQ(screen_count("FIRST"), 1);
    EXPECT_EQ(screen_count("PAST THE CUT"), 0);
    EXPECT_EQ(screen_count("Node available for CHAT request."), 1);
}

TEST_F(NodeStatusTest, OtherNodesTextsAreShownAsTheyAre) {
    NodeFileFixture n = default_node_file(10);
    node_set_status(n, 1, 'D', "@CLS@$NAME$", "@X4F$CITY$", "$NAME$ @BEEP@ @CLS@");
    ASSERT_TRUE(write_node_file(path(), n));
    show_node_list();
    EXPECT_EQ(screen_count("Caller Name and Location"), 1) << "the list was not cleared away";
    EXPECT_EQ(screen_count(node_line(1, false, "$NAME$ @BEEP@ @CLS@", "*", "@CLS@$NAME$", "@X4F$CITY$")), 1)
        << testing::PrintToString(screen_lines());
}

// Control characters in another node's texts (its caller's name and city, its activity) would
// act on this caller's terminal and on the sysop's screen: clear them, move the cursor, retitle
// the window, ask for reports that come back as keys. Each one is shown as a "?" instead.
TEST_F(NodeStatusTest, ControlCharactersInOtherNodesTextsAreShownAsMarks) {
    const char controls[] = {'\x01', '\x07', '\x08', '\x09', '\x0A', '\x0C', '\x0D', '\x1B', '\x1F', '\x7F'};
    NodeFileFixture n = default_node_file(20);
    int node = 10;
    for (char c : controls) {
        const std::string in(1, c);
        node_set_status(n, ++node, 'D', "NAME" + in + "[2J", "CITY" + in + "]2;X", "DOING" + in + "[6n");
    }
    ASSERT_TRUE(write_node_file(path(), n));
    show_node_list();
    EXPECT_EQ(screen_count("Caller Name and Location"), 1) << "the list was not cleared away";
    node = 10;
    for (char c : controls) {
        ++node;
        EXPECT_EQ(screen_count(node_line(node, false, "DOING?[6n", "*", "NAME?[2J", "CITY?]2;X")), 1)
            << "byte " << static_cast<int>(c) << "\n" << testing::PrintToString(screen_lines());
    }
}

// While the caller reads the list at a More: prompt no lock on the node file is held: every
// other node can use the file meanwhile.
std::string locked_path;
bool header_was_free_at_a_prompt;
DosTime probing_clock() {
    if (screen_count("More:") > 0 && !header_was_free_at_a_prompt) {
        uint16_t error = 0;
        const int16_t h = dos_open(locked_path.c_str(), DOS_OPEN_READ_WRITE | DOS_DENY_NONE, &error);
        if (h >= 0 && dos_lock(h, 0, NODE_HEADER_SIZE, true, &error)) {
            header_was_free_at_a_prompt = true;
            dos_lock(h, 0, NODE_HEADER_SIZE, false, &error);
        }
        if (h >= 0) dos_close(h, &error);
    }
    return dos_get_time();
}

TEST_F(NodeStatusTest, ALongListStopsAtMoreWithTheFileFree) {
    NodeFileFixture n = default_node_file(40);
    for (int node = 1; node <= 40; ++node) node_set_status(n, node, 'D', "CALLER " + std::to_string(node), "", "");
    ASSERT_TRUE(write_node_file(path(), n));
    set_field_byte(user_record, user_fields::page_length, 10);
    console_io.local_keys = "N\r";   // the caller stops the list at its first More:
    locked_path = path();
    header_was_free_at_a_prompt = false;
    ::door_clock.read_clock = probing_clock;
    show_node_list();
    ::door_clock.read_clock = nullptr;
    EXPECT_TRUE(header_was_free_at_a_prompt) << "a More: came, and the file was free meanwhile";
    EXPECT_EQ(screen_count("CALLER 5"), 1);
    EXPECT_EQ(screen_count("CALLER 30"), 0) << "the list stopped";
    EXPECT_EQ(screen_count(" * = Node available for CHAT request."), 1);
}

TEST_F(NodeStatusTest, WithoutAFileThereIsNoList) {
    show_node_list();
    EXPECT_TRUE(screen_lines().empty());
}

// ---- chat requests ----

class ChatRequestTest : public NodeStatusTest {
protected:
    void SetUp() override {
        NodeStatusTest::SetUp();
        NodeFileFixture n = default_node_file(10);
        node_set_status(n, 2, 'A', "JANE SMITH", "ORLANDO, FL", "");
        node_set_status(n, 3, 'D', "JOHN DOE", "TAMPA, FL", "");
        node_set_chat_request(n, 3, 2);
        ASSERT_TRUE(write_node_file(path(), n));
        dir.write("KESREQ", "Press F10 at the BBS to answer.\r\n");
        console_io.local_keys = "typed ahead";
    }
    int shown() { return screen_count("(JANE SMITH) on node (2) wants to CHAT with you!"); }
};

TEST_F(ChatRequestTest, ARequestIsShownOnceAndTakenOutOfTheRecord) {
    const std::string before = record(3);
    check_chat_request();
    EXPECT_EQ(shown(), 1) << testing::PrintToString(screen_lines());
    EXPECT_EQ(screen_count("Press F10 at the BBS to answer."), 1) << "KESREQ follows the line";
    std::string expected = before;
    expected[2] = 0;
    EXPECT_EQ(record(3), expected);
    EXPECT_TRUE(console_io.local_keys.empty());
    EXPECT_EQ(door.line_counter, LINES_ABORT_SHOWN) << "the output in progress is cancelled";
    EXPECT_EQ(door.message_params.param5, 2);
    start_clock(10, 0, 15);
    check_chat_request();
    EXPECT_EQ(shown(), 1) << "no second showing";
}

TEST_F(ChatRequestTest, ChecksComeAtMostOncePerUpdateInterval) {
    start_clock(10, 0, 0);
    node_status.last_request_check = 10 * 3600 - 9;
    check_chat_request();
    EXPECT_EQ(shown(), 0) << "nine seconds after the last check";
    EXPECT_EQ(field_word(nodes().records[2], node_fields::chat_request), 2) << "the request waits";
    node_status.last_request_check = 10 * 3600 - 10;
    check_chat_request();
    EXPECT_EQ(shown(), 1);
    EXPECT_EQ(node_status.last_request_check, 10 * 3600);

    // Midnight: a check at 23:59:55, the next at 00:00:06 counts eleven seconds.
    ASSERT_TRUE(node_request_chat(path(), 3, 2));
    node_status.last_request_check = 86395;
    start_clock(0, 0, 4);
    check_chat_request();
    EXPECT_EQ(shown(), 1) << "nine seconds across midnight";
    start_clock(0, 0, 6);
    check_chat_request();
    EXPECT_EQ(shown(), 2);
}

TEST_F(ChatRequestTest, ControlCharactersInTheAskingNodesNameAreShownAsMarks) {
    NodeFileFixture n = nodes();
    node_set_status(n, 2, 'A', "EVIL\x1b[2J\x1b]2;X\x07\x1b[5n", "", "");
    ASSERT_TRUE(write_node_file(path(), n));
    check_chat_request();
    EXPECT_EQ(screen_count("(EVIL?[2J?]2;X??[5n) on node (2) wants to CHAT with you!"), 1)
        << testing::PrintToString(screen_lines());
}

TEST_F(ChatRequestTest, ARequestFromANodeWithoutARecordShowsNoName) {
    NodeFileFixture n = nodes();
    node_set_chat_request(n, 3, 999);
    n.header_count = -1;
    n.cut_to = -1;
    ASSERT_TRUE(write_node_file(path(), n));
    check_chat_request();
    EXPECT_EQ(screen_count("() on node (999) wants to CHAT with you!"), 1) << testing::PrintToString(screen_lines());
    EXPECT_EQ(field_word(nodes().records[2], node_fields::chat_request), 0);
}

TEST_F(ChatRequestTest, NoRequestNoFileOrNoRecordShowsNothing) {
    NodeFileFixture n = nodes();
    node_set_chat_request(n, 3, 0);
    n.header_count = -1;
    n.cut_to = -1;
    ASSERT_TRUE(write_node_file(path(), n));
    const std::string before = file();
    check_chat_request();
    EXPECT_EQ(file(), before);
    EXPECT_EQ(door.line_counter, 1) << "nothing is cancelled";
    savestr(&pcb_config.node_number, "11");   // past the file's nodes
    node_status.last_request_check = 0;
    check_chat_request();
    EXPECT_EQ(file(), before) << "a check never grows the file";
    savestr(&pcb_config.node_status_file, dir.at("MISSING.XXX"));
    node_status.last_request_check = 0;
    check_chat_request();
    EXPECT_FALSE(dir.exists("MISSING.XXX"));
    EXPECT_TRUE(screen_lines().empty());
}

// ---- many nodes at once ----

// Node processes 1 to `nodes` start at the same moment, each writing its own status `rounds`
// times ('D' and 'A' by turns, "round k" as the text); with `asker`, one more node keeps
// asking each of them for a chat until its request is in. Without `noreplace` the nodes' file
// system cannot rename without replacing (renameat2's RENAME_NOREPLACE answers EINVAL, as on a
// cluster file system). Returns when all have ended; false when one failed.
bool run_nodes_at_once(NodeStatusTest* test, const std::string& path, int nodes, int rounds, bool asker,
                       bool noreplace = true) {
    (void)test;
    std::vector<pid_t> children;
    int start[2];
    if (pipe(start) != 0) return false;   // every node waits until the pipe closes, then all go at once
    for (int node = 1; node <= nodes + (asker ? 1 : 0); ++node) {
        pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            close(start[1]);
            char go;
            if (read(start[0], &go, 1) != 0) _exit(3);
            if (!noreplace) {
                host_calls.rename_noreplace = [](const char*, const char*) {
                    errno = EINVAL;
                    return -1;
                };
            }
            // The node's own door, as door_open leaves it; real time, so another node's lock
            // is waited for as long as a sysop's door would wait.
            unsetenv("RETRY_COUNT");
            file_access_init();
            start_clock(10, 0, 0);
            if (node > nodes) {
                for (int target = 1; target <= nodes; ++target) {
                    int tries = 0;
                    while (!node_request_chat(path, static_cast<uint16_t>(target), static_cast<uint16_t>(100 + target))) {
                        if (++tries > 2000) _exit(2);
                        usleep(1000);
                    }
                }
                _exit(0);
            }
            savestr(&pcb_config.node_number, std::to_string(node));
            const std::string name = "CALLER " + std::to_string(node);
            const std::string city = "CITY " + std::to_string(node);
            for (int round = 0; round < rounds; ++round)
                write_node_status(round % 2 ? 'A' : 'D', name, city, "round " + std::to_string(round));
            _exit(0);
        }
        children.push_back(pid);
    }
    close(start[0]);
    close(start[1]);
    bool all_well = true;
    for (pid_t pid : children) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) all_well = false;
    }
    return all_well;
}

// Forty nodes on a network without a node file, and one more asking each of them for a chat:
// the file is created by one of them and extended by others while the rest write, and no
// write is lost. Each record ends with its node's last status and the request left in it (no
// node takes requests here), and each in-use bit is set.
TEST_F(NodeStatusTest, ManyNodesAtOnceLoseNothing) {
    constexpr int NODES = 40;
    constexpr int ROUNDS = 20;
    ASSERT_TRUE(run_nodes_at_once(this, path(), NODES, ROUNDS, true));
    NodeFileFixture n = nodes();
    EXPECT_EQ(n.header_count, NODES);
    EXPECT_EQ(n.cut_to, 6 + 2 * 5 + NODES * 104);
    ASSERT_EQ(n.records.size(), static_cast<size_t>(NODES));
    for (int node = 1; node <= NODES; ++node) {
        const std::string got(reinterpret_cast<const char*>(n.records[node - 1].bytes), 104);
        EXPECT_EQ(got, record_bytes('A', static_cast<uint16_t>(100 + node), "CALLER " + std::to_string(node),
                                    "CITY " + std::to_string(node), "round " + std::to_string(ROUNDS - 1)))
            << "node " << node;
        EXPECT_TRUE(n.in_use[node - 1]) << "node " << node;
    }
    EXPECT_EQ(dir.listing(""), "CALLER3 NODES.XXX") << "no file built for the race is left behind";
}

// Nodes that each write once, all at the moment the file is missing: exactly one of them
// creates it, and no later one replaces it, on a file system whose rename can refuse an
// existing name and on one whose rename cannot (there the file takes its name by a hard link).
TEST_F(NodeStatusTest, NodesFindingNoFileTogetherMakeOneFile) {
    const struct Case {
        const char* what;
        bool noreplace;
        int nodes;
        int runs;
    } cases[] = {{"rename that refuses an existing name", true, 10, 5}, {"rename that always replaces", false, 50, 10}};
    for (const Case& c : cases) {
        for (int run = 0; run < c.runs; ++run) {
            SCOPED_TRACE(testing::Message() << c.what << ", run " << run);
            ::remove(path().c_str());
            ASSERT_TRUE(run_nodes_at_once(this, path(), c.nodes, 1, false, c.noreplace));
            NodeFileFixture n = nodes();
            ASSERT_EQ(n.records.size(), static_cast<size_t>(c.nodes));
            int lost = 0;
            for (int node = 1; node <= c.nodes; ++node) {
                const bool kept = n.records[node - 1].bytes[0] == 'D' && n.in_use[node - 1];
                EXPECT_TRUE(kept) << "node " << node;
                lost += kept ? 0 : 1;
            }
            EXPECT_EQ(dir.listing(""), "CALLER3 NODES.XXX") << "no file built for the race is left behind";
            if (lost > 0) break;
        }
    }
}

}  // namespace
