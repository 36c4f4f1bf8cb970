// The nodes' status file with the real door on a network, a caller on its line: the door's
// start and end writing nothing (the BBS keeps the node's status around a door), the first
// record the door writes creating the file, a chat request from another node shown once and
// taken out of the record, doors of nodes past the file's count growing it while every other
// node's record stays as it was, the sysop's chat marking the node, the node list the sysop's Alt-M
// shows the caller (statuses, idle times from the caller logs' ages), a door off the
// network leaving the file alone while its Alt-M still shows the list, and a file cut short
// completed with every whole record kept.
#include <gtest/gtest.h>
#include <time.h>
#include <utime.h>

#include <string>
#include <vector>

#include "kit/sysop/node_file.h"
#include "tests/support/remote_call.h"

namespace {

constexpr int EXIT_WAIT_MS = 20000;
constexpr CallPath UART_SOCKET{"I", LineKind::socket, "UartSocket"};
// A clock forty times as fast: a waiting minute's second 10 comes a quarter of a second in.
const std::vector<std::string> FAST_CLOCK = {"KESCLOCK=2026-12-22 10:00:00*40"};
constexpr int PAST_SECOND_10_MS = 1000;

std::string record_of(const NodeFileFixture& n, int node) {
    if (node > static_cast<int>(n.records.size())) return "<none>";
    return std::string(reinterpret_cast<const char*>(n.records[node - 1].bytes), NodeRecord::SIZE);
}

// A record as the door writes it for its caller: status, request, name and city zero padded.
std::string door_record(char status, uint16_t request, const std::string& name, const std::string& city) {
    std::string r(NodeRecord::SIZE, '\0');
    r[0] = status;
    r[2] = static_cast<char>(request & 0xFF);
    r[3] = static_cast<char>(request >> 8);
    r.replace(4, name.size(), name);
    r.replace(30, city.size(), city);
    return r;
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Lets both screens take what the door sends for ms milliseconds, however quiet the door is.
void pump_for(RemoteCall& call, int ms) {
    wait_both(call.sysop, call.caller, [] { return false; }, ms);
}

// The door's clock at real speed from 10:00 on 2026-12-22, so the minute stays put while a
// test reads idle times.
const std::vector<std::string> STEADY_CLOCK = {"KESCLOCK=2026-12-22 10:00:00"};

// Makes the file's last write `minutes` before 10:00:30 of the door's day, in local time as
// the door reads file times.
void age_file(const std::string& path, int minutes) {
    ASSERT_TRUE(write_file_bytes(path, ""));
    ASSERT_TRUE(set_file_time_before(path, 2026, 12, 22, 10, minutes));
}

// A line of the node list: number, "*" for a node available for chat, status and idle time
// in 31 columns, caller name and city.
std::string list_line(int node, bool star, const std::string& desc, const std::string& idle, const std::string& who) {
    std::string number = std::to_string(node);
    number.insert(0, 3 - number.size(), ' ');
    std::string d = desc.substr(0, 30 - idle.size());
    d.resize(31 - idle.size(), ' ');
    return number + " " + (star ? "*" : " ") + d + idle + "  " + who;
}

// The sysop presses Alt and a letter, or a key, at the console.
void sysop_alt(RemoteCall& call, char letter) {
    screen_type_char(call.sysop.screen, static_cast<char32_t>(letter), VTERM_MOD_ALT);
    pump_both(call.sysop, call.caller, 50);
}
void sysop_key(RemoteCall& call, VTermKey key) {
    screen_type_key(call.sysop.screen, key, VTERM_MOD_NONE);
    pump_both(call.sysop, call.caller, 50);
}

struct NodeCall {
    RemoteCall call{UART_SOCKET};

    // A remote call on node `node` of a network whose node file is `node_file`
    // (empty: the call's own BBS directory's USERNET.XXX).
    explicit NodeCall(int node, const std::string& node_file = "") {
        bbs_set_network(call.bbs, node);
        if (!node_file.empty()) set_dat_line(call.bbs.dat, dat_line::node_status_file, node_file);
    }
    std::string node_file() const { return door_node_file_path(call.bbs.dat); }
    NodeFileFixture nodes() const {
        NodeFileFixture n;
        EXPECT_TRUE(read_node_file(node_file(), &n)) << node_file();
        return n;
    }
    void leave() {
        call.type("6\r");
        EXPECT_EQ(wait_door_exit(call.sysop, call.caller, EXIT_WAIT_MS), 0) << screen_dump(call.sysop.screen);
    }
};

// The BBS keeps the node's status around a door: opening and closing the door write nothing.
// The first record the door writes itself (the sysop's chat) creates the file.
TEST(Nodes, TheFirstRecordTheDoorWritesCreatesTheFileAndTheDoorsEndLeavesIt) {
    NodeCall node3(3);
    node3.call.start();
    node3.call.caller_waits_for("Written by: ");
    EXPECT_FALSE(host_path_exists(node3.node_file())) << "the door's start writes no record";
    sysop_key(node3.call, static_cast<VTermKey>(VTERM_KEY_FUNCTION(10)));
    node3.call.caller_waits_for("Sysop CHAT active at");
    NodeFileFixture n = node3.nodes();
    EXPECT_EQ(n.signature, NODE_FILE_SIGNATURE);
    EXPECT_EQ(n.header_count, 10);
    EXPECT_EQ(n.record_size, 104);
    ASSERT_EQ(n.cut_to, 6 + 4 + 10 * 104);
    for (int node = 1; node <= 10; ++node) {
        EXPECT_EQ(n.in_use[node - 1], node == 3) << "node " << node;
        EXPECT_EQ(record_of(n, node), node == 3 ? door_record('C', 0, "JOHN DOE", "TAMPA, FL") : std::string(104, '\0'))
            << "node " << node;
    }
    const std::string first_bitmap = file_bytes(node3.node_file()).substr(6, 2);
    EXPECT_EQ(first_bitmap, std::string(2, '\0'));
    sysop_key(node3.call, VTERM_KEY_ESCAPE);
    node3.call.caller_waits_for("Sysop CHAT ended at");
    const std::string before_end = file_bytes(node3.node_file());
    node3.leave();
    EXPECT_EQ(file_bytes(node3.node_file()), before_end) << "the door's end writes no record";
}

// A record the BBS wrote (and another node's chat request in it) is left as it was, from the
// door's start to its end, whether the caller leaves or hangs up.
TEST(Nodes, TheBbsRecordAndAPendingRequestOutlastTheDoor) {
    for (const bool hang_up : {false, true}) {
        SCOPED_TRACE(hang_up ? "hang-up" : "normal end");
        NodeCall node4(4);
        NodeFileFixture& n = node4.call.bbs.nodes;
        n = default_node_file(10);
        node_set_status(n, 2, 'A', "JANE SMITH", "ORLANDO, FL", "");
        node_set_status(n, 4, 'D', "JOHN DOE", "TAMPA, FL", "");
        node4.call.start();
        node4.call.caller_waits_for("Written by: ");
        ASSERT_TRUE(node_request_chat(node4.node_file(), 4, 2));   // comes while the menu waits
        const std::string before = file_bytes(node4.node_file());
        if (hang_up) {
            caller_hang_up(node4.call.caller);
            EXPECT_EQ(wait_door_exit(node4.call.sysop, node4.call.caller, EXIT_WAIT_MS), 0);
        } else {
            node4.leave();
        }
        EXPECT_EQ(file_bytes(node4.node_file()), before);
        EXPECT_EQ(field_word(node4.nodes().records[3], node_fields::chat_request), 2);
    }
}

// The lottery door waits for its keys in timed waits that do not look at the node file; a
// caller's byte 0 is an extended key, whose scan code the door then awaits in the key wait
// proper, which checks for chat requests at seconds 10, 20 and 40 of each waiting minute.
TEST(Nodes, AChatRequestIsShownOnceAndTakenOutOfTheRecord) {
    NodeCall node5(5);
    NodeFileFixture& n = node5.call.bbs.nodes;
    n = default_node_file(10);
    node_set_status(n, 2, 'A', "JANE SMITH", "ORLANDO, FL", "");
    node_set_status(n, 5, 'D', "JOHN DOE", "TAMPA, FL", "");
    node_set_chat_request(n, 5, 2);
    node5.call.start(FAST_CLOCK);
    write_door_file(node5.call.dirs, "KESREQ", "Answer it at the BBS's chat prompt.\r\n");
    node5.call.caller_waits_for("Written by: ");
    EXPECT_EQ(field_word(node5.nodes().records[4], node_fields::chat_request), 2) << "the door's own status keeps the request";
    node5.call.type(std::string(1, '\0'));
    node5.call.caller_waits_for("(JANE SMITH) on node (2) wants to CHAT with you!");
    node5.call.caller_waits_for("Answer it at the BBS's chat prompt.");
    EXPECT_EQ(field_word(node5.nodes().records[4], node_fields::chat_request), 0);

    // Another node asks while the door runs: the next check shows that one, once.
    ASSERT_TRUE(node_request_chat(node5.node_file(), 5, 2));
    node5.call.type(std::string(1, '\0'));
    ASSERT_TRUE(wait_both(node5.call.sysop, node5.call.caller,
                          [&] { return count_of(node5.call.caller.received, "wants to CHAT with you!") == 2; }, 10000));
    node5.call.type(std::string(1, '\0'));
    pump_for(node5.call, PAST_SECOND_10_MS);
    EXPECT_EQ(count_of(node5.call.caller.received, "wants to CHAT with you!"), 2);
    node5.call.type("x");   // the scan code the door waits for
    EXPECT_EQ(field_word(node5.nodes().records[4], node_fields::chat_request), 0);
    node5.leave();
}

// Another node's record written by a hostile program: control characters in its caller's
// name, city and activity would clear this caller's screen, retitle the window and ask the
// terminal for reports that come back as keys. The chat request line and the node list show
// each one as a "?" on the caller's screen and the sysop's, and none reaches the line.
TEST(Nodes, OtherNodesControlCharactersNeverReachTheScreens) {
    NodeCall node5(5);
    NodeFileFixture& n = node5.call.bbs.nodes;
    n = default_node_file(10);
    node_set_status(n, 2, 'A', "EVIL \x1b[2J\x1b]2;PWNED\x07\x1b[5n", "\x1b[31mRED\r\n", "\x08\x7f\x1b[6n");
    node_set_status(n, 5, 'D', "JOHN DOE", "TAMPA, FL", "");
    node_set_chat_request(n, 5, 2);
    node5.call.start(FAST_CLOCK);
    node5.call.caller_waits_for("Written by: ");
    node5.call.type(std::string(1, '\0'));
    node5.call.caller_waits_for("(EVIL ?[2J?]2;PWNED??[5n) on node (2) wants to CHAT with you!");
    node5.call.type("x");
    sysop_alt(node5.call, 'm');
    const std::string line = list_line(2, true, "???[6n", "*", "EVIL ?[2J?]2;PWNED??[5n - ?[31mRED");
    for (VtermScreen* screen : {&node5.call.caller.screen, &node5.call.sysop.screen}) {
        EXPECT_TRUE(wait_both(node5.call.sysop, node5.call.caller, [&] { return screen_contains(*screen, line); }, 10000))
            << line << "\n" << screen_dump(*screen);
    }
    const std::string& received = node5.call.caller.received;
    for (const char* hostile : {"\x1b]", "\x1b[5n", "PWNED\x07", "\x1b[31mRED", "\x08\x7f"})
        EXPECT_EQ(received.find(hostile), std::string::npos) << testing::PrintToString(std::string(hostile));
    node5.leave();
}

TEST(Nodes, NodesPastTheCountGrowTheFileAndEveryOtherRecordStays) {
    NodeCall node11(11);
    NodeFileFixture& n = node11.call.bbs.nodes;
    n = default_node_file(10);
    for (int node = 1; node <= 10; ++node) {
        node_set_status(n, node, node % 2 ? 'D' : 'A', "CALLER " + std::to_string(node), "CITY " + std::to_string(node),
                        node == 4 ? "Getting Help" : "");
        n.records[node - 1].bytes[1] = static_cast<uint8_t>(0xA0 + node);    // bytes only the BBS writes
        n.records[node - 1].bytes[29] = static_cast<uint8_t>(0xB0 + node);
    }
    node_set_chat_request(n, 7, 3);
    NodeCall node37(37, node11.node_file());
    node11.call.start();   // writes the BBS directory, the node file with it
    const NodeFileFixture before = node11.nodes();
    node37.call.start();
    node11.call.caller_waits_for("Written by: ");
    node37.call.caller_waits_for("Written by: ");
    // The sysops of both nodes chat: each door writes its record, past the file's count.
    for (NodeCall* node : {&node11, &node37}) {
        sysop_key(node->call, static_cast<VTermKey>(VTERM_KEY_FUNCTION(10)));
        node->call.caller_waits_for("Sysop CHAT active at");
        sysop_key(node->call, VTERM_KEY_ESCAPE);
        node->call.caller_waits_for("Sysop CHAT ended at");
    }

    NodeFileFixture after = node11.nodes();
    EXPECT_EQ(after.header_count, 40);
    EXPECT_EQ(after.cut_to, 6 + 2 * 5 + 40 * 104);
    for (int node = 1; node <= 10; ++node) {
        EXPECT_EQ(record_of(after, node), record_of(before, node)) << "node " << node;
        EXPECT_TRUE(after.in_use[node - 1]) << "node " << node;
    }
    EXPECT_EQ(record_of(after, 11), door_record('C', 0, "JOHN DOE", "TAMPA, FL"));
    EXPECT_EQ(record_of(after, 37), door_record('C', 0, "JOHN DOE", "TAMPA, FL"));
    for (int node = 12; node <= 40; ++node) {
        EXPECT_EQ(after.in_use[node - 1], node == 37) << "node " << node;
        if (node != 37) {
            EXPECT_EQ(record_of(after, node), std::string(104, '\0')) << "node " << node;
        }
    }
    node11.leave();
    node37.leave();
    after = node11.nodes();
    for (int node = 1; node <= 10; ++node) EXPECT_EQ(record_of(after, node), record_of(before, node)) << "node " << node;
    EXPECT_EQ(record_of(after, 11), door_record('C', 0, "JOHN DOE", "TAMPA, FL"));   // the chat's mark stays
    EXPECT_EQ(record_of(after, 37), door_record('C', 0, "JOHN DOE", "TAMPA, FL"));
}

// Another BBS's nodes as the door's Alt-M lists them, with this node's own line among them.
NodeFileFixture other_nodes() {
    NodeFileFixture n = default_node_file(10);
    node_set_status(n, 1, 'C', "BOB JONES", "MIAMI, FL", "");
    node_set_status(n, 2, 'N', "ANN LEE", "OCALA, FL", "");
    node_set_chat_request(n, 2, 3);
    node_set_status(n, 4, 'A', "JANE SMITH", "ORLANDO, FL", "");
    return n;
}

// The same with this node's own record as the BBS writes it around a door.
NodeFileFixture other_nodes_and_door(int node) {
    NodeFileFixture n = other_nodes();
    node_set_status(n, node, 'D', "JOHN DOE", "TAMPA, FL", "");
    return n;
}

TEST(Nodes, TheSysopsAltMShowsTheCallerEveryActiveNode) {
    NodeCall node3(3);
    node3.call.bbs.nodes = other_nodes_and_door(3);
    node3.call.start(STEADY_CLOCK);
    const std::string log = door_caller_log_path(node3.call.bbs.dat);   // .../CALLER3
    const std::string logs = log.substr(0, log.size() - 1);
    age_file(logs + "1", 180);
    age_file(logs + "2", 300);
    node3.call.caller_waits_for("Written by: ");
    sysop_alt(node3.call, 'm');
    const std::vector<std::string> lines = {
        "Node         Status         Idle Time         Caller Name and Location",
        list_line(1, false, "Chatting with Sysop", "180 min", "BOB JONES - MIAMI, FL"),
        list_line(2, false, "Chatting with Node# 3", "5 hours", "ANN LEE - OCALA, FL"),
        // This node's own log was written after the door's clock's moment: no idle time.
        list_line(3, false, "Running a DOOR", "0 min", "JOHN DOE - TAMPA, FL"),
        list_line(4, true, "Available for Chat", "*", "JANE SMITH - ORLANDO, FL"),
        " * = Node available for CHAT request.",
    };
    for (const std::string& line : lines) {
        EXPECT_TRUE(wait_both(node3.call.sysop, node3.call.caller, [&] { return screen_contains(node3.call.caller.screen, line); },
                              10000))
            << line << "\n" << screen_dump(node3.call.caller.screen);
        EXPECT_TRUE(wait_both(node3.call.sysop, node3.call.caller, [&] { return screen_contains(node3.call.sysop.screen, line); },
                              10000))
            << "the sysop sees it too: " << line << "\n" << screen_dump(node3.call.sysop.screen);
    }
    node3.leave();
}

TEST(Nodes, TheSysopsChatMarksTheNodeAndTheMarkStays) {
    NodeCall node3(3);
    node3.call.start();
    node3.call.caller_waits_for("Written by: ");
    sysop_key(node3.call, static_cast<VTermKey>(VTERM_KEY_FUNCTION(10)));
    node3.call.caller_waits_for("Sysop CHAT active at");
    EXPECT_EQ(record_of(node3.nodes(), 3), door_record('C', 0, "JOHN DOE", "TAMPA, FL"));
    sysop_key(node3.call, VTERM_KEY_ESCAPE);
    node3.call.caller_waits_for("Sysop CHAT ended at");
    EXPECT_EQ(record_of(node3.nodes(), 3), door_record('C', 0, "JOHN DOE", "TAMPA, FL")) << "the chat's mark stays";
    node3.leave();
    EXPECT_EQ(record_of(node3.nodes(), 3), door_record('C', 0, "JOHN DOE", "TAMPA, FL")) << "past the door's end";
}

// The example door reads its answers with the line input, which looks for a chat request as
// every line begins, and its help marks the node "Getting Help".
TEST(Nodes, TheLineInputChecksForRequestsAndTheHelpMarksTheNode) {
    door_program = "bulletins";
    NodeCall node5(5);
    NodeFileFixture& n = node5.call.bbs.nodes;
    n = default_node_file(10);
    node_set_status(n, 2, 'A', "JANE SMITH", "ORLANDO, FL", "");
    node_set_chat_request(n, 5, 2);
    for (const char* name : {"BULL1.TXT", "BULL2.TXT", "BULL3.TXT", "KESMORE", "KESXMORE"})
        write_door_file(node5.call.dirs, name, file_bytes(std::string(QUINPICK_SOURCE_DIR) + "/examples/bulletins/" + name));
    for (UserRecord& user : node5.call.bbs.users.records) set_field_byte(user, user_fields::page_length, 23);
    node5.call.start(STEADY_CLOCK);
    node5.call.caller_waits_for("(JANE SMITH) on node (2) wants to CHAT with you!");
    node5.call.caller_waits_for("Bulletin to read");
    EXPECT_EQ(field_word(node5.nodes().records[4], node_fields::chat_request), 0);
    node5.call.type("2\r");
    node5.call.caller_waits_for("More:");
    node5.call.type("?\r");
    node5.call.caller_waits_for("Topic: (Enter)=none?");
    // No status was set before: the activity goes with status FFh.
    std::string helping = door_record('\xFF', 0, "JOHN DOE", "TAMPA, FL");
    helping.replace(55, 12, "Getting Help");
    EXPECT_EQ(record_of(node5.nodes(), 5), helping);
    node5.call.type("\r");
    node5.call.caller_waits_for("More:");
    node5.call.type("n\r");
    node5.call.caller_waits_for("Bulletin to read");
    node5.call.type("g\r");
    EXPECT_EQ(wait_door_exit(node5.call.sysop, node5.call.caller, EXIT_WAIT_MS), 0);
    EXPECT_EQ(record_of(node5.nodes(), 5), helping);   // for the BBS to take back
    door_program = "quinpick";
}

TEST(Nodes, OffTheNetworkAltMStillShowsTheList) {
    RemoteCall call(UART_SOCKET);
    call.bbs.nodes = other_nodes();
    call.start(STEADY_CLOCK);
    const std::string before = file_bytes(door_node_file_path(call.bbs.dat));
    call.caller_waits_for("Written by: ");
    sysop_alt(call, 'm');
    // Off the network the caller logs carry no node number: node n's log is CALLER and n.
    call.caller_waits_for(list_line(1, false, "Chatting with Sysop", "*", "BOB JONES - MIAMI, FL"));
    call.caller_waits_for(list_line(4, true, "Available for Chat", "*", "JANE SMITH - ORLANDO, FL"));
    call.type("6\r");
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, EXIT_WAIT_MS), 0);
    EXPECT_EQ(file_bytes(door_node_file_path(call.bbs.dat)), before) << "nothing is written off the network";
}

