// The example door end to end for a remote caller on each line path: a 60-line bulletin
// stops every 23 lines with More: and the time left; Enter, ? (help with a topic, a
// subtopic and an unknown topic), F and F U, NS, N and a bulletin number at More:;
// stacked answers; page length 5 never pauses; run mode K shows no time notice.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "kit/state/records.h"
#include "tests/support/remote_call.h"

namespace {

const std::string MORE_45 = "(45 left) More: (Enter) or (Y)es, (N)o, (NS)non-stop?";

// A call of the example door: its files in the door directory (the shipped translation file
// unless the test brings its own), 45 minutes left, the door's clock at the speed of the
// wall's (no minute passes in the test).
void start_bulletins(RemoteCall& call, int page_length, const std::vector<std::string>& extra_args = {},
                     const std::string& translation = "") {
    for (const char* name : {"BULL1.TXT", "BULL2.TXT", "BULL3.TXT", "KESMORE", "KESXMORE"})
        write_door_file(call.dirs, name, file_bytes(std::string(QUINPICK_SOURCE_DIR) + "/examples/bulletins/" + name));
    if (!translation.empty()) write_door_file(call.dirs, "KESXMORE", translation);
    pcbsys_set_minutes(call.bbs.sys, 45, 0);
    for (UserRecord& user : call.bbs.users.records) set_field_byte(user, user_fields::page_length, page_length);
    call.prepare();
    ASSERT_TRUE(call.path.line == LineKind::socket ? caller_line_socket(call.caller) : caller_line_pty(call.caller));
    std::vector<std::string> args = call.door_args();
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    ASSERT_TRUE(start_door_for_caller(call.sysop, call.dirs, call.caller, args, {"KESCLOCK=2026-12-22 10:00:00*1"},
                                      "fd"));
    call.caller_waits_for("Bulletin to read");
}

class BulletinsDoor : public ::testing::TestWithParam<CallPath> {
protected:
    void SetUp() override { door_program = "bulletins"; }
    void TearDown() override { door_program = "quinpick"; }

    void start(RemoteCall& call, int page_length, const std::vector<std::string>& extra_args = {}) {
        start_bulletins(call, page_length, extra_args);
    }
    static bool on_screen(RemoteCall& call, const std::string& text) {
        return screen_dump(call.caller.screen).find(text) != std::string::npos;
    }
    // The caller answers and waits for what comes.
    static void answer(RemoteCall& call, const std::string& keys, const std::string& then) {
        call.type(keys);
        call.caller_waits_for(then);
    }
};

TEST_P(BulletinsDoor, MorePagesTheLongBulletinAndEveryAnswerWorks) {
    RemoteCall call(GetParam());
    start(call, 23);
    answer(call, "2\r", MORE_45);
    EXPECT_TRUE(on_screen(call, "Line 23 of the long bulletin"));
    EXPECT_FALSE(on_screen(call, "Line 24 of")) << screen_dump(call.caller.screen);
    answer(call, "\r", "Line 46 of the long bulletin");
    call.caller_waits_for(MORE_45);
    EXPECT_FALSE(on_screen(call, "Line 47 of"));

    // ? opens the help: a topic, its subtopic, an unknown one, and an empty answer ends it.
    answer(call, "?\r", "Topic: (Enter)=none?");
    EXPECT_TRUE(on_screen(call, "Help for the More: prompt"));
    answer(call, "paging\r", "[PAGING] Subtopic:");
    EXPECT_TRUE(on_screen(call, "Every page stops with More:"));
    answer(call, "nonstop\r", "[PAGING NONSTOP] Subtopic:");
    EXPECT_TRUE(on_screen(call, "Answer NS at More:"));
    answer(call, "keno\r", "Sorry, help topic not available.");
    call.caller_waits_for("Topic: (Enter)=none?");
    answer(call, "\r", MORE_45);

    // F flags names, F U unflags one.
    answer(call, "f\r", "Filename(s) to flag:");
    EXPECT_TRUE(on_screen(call, "No flags present."));
    answer(call, "A.ZIP;B.ZIP\r", MORE_45);
    answer(call, "f u\r", "Filename(s) to UNflag:");
    answer(call, "b.zip\r", "Flagged files: A.ZIP");
    call.caller_waits_for(MORE_45);

    // NS: the rest without prompts, then the list again.
    const size_t mores = call.caller.received.size();
    answer(call, "ns\r", "Line 60 of the long bulletin");
    call.caller_waits_for("Bulletin to read");
    EXPECT_EQ(call.caller.received.find("More:", mores), std::string::npos);

    // N stops, and the next prompt comes.
    answer(call, "2\r", MORE_45);
    const size_t stopped = call.caller.received.size();
    answer(call, "n\r", "Bulletin to read");
    EXPECT_EQ(call.caller.received.find("Line 24 of", stopped), std::string::npos);

    // A number at More: stops and shows that bulletin.
    answer(call, "2\r", MORE_45);
    answer(call, "3\r", "Files of the week");
    answer(call, "", "Press (Enter) to continue:");
    answer(call, "\r", "Bulletin to read");

    // Stacked answers: 1 then 3 at once, the pause only after the last.
    const size_t stacked = call.caller.received.size();
    answer(call, "1;3\r", "Press (Enter) to continue:");
    const std::string shown = call.caller.received.substr(stacked);
    const size_t first = shown.find("Read them all");
    ASSERT_NE(first, std::string::npos) << shown;
    EXPECT_NE(shown.find("Files of the week", first), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Bulletin to read"), std::string::npos) << "no prompt between them: " << shown;
    answer(call, "\r", "Bulletin to read");
    answer(call, "g\r", "Goodbye, JOHN.");
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, 20000), 0);
}

