// The fuzz harness itself: the door's ends come back to it, its waits pass at
// once, every run meets a fresh door in an empty scratch directory, and what
// the rules forbid (an end, a write outside the scratch directory, a file left
// open) is a finding.
#include "fuzz/harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "kit/console/console_io.h"
#include "kit/errors/fatal.h"
#include "kit/files/file_access.h"
#include "kit/files/memory.h"
#include "kit/platform/runtime.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"

namespace {

FuzzOutcome seen;
std::string error_file;
void note_outcome(const FuzzOutcome& outcome) {
    seen = outcome;
    error_file = fuzz_read_file("$door.err");
}

int run(void (*body)(const uint8_t*, size_t), const FuzzRules& rules) { return fuzz_run(nullptr, 0, body, rules); }

const FuzzRules may_end = {true, nullptr, false, note_outcome};
const FuzzRules must_survive = {false, nullptr, false, note_outcome};

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(FuzzHarness, AFatalErrorRunsTheFatalSequenceAndComesBack) {
    run([](const uint8_t*, size_t) {
        fuzz_start_door("NONE");
        fatal_error("boom");
    }, may_end);
    EXPECT_TRUE(seen.ended);
    EXPECT_EQ(seen.exit_code, FATAL_EXIT_CODE);
    EXPECT_EQ(seen.runtime_error, 0);
    EXPECT_NE(error_file.find("Error: boom"), std::string::npos) << error_file;
}

TEST(FuzzHarness, ARunTimeErrorIsNotedBeforeTheFatalSequenceTakesIt) {
    run([](const uint8_t*, size_t) {
        fuzz_start_door("NONE");
        runtime_range_error();
    }, may_end);
    EXPECT_TRUE(seen.ended);
    EXPECT_EQ(seen.exit_code, FATAL_EXIT_CODE);
    EXPECT_EQ(seen.runtime_error, RUNTIME_RANGE_CHECK);
    EXPECT_NE(error_file.find("Range check"), std::string::npos) << error_file;
}

TEST(FuzzHarness, ABodyThatReturnsHasNotEnded) {
    run([](const uint8_t*, size_t) { fuzz_start_door("NONE"); }, must_survive);
    EXPECT_FALSE(seen.ended);
}

TEST(FuzzHarness, TheDoorsWaitsPassAtOnceOnItsOwnClock) {
    static uint32_t waited_ms;
    const auto start = std::chrono::steady_clock::now();
    run([](const uint8_t*, size_t) {
        fuzz_start_door("NONE");
        const uint32_t before = now_ms();
        fatal_delay();   // fifteen seconds for the sysop
        pause_ms(60000);
        waited_ms = now_ms() - before;
    }, must_survive);
    const auto host_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // At least the 75 s asked for; each pause may end a time slice late.
    EXPECT_GE(waited_ms, 75000u);
    EXPECT_LT(waited_ms, 80000u);
    EXPECT_LT(host_ms, 5000);   // nowhere near the 75 s the door waited
}

TEST(FuzzHarness, EveryRunMeetsAFreshDoorInAnEmptyDirectory) {
    run([](const uint8_t*, size_t) {
        fuzz_start_door("NONE");
        door.call_ended = true;
        savestr(&pcb_config.board_name, "left behind");
        fuzz_write_file("LEFTOVER", "x", 1);
    }, must_survive);
    static bool call_ended = true;
    static bool board_set = true;
    static bool leftover = true;
    run([](const uint8_t*, size_t) {
        call_ended = door.call_ended;
        board_set = pcb_config.board_name.block != nullptr;
        leftover = fuzz_read_file("LEFTOVER") != "<missing>";
    }, must_survive);
    EXPECT_FALSE(call_ended);
    EXPECT_FALSE(board_set);
    EXPECT_FALSE(leftover);
}

TEST(FuzzHarness, InputsWithTheSeedDirectoryNameTheScratchDirectory) {
    static std::string written;
    const std::string text = std::string(FUZZ_SEED_DIR) + "/USERS";
    fuzz_run(reinterpret_cast<const uint8_t*>(text.data()), text.size(), [](const uint8_t* data, size_t size) {
        fuzz_write_input_file("NAMES", data, size);
        written = fuzz_read_file("NAMES");
    }, must_survive);
    EXPECT_EQ(written, std::string(fuzz_dir()) + "/USERS");
}

// A module record the harness does not put back would carry one input's state into the
// next: every record a kit header declares must be in the harness's list (or handled apart).
TEST(FuzzHarness, EveryKitRecordIsPutBackBetweenRuns) {
    const std::string harness = fuzz_source_file("fuzz/harness.cpp");
    ASSERT_FALSE(harness.empty());
    std::set<std::string> listed;
    const std::regex entry(R"(\{&([a-z_0-9]+), sizeof)");
    for (std::sregex_iterator m(harness.begin(), harness.end(), entry), end; m != end; ++m) listed.insert((*m)[1]);
    // Handled apart in reset_door.
    for (const char* name : {"runtime_state", "dos_memory_state", "caller_log"}) listed.insert(name);

    const std::regex declared(R"(\nextern [A-Z][A-Za-z0-9]+ ([a-z_0-9]+);)");
    int records = 0;
    for (const auto& file : std::filesystem::recursive_directory_iterator(std::string(QUINPICK_SOURCE_DIR) + "/kit")) {
        if (file.path().extension() != ".h") continue;
        const std::string header = fuzz_source_file(file.path().lexically_relative(QUINPICK_SOURCE_DIR).c_str());
        for (std::sregex_iterator m(header.begin(), header.end(), declared), end; m != end; ++m) {
            ++records;
            EXPECT_TRUE(listed.count((*m)[1])) << (*m)[1] << " (" << file.path().filename().string()
                                               << ") is not put back between fuzz runs";
        }
    }
    EXPECT_GT(records, 30);
}

// The harness is set up in the test's own process, which removes the scratch directory
// at its end; the child that dies on a finding cannot.
class FuzzHarnessDeathTest : public ::testing::Test {
protected:
    void SetUp() override { fuzz_init(); }
};

TEST_F(FuzzHarnessDeathTest, AnEndTheRulesDoNotAllowIsAFinding) {
    EXPECT_DEATH(run([](const uint8_t*, size_t) {
        fuzz_start_door("NONE");
        fatal_error("boom");
    }, must_survive), "FUZZ FINDING: the door ended the process \\(exit code 99");
}

TEST_F(FuzzHarnessDeathTest, AnUnexpectedRunTimeErrorIsAFindingEvenWhereEndsAreAllowed) {
    EXPECT_DEATH(run([](const uint8_t*, size_t) {
        fuzz_start_door("NONE");
        runtime_error(RUNTIME_HEAP_OVERFLOW, 0);
    }, may_end), "FUZZ FINDING: run-time error 203");
}

TEST_F(FuzzHarnessDeathTest, AWriteOutsideTheScratchDirectoryIsRefusedAndAFinding) {
    static std::string outside;
    outside = "/tmp/fuzz-harness-outside-" + std::to_string(getpid());
    EXPECT_DEATH(run([](const uint8_t*, size_t) {
        fuzz_start_door("NONE");
        int16_t handle = file_create(outside);
        if (handle >= 0) file_close(handle);
    }, must_survive), "FUZZ FINDING: the door tried 1 write\\(s\\) outside its scratch directory");
    EXPECT_FALSE(exists(outside));
}

TEST_F(FuzzHarnessDeathTest, AFileLeftOpenIsAFinding) {
    EXPECT_DEATH(run([](const uint8_t*, size_t) {
        fuzz_start_door("NONE");
        fuzz_write_file("OPEN", "x", 1);
        (void)file_open("OPEN", FILE_READ);
    }, must_survive), "FUZZ FINDING: 1 file\\(s\\) left open");
}

}  // namespace