TEST(Nodes, OffTheNetworkTheDoorLeavesTheFileAlone) {
    RemoteCall call(UART_SOCKET);
    call.bbs.nodes = default_node_file(10);
    node_set_status(call.bbs.nodes, 1, 'D', "JOHN DOE", "TAMPA, FL", "");
    node_set_chat_request(call.bbs.nodes, 1, 2);
    set_dat_line(call.bbs.dat, dat_line::node_number, "1");
    call.start(FAST_CLOCK);
    const std::string path = door_node_file_path(call.bbs.dat);
    const std::string before = file_bytes(path);
    call.caller_waits_for("Written by: ");
    call.type(std::string(1, '\0'));
    pump_for(call, PAST_SECOND_10_MS);
    EXPECT_EQ(count_of(call.caller.received, "wants to CHAT"), 0);
    call.type("x");   // the scan code the door waits for
    call.type("6\r");
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, EXIT_WAIT_MS), 0);
    EXPECT_EQ(file_bytes(path), before);
}

// A node file cut short (a full disk, a copy that stopped) keeps every whole record: the
// door adds the missing bytes as zeros when it writes its record, and logs it once.
TEST(Nodes, AFileCutShortKeepsEveryWholeRecord) {
    NodeCall node2(2);
    NodeFileFixture& n = node2.call.bbs.nodes;
    n = default_node_file(5);
    node_set_status(n, 1, 'A', "JANE SMITH", "ORLANDO, FL", "");
    node_set_status(n, 3, 'C', "BOB JONES", "MIAMI, FL", "Chatting away");
    n.cut_to = 300;   // inside node 3's record
    node2.call.start();
    const std::string before = file_bytes(node2.node_file());
    ASSERT_EQ(before.size(), 300u);
    node2.call.caller_waits_for("Written by: ");
    EXPECT_EQ(file_bytes(node2.node_file()), before) << "the door's start writes no record";
    // The sysop's chat writes the door's record: the file is completed then.
    sysop_key(node2.call, static_cast<VTermKey>(VTERM_KEY_FUNCTION(10)));
    node2.call.caller_waits_for("Sysop CHAT active at");
    sysop_key(node2.call, VTERM_KEY_ESCAPE);
    node2.call.caller_waits_for("Sysop CHAT ended at");
    const std::string after = file_bytes(node2.node_file());
    const int full = 6 + 2 + 5 * 104;
    ASSERT_EQ(after.size(), static_cast<size_t>(full)) << "the file is whole again, for its five nodes";
    EXPECT_EQ(after.substr(0, 6), before.substr(0, 6)) << "the header is as it was";
    NodeFileFixture now = node2.nodes();
    EXPECT_EQ(record_of(now, 1), record_of(n, 1)) << "node 1's record is kept";
    EXPECT_TRUE(now.in_use[0]);
    EXPECT_EQ(record_of(now, 2), door_record('C', 0, "JOHN DOE", "TAMPA, FL"));
    // Node 3's record keeps what the file still held of it; the rest are zeros.
    const int kept = 300 - (8 + 2 * 104);
    EXPECT_EQ(record_of(now, 3), record_of(n, 3).substr(0, kept) + std::string(104 - kept, '\0'));
    EXPECT_EQ(after.substr(8 + 3 * 104), std::string(2 * 104, '\0'));
    node2.leave();
    EXPECT_EQ(record_of(node2.nodes(), 1), record_of(n, 1));
    EXPECT_EQ(count_of(node2.call.caller_log(), "node file"), 1) << node2.call.caller_log();
}

}  // namespace