TEST_P(BulletinsDoor, TheShippedTranslationFileRedefinesAnswersAtMore) {
    RemoteCall call(GetParam());
    start(call, 23);
    // Q stands for N: the bulletin stops.
    answer(call, "2\r", MORE_45);
    const size_t stopped = call.caller.received.size();
    answer(call, "q\r", "Bulletin to read");
    EXPECT_EQ(call.caller.received.find("Line 24 of", stopped), std::string::npos);
    // FILES stands for 3: the bulletin stops and bulletin 3 comes.
    answer(call, "2\r", MORE_45);
    answer(call, "files\r", "TOOLS.ZIP    small tools");
    answer(call, "", "Press (Enter) to continue:");
    // Untranslated, either would have come back as an unknown bulletin.
    EXPECT_EQ(call.caller.received.find("No such bulletin", stopped), std::string::npos);
    answer(call, "\rg\r", "Goodbye");
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, 20000), 0);
}

// As the README walks through them: " NS" or ";NS" after the number shows the bulletin
// without More:, and an empty word between separators is no answer.
TEST_P(BulletinsDoor, NonStopAndStackedAnswersWorkAsTheWalkThroughSays) {
    RemoteCall call(GetParam());
    start(call, 23);
    for (const char* non_stop : {"2 ns\r", "2;ns\r"}) {
        SCOPED_TRACE(non_stop);
        const size_t from = call.caller.received.size();
        answer(call, non_stop, "Line 60 of the long bulletin");
        call.caller_waits_for("Bulletin to read");   // a non-stop run has no pause either
        EXPECT_EQ(call.caller.received.find("More:", from), std::string::npos);
        EXPECT_EQ(call.caller.received.find("Press (Enter)", from), std::string::npos);
    }
    const size_t stacked = call.caller.received.size();
    answer(call, "1;;3\r", "Files of the week");
    call.caller_waits_for("Press (Enter) to continue:");
    EXPECT_NE(call.caller.received.find("Read them all", stacked), std::string::npos);
    answer(call, "\r", "Bulletin to read");
    EXPECT_EQ(call.caller.received.find("Goodbye", stacked), std::string::npos);
    answer(call, "g\r", "Goodbye");
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, 20000), 0);
}

TEST_P(BulletinsDoor, APageLengthOfFiveNeverPauses) {
    RemoteCall call(GetParam());
    start(call, 5);
    answer(call, "2\r", "Line 60 of the long bulletin");
    call.caller_waits_for("Press (Enter) to continue:");
    EXPECT_EQ(call.caller.received.find("More:"), std::string::npos);
    answer(call, "\rg\r", "Goodbye");
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, 20000), 0);
}

TEST_P(BulletinsDoor, RunModeKShowsMoreWithoutTheTimeNotice) {
    RemoteCall call(GetParam());
    start(call, 23, {"K"});
    answer(call, "2\r", "More: (Enter) or (Y)es, (N)o, (NS)non-stop?");
    EXPECT_EQ(call.caller.received.find("left)"), std::string::npos);
    answer(call, "n\rg\r", "Goodbye");
    EXPECT_EQ(wait_door_exit(call.sysop, call.caller, 20000), 0);
}

// Two nodes of one BBS on one host, each with its own PCBoard directory: at More: each caller
// runs an EXEC- entry whose command writes a result through $R$ and takes a moment to end, so
// both commands run at once. Each caller is shown their own node's result only, and no
// result file is left anywhere afterwards (the node directories, the door directories, the
// root of the drive).
TEST(BulletinsNodes, EachNodesCallerSeesOnlyTheirOwnResult) {
    door_program = "bulletins";
    const std::string translation = "0 R EXEC-printf 'Result of node %s\\r\\n' $NODE$ > $R$; sleep 0.5\r\n";
    RemoteCall node1{CallPath{"I", LineKind::socket, "UartSocket"}};
    RemoteCall node2{CallPath{"I", LineKind::socket, "UartSocket"}};
    bbs_set_network(node1.bbs, 1);
    bbs_set_network(node2.bbs, 2);
    start_bulletins(node1, 23, {}, translation);
    start_bulletins(node2, 23, {}, translation);
    for (RemoteCall* call : {&node1, &node2}) {
        call->type("2\r");
        call->caller_waits_for(MORE_45);
    }
    caller_send(node1.caller, "r\r");
    caller_send(node2.caller, "r\r");
    node1.caller_waits_for("Result of node 1");
    node2.caller_waits_for("Result of node 2");
    EXPECT_EQ(node1.caller.received.find("Result of node 2"), std::string::npos);
    EXPECT_EQ(node2.caller.received.find("Result of node 1"), std::string::npos);
    for (RemoteCall* call : {&node1, &node2}) {
        call->caller_waits_for("Bulletin to read");
        call->type("g\r");
        EXPECT_EQ(wait_door_exit(call->sysop, call->caller, 20000), 0);
        for (const ScratchDir* d : {&call->dirs.bbs_dir, &call->dirs.door_dir})
            EXPECT_EQ(d->listing("").find("DOOR.RES"), std::string::npos) << d->listing("");
    }
    EXPECT_NE(access("/$DOOR.RES", F_OK), 0);
    door_program = "quinpick";
}

INSTANTIATE_TEST_SUITE_P(Lines, BulletinsDoor,
                         ::testing::Values(CallPath{"I", LineKind::socket, "UartSocket"},
                                           CallPath{"F", LineKind::socket, "FossilSocket"},
                                           CallPath{"I", LineKind::pty, "UartPty"}),
                         [](const ::testing::TestParamInfo<CallPath>& info) { return std::string(info.param.name); });

}  // namespace
