// The text-file device: line reading with its line ends and Ctrl-Z, buffer
// fills, writing through the buffer, appending over trailing Ctrl-Z, and the
// I/O results of opens and of misuse.
#include "kit/files/text_file.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kit/errors/fatal.h"
#include "kit/files/file_access.h"
#include "kit/platform/faults.h"
#include "kit/platform/host_calls.h"
#include "tests/support/door_test_env.h"

namespace {

using namespace door_test;

// Runs the text-file device on real files in a scratch directory. A test puts bytes there with
// dir.write, names the stream with assign_text, opens it with text_reset, text_rewrite or
// text_append, and then compares the lines read back or the raw bytes on disk. Errors of reads,
// writes and closes wait inside the stream until text_io_result takes them, so the result is
// usually asked for after text_close. The helpers read_all and append_line rebind the shared
// stream, which makes whatever it held before unavailable to the test.
class TextFiles : public DoorTest {
protected:
    TextFile file{};

    void SetUp() override {
        DoorTest::SetUp();
        faults_load("");
        use_step_clock(1000);
        diagnostics_init();
    }

    // A failed open gives the same empty vector as an empty file. Lines come back cut to 255
    // characters, the size of the buffer line.
    std::vector<std::string> read_all(const std::string& rel) {
        assign_text(&file, name(rel));
        std::vector<std::string> lines;
        if (text_reset(&file) != 0) return lines;
        ShortString<255> line;
        // The end is tested before each read, so an empty file gives no lines instead of one empty
        // line.
        while (!text_eof(&file)) {
            EXPECT_TRUE(text_read_line(&file, &line));
            lines.emplace_back(line.view());
        }
        text_close(&file);
        return lines;
    }

    // When the open fails, ASSERT_EQ leaves only this helper; the calling test goes on to its next
    // check.
    void append_line(const std::string& rel, const std::string& text) {
        assign_text(&file, name(rel));
        ASSERT_EQ(text_append(&file), 0);
        text_write_line(&file, text);
        text_close(&file);
        // Asked after the close so that an error from writing out the last buffered bytes counts
        // too.
        EXPECT_EQ(text_io_result(&file), 0);
    }
};

// ---- reading ----

TEST_F(TextFiles, LinesEndInCrLfLfOrCrAndCtrlZEndsTheData) {
    // The empty string expected before "last" comes from the second of two CR LF pairs in a row.
    // The literal is split after \x1a because the a and f of "after" are hex digits and would be
    // taken into the escape.
    dir.write("L.TXT", "one\r\ntwo\nthree\rfour\r\n\r\nlast\x1a" "after\r\n");
    EXPECT_EQ(read_all("L.TXT"), (std::vector<std::string>{"one", "two", "three", "four", "", "last"}));
    dir.write("N.TXT", "no line end");
    EXPECT_EQ(read_all("N.TXT"), std::vector<std::string>{"no line end"});
    dir.write("E.TXT", "");
    EXPECT_TRUE(read_all("E.TXT").empty());
}

TEST_F(TextFiles, LongLinesKeepTheirFirst255Characters) {
    // The 45 characters beyond 255 are dropped with their line end; they must not turn up as a
    // line of their own.
    dir.write("LONG.TXT", std::string(300, 'a') + "\r\nnext\r\n");
    const std::vector<std::string> lines = read_all("LONG.TXT");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(255, 'a'));
    EXPECT_EQ(lines[1], "next");
}

TEST_F(TextFiles, A300ByteFileTakesFillsOf128128And44ThenAnEmptyOne) {
    std::string content;
    // The letters repeat every 26 bytes, which does not divide 128, so a buffer delivered twice or
    // skipped would show up in the comparison.
    for (int i = 0; i < 300; ++i) content += static_cast<char>('A' + i % 26);
    dir.write("F.TXT", content);
    assign_text(&file, name("F.TXT"));
    ASSERT_EQ(text_reset(&file), 0);
    std::vector<int> fills;
    std::string got;
    char c;
    while (text_read_char(&file, &c)) {
        if (file.buffer_pos == 1) fills.push_back(file.buffer_end);   // the first byte of a fresh buffer
        got += c;
    }
    // 300 = 128 + 128 + 44. The next fill gets 0 bytes and ends the loop before its body can
    // record it.
    fills.push_back(file.buffer_end);   // the fill that found the end
    EXPECT_EQ(got, content);
    EXPECT_EQ(fills, (std::vector<int>{128, 128, 44, 0}));
    // At the end of the data the call returns false but still stores a Ctrl-Z in c.
    EXPECT_EQ(c, '\x1a');
    EXPECT_TRUE(text_eof(&file));
    text_close(&file);
    EXPECT_EQ(text_io_result(&file), 0);
}

TEST_F(TextFiles, MissingFileGivesResult2Silently) {
    assign_text(&file, name("NONE.TXT"));
    EXPECT_EQ(text_reset(&file), 2);
    EXPECT_EQ(file.mode, TEXT_CLOSED);
    EXPECT_TRUE(screen_lines().empty());
    EXPECT_EQ(current_file_name(), name("NONE.TXT"));
}

TEST_F(TextFiles, ReportedOpenFailureGives65535) {
    assign_text(&file, name("NODIR/X.TXT"));
    // Here the directory itself is missing. Unlike a missing file, which gives 2 and no message,
    // this puts one line on the screen.
    EXPECT_EQ(text_reset(&file), 65535);
    EXPECT_EQ(screen_lines().size(), 1u);
    assign_text(&file, name("NODIR/Y.TXT"));
    EXPECT_EQ(text_rewrite(&file), 65535);
    // The failed rewrite leaves the name assigned, so the append needs no new assign_text.
    EXPECT_EQ(text_append(&file), 65535);
}

TEST_F(TextFiles, AssignCutsTheNameAndMakesItCurrent) {
    // Seventy N's alone exceed the 64 characters kept, so the cut happens however short the
    // scratch path is.
    const std::string long_name = name(std::string(70, 'N'));
    assign_text(&file, long_name);
    EXPECT_EQ(std::string(file.name.view()), long_name.substr(0, 64));
    EXPECT_EQ(current_file_name(), file.name);
    EXPECT_EQ(file.handle, -1);
}

// ---- writing ----

TEST_F(TextFiles, RewriteWritesLinesThroughTheBuffer) {
    dir.write("W.TXT", "old content that goes away");
    assign_text(&file, name("W.TXT"));
    ASSERT_EQ(text_rewrite(&file), 0);
    const std::string long_line(300, 'x');
    text_write_line(&file, "first");
    text_write(&file, long_line);
    // text_write adds no line end, so this empty line supplies the CR LF that finishes the 300
    // characters.
    text_write_line(&file, "");
    text_close(&file);
    EXPECT_EQ(text_io_result(&file), 0);
    EXPECT_EQ(dir.read("W.TXT"), "first\r\n" + long_line + "\r\n");
}

TEST_F(TextFiles, AppendingOverFiveCtrlZ) {
    // A line of three characters and CR LF covers all five.
    dir.write("A.TXT", "hello\r\n\x1a\x1a\x1a\x1a\x1a");
    append_line("A.TXT", "abc");
    EXPECT_EQ(dir.read("A.TXT"), "hello\r\nabc\r\n");

    // A shorter one leaves the rest after it, and the next append starts at the first of them.
    dir.write("B.TXT", "hello\r\n\x1a\x1a\x1a\x1a\x1a");
    append_line("B.TXT", "a");
    EXPECT_EQ(dir.read("B.TXT"), "hello\r\na\r\n\x1a\x1a");
    // Reading stops at the first of the two Ctrl-Z left over, so they add no line.
    EXPECT_EQ(read_all("B.TXT"), (std::vector<std::string>{"hello", "a"}));
    // "b" with CR LF is three bytes: two cover the remaining Ctrl-Z and the third lengthens the
    // file.
    append_line("B.TXT", "b");
    EXPECT_EQ(dir.read("B.TXT"), "hello\r\na\r\nb\r\n");
}

TEST_F(TextFiles, AppendingCreatesAMissingFileAndAddsToAPlainOne) {
    append_line("NEW.LOG", "first");
    append_line("NEW.LOG", "second");
    EXPECT_EQ(dir.read("NEW.LOG"), "first\r\nsecond\r\n");
}

// The error file's entries are two lines, the second as long as a message can
// be; two processes adding 1000 entries each to one file at once leave every
// entry whole, its two lines together.
TEST_F(TextFiles, TwoProcessesAppendingEntriesKeepEachEntryWhole) {
    constexpr int ROUNDS = 1000;
    const std::string message(255, 'm');
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = fork();
        ASSERT_GE(writers[w], 0);
        // The child leaves through _exit, so it never runs the rest of the test or the parent's
        // exit handlers. Status 2 means an open failed, 3 that a write or close did.
        if (writers[w] == 0) {
            TextFile err{};
            for (int i = 0; i < ROUNDS; ++i) {
                assign_text(&err, name("$door.err"));
                if (text_append(&err) != 0) _exit(2);
                text_write_line(&err, "header of writer " + std::to_string(w) + " entry " + std::to_string(i));
                text_write(&err, " ");
                text_write_line(&err, message);
                text_close(&err);
                if (text_io_result(&err) != 0) _exit(3);
            }
            _exit(0);
        }
    }
    for (pid_t w : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(w, &status, 0), w);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::vector<std::string> lines = read_all("$door.err");
    // Two writers, 1000 entries each, two lines an entry: 4000 lines.
    ASSERT_EQ(lines.size(), 4u * ROUNDS);
    // The entry number expected next from each writer. The writers may interleave freely, but each
    // one's own entries must appear in order from 0.
    int next[2] = {0, 0};
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        const std::string& header = lines[i];
        ASSERT_EQ(header.rfind("header of writer ", 0), 0u) << "entry " << i / 2 << ": " << header;
        // "header of writer " is 17 characters long, so index 17 is the writer's digit. It is
        // checked before it indexes next.
        const int w = header[17] - '0';
        ASSERT_TRUE(w == 0 || w == 1) << header;
        EXPECT_EQ(header, "header of writer " + std::to_string(w) + " entry " + std::to_string(next[w]));
        ++next[w];
        // The line on disk is a space and 255 m's, 256 characters; reading keeps 255, so one m is
        // lost.
        EXPECT_EQ(lines[i + 1], " " + message.substr(0, 254)) << "entry " << i / 2;
    }
}

// A line longer than the buffer of an appending stream still arrives in full.
TEST_F(TextFiles, AppendingALineLongerThanTheBufferWritesItAll) {
    const std::string long_line(1200, 'z');
    dir.write("L.TXT", "first\r\n");
    assign_text(&file, name("L.TXT"));
    ASSERT_EQ(text_append(&file), 0);
    text_write_line(&file, "second");
    text_write_line(&file, long_line);
    text_write_line(&file, "third");
    text_close(&file);
    EXPECT_EQ(text_io_result(&file), 0);
    EXPECT_EQ(dir.read("L.TXT"), "first\r\nsecond\r\n" + long_line + "\r\nthird\r\n");
}

// The log's descriptor as a cluster client leaves it when its link was cut and its lock given
// to another host: the stream's first write, and every later call on that descriptor, answers
// EBADFD. A descriptor opened afterwards works.
int cut_fd = -1;
bool cut_done = false;

ssize_t write_meeting_a_cut(int fd, const void* buf, size_t count) {
    if (!cut_done) {
        cut_done = true;
        cut_fd = fd;
    }
    if (fd == cut_fd) {
        errno = EBADFD;
        return -1;
    }
    return ::write(fd, buf, count);
}

int lock_after_a_cut(int fd, int command, struct flock* lock) {
    if (fd == cut_fd) {
        errno = EBADFD;
        return -1;
    }
    return ::fcntl(fd, command, lock);
}

int close_after_a_cut(int fd) {
    if (fd == cut_fd) cut_fd = -1;
    return ::close(fd);
}

// An appended line whose write fails under the append lock is reported and written again,
// whole and once, on a fresh descriptor; only when every attempt fails is it a write error.
TEST_F(TextFiles, AnAppendFailingUnderItsLockIsWrittenAgainOnAFreshDescriptor) {
    dir.write("CALLER", "an earlier line\r\n\x1a\x1a");
    cut_fd = -1;
    cut_done = false;
    host_calls.write = write_meeting_a_cut;
    host_calls.fcntl_lock = lock_after_a_cut;
    host_calls.close = close_after_a_cut;
    assign_text(&file, name("CALLER"));
    ASSERT_EQ(text_append(&file), 0);
    text_write_line(&file, "the line written at the cut");
    text_write_line(&file, "the next line");
    text_close(&file);
    host_calls_restore();
    EXPECT_EQ(text_io_result(&file), 0);
    EXPECT_EQ(dir.read("CALLER"), "an earlier line\r\nthe line written at the cut\r\nthe next line\r\n");
    EXPECT_EQ(screen_count("] during [WRITE]"), 1) << testing::PrintToString(screen_lines());

    host_calls.write = [](int, const void*, size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    ASSERT_EQ(text_append(&file), 0);
    text_write_line(&file, "never written");
    text_close(&file);
    host_calls_restore();
    EXPECT_EQ(text_io_result(&file), IO_WRITE_ERROR);
    EXPECT_EQ(dir.read("CALLER"), "an earlier line\r\nthe line written at the cut\r\nthe next line\r\n");
}

// ---- results of misuse ----

TEST_F(TextFiles, WrongModeResultsArePendingUntilRead) {
    dir.write("M.TXT", "line\r\n");
    ShortString<255> line;
    char c;

    text_write(&file, "x");   // never opened
    EXPECT_EQ(text_io_result(&file), IO_NOT_OPEN);
    EXPECT_EQ(text_io_result(&file), 0);   // reading it cleared it

    assign_text(&file, name("M.TXT"));
    ASSERT_EQ(text_reset(&file), 0);
    text_write(&file, "x");
    EXPECT_EQ(text_io_result(&file), IO_NOT_FOR_OUTPUT);
    text_close(&file);

    // Closing kept the name, so the same file can be opened again without assign_text.
    ASSERT_EQ(text_append(&file), 0);
    EXPECT_FALSE(text_read_line(&file, &line));
    EXPECT_EQ(text_io_result(&file), IO_NOT_FOR_INPUT);
    EXPECT_FALSE(text_read_char(&file, &c));
    EXPECT_TRUE(text_eof(&file));
    EXPECT_EQ(text_io_result(&file), IO_NOT_FOR_INPUT);   // the first error is kept
    text_close(&file);
    // The second close finds the stream already closed, and that is what leaves IO_NOT_OPEN
    // pending.
    text_close(&file);
    EXPECT_EQ(text_io_result(&file), IO_NOT_OPEN);
}

TEST_F(TextFiles, FullDiskGoesUnnoticedByTheStream) {
    faults_load("disk-full:FULL.LOG:10");
    assign_text(&file, name("FULL.LOG"));
    ASSERT_EQ(text_rewrite(&file), 0);
    text_write_line(&file, "a line longer than ten bytes");
    text_close(&file);
    EXPECT_EQ(text_io_result(&file), 0);
    // The simulated disk takes 10 bytes, and "a line lon" is exactly 10. The stream still reports
    // 0, so only the file shows the loss.
    EXPECT_EQ(dir.read("FULL.LOG"), "a line lon");
}

TEST_F(TextFiles, CheckEndsTheProgramWithTheIoErrorAsARunTimeError) {
    text_write(&file, "x");
    // EXPECT_EXIT runs the call in a child process, so the exit it expects does not end the test
    // program.
    EXPECT_EXIT(text_check_io(&file), ::testing::ExitedWithCode(IO_NOT_OPEN), "Runtime error 103");
}

}  // namespace
