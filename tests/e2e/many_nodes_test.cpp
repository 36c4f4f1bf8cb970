// Many nodes of one BBS on one machine, each a real door process with its own caller on a
// socket: one node directory per node, all sharing one node status file (in which the BBS
// has marked every node as running a door), one USERS file and one caller-log directory. The callers wait at the
// menu, the sysops of some nodes chat with their callers (those doors have the sysop's console
// on a terminal; the others run headless, as under a BBS daemon), some callers are asked for a
// chat by another node, every caller plays a game, and some hang up at a random moment. Afterwards every node record and in-use bit, every USERS record and
// every caller-log line is checked against what its own node wrote, and no door may have
// crashed or hung.
//
// The suite runs 20 nodes on a door clock ten times as fast. bench/many_nodes.sh runs the same
// test with more nodes on a clock of real speed and an idle period, and reads the figures it
// prints: wall time, peak resident memory per door, CPU of the idle doors together.
//   QUINPICK_NODES        nodes (20)
//   QUINPICK_NODE_SPEED   door clock speed factor (10)
//   QUINPICK_NODE_IDLE    seconds all doors sit idle at the menu while their CPU is measured (0)
//   QUINPICK_NODE_SEED    seed of the random choices (the time)
//   QUINPICK_NODE_SHARED  an empty directory for the shared files (a new temporary one)
//   QUINPICK_NODE_SHARED_EVEN  the same directory as the even nodes reach it, such as a second
//                         mount of one cluster volume (the same path as the odd nodes); the
//                         files are then also checked to read the same through both
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "kit/state/records.h"
#include "kit/sysop/node_file.h"
#include "tests/support/door_process.h"
#include "tests/support/pty_program.h"
#include "tools/pcb_fixture.h"

namespace {

constexpr const char* TODAY_YYMMDD = "261222";
constexpr const char* LOGON_TIME = "10:00";
constexpr const char* CURSOR_QUERY = "\x1b[6n";
constexpr const char* CURSOR_REPORT = "\x1b[1;1R";
constexpr const char* MENU = "Written by: ";
constexpr const char* PLAY_PROMPT = "NUMBER OF PLAYS";
constexpr const char* CARDS = "FOR A HARD COPY";
constexpr const char* KESREQ_TEXT = "Answer it at the BBS's chat prompt.";
constexpr const char* CHAT_STARTED = "Sysop CHAT active at";
constexpr const char* CHAT_ENDED = "Sysop CHAT ended at";
constexpr int FIRST_CALLER_RECORD = 4;   // USERS records 1 to 3 are the fixture's own callers
constexpr int CHAT_EVERY = 7;            // node 3, 10, 17, ... have a sysop who chats

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

bool directory_is_empty(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return false;
    bool empty = true;
    while (dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
    closedir(dir);
    return empty;
}

int64_t wall_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string caller_name(int node) { return "CALLER " + std::to_string(node); }
std::string caller_city(int node) { return "CITY " + std::to_string(node); }

// One step of what a caller does.
struct Step {
    enum Kind { send, expect, pause, hang_up, end, sysop_key } kind;
    std::string text;   // what is sent, or looked for in what arrives after the last match
    int ms;             // pause: how long; sysop_key: the VTermKey the sysop presses
};

struct Caller {
    int node = 0;
    std::string bbs;           // the node's BBS directory
    pid_t pid = -1;
    int fd = -1;               // our end of the line; -1 once closed
    bool door_hung_up = false; // the door closed its end
    std::string received;      // everything the door sent
    size_t mark = 0;           // where the next expected text is looked for
    size_t queries_answered = 0;
    std::vector<Step> script;  // what is left to do
    int64_t pause_until = 0;
    bool hangs_up = false;     // this caller hangs up during the game
    int asked_by = 0;          // node that asks this one for a chat, 0 none
    bool exited = false;
    int status = 0;
    long max_rss_kb = 0;                   // the door's peak resident memory seen in /proc (VmHWM)
    std::unique_ptr<PtyProgram> console;   // the sysop's terminal of a node whose sysop chats; else headless
};

// The peak resident memory of a process since its exec, in KB (0 once it is gone). The
// rusage of a reaped child cannot tell it: a forked child counts the test's own pages
// until its exec.
long peak_resident_kb(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

constexpr int MEMORY_SAMPLE_MS = 200;   // how often the doors' peaks are read while they run
int64_t last_memory_sample = 0;

// Reads what the doors sent, answers their cursor queries and moves every script on, for at
// most timeout_ms.
void pump(std::vector<Caller>& callers, int timeout_ms) {
    std::vector<pollfd> fds;
    std::vector<Caller*> owners;
    for (Caller& c : callers) {
        if (c.fd < 0 || c.door_hung_up) continue;
        fds.push_back(pollfd{c.fd, POLLIN, 0});
        owners.push_back(&c);
    }
    const size_t lines = fds.size();
    // The sysops' terminals are read too, or their doors would stop on a full terminal.
    for (Caller& c : callers) {
        if (!c.console || c.console->master < 0 || c.console->output_ended) continue;
        fds.push_back(pollfd{c.console->master, POLLIN, 0});
        owners.push_back(&c);
    }
    if (!fds.empty()) poll(fds.data(), fds.size(), timeout_ms);
    else usleep(static_cast<useconds_t>(timeout_ms) * 1000);
    char buf[65536];
    for (size_t i = lines; i < fds.size(); ++i)
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) pty_pump(*owners[i]->console, 0);
    for (size_t i = 0; i < lines; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Caller& c = *owners[i];
        ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c.received.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            c.door_hung_up = true;
        }
        for (size_t at; (at = c.received.find(CURSOR_QUERY, c.queries_answered)) != std::string::npos;) {
            c.queries_answered = at + std::strlen(CURSOR_QUERY);
            send(c.fd, CURSOR_REPORT, std::strlen(CURSOR_REPORT), MSG_NOSIGNAL);
        }
    }
    const int64_t now = wall_ms();
    if (now - last_memory_sample >= MEMORY_SAMPLE_MS) {
        last_memory_sample = now;
        for (Caller& c : callers)
            if (!c.exited) c.max_rss_kb = std::max(c.max_rss_kb, peak_resident_kb(c.pid));
    }
    for (Caller& c : callers) {
        while (!c.script.empty()) {
            Step& s = c.script.front();
            if (s.kind == Step::send) {
                if (c.fd >= 0) send(c.fd, s.text.data(), s.text.size(), MSG_NOSIGNAL);
            } else if (s.kind == Step::expect) {
                size_t at = c.received.find(s.text, c.mark);
                if (at == std::string::npos) break;
                c.mark = at + s.text.size();
            } else if (s.kind == Step::pause) {
                if (c.pause_until == 0) c.pause_until = now + s.ms;
                if (now < c.pause_until) break;
                c.pause_until = 0;
            } else if (s.kind == Step::hang_up) {
                if (c.fd >= 0) close(c.fd);
                c.fd = -1;
            } else if (s.kind == Step::end) {
                if (!c.door_hung_up && c.fd >= 0) break;
            } else if (s.kind == Step::sysop_key) {
                screen_type_key(c.console->screen, static_cast<VTermKey>(s.ms), VTERM_MOD_NONE);
            }
            c.script.erase(c.script.begin());
        }
    }
}

// Pumps until every script is done; false when deadline_ms passed first.
bool run_scripts(std::vector<Caller>& callers, int deadline_ms) {
    const int64_t end = wall_ms() + deadline_ms;
    for (;;) {
        bool all_done = true;
        for (const Caller& c : callers) all_done = all_done && c.script.empty();
        if (all_done) return true;
        if (wall_ms() > end) return false;
        pump(callers, 20);
    }
}

std::string unfinished(const std::vector<Caller>& callers) {
    std::string out;
    for (const Caller& c : callers) {
        if (c.script.empty()) continue;
        const Step& s = c.script.front();
        out += "node " + std::to_string(c.node) + " waits at step " + std::to_string(s.kind) + " '" + s.text + "'; last bytes: ";
        std::string tail = c.received.substr(c.received.size() > 120 ? c.received.size() - 120 : 0);
        for (char ch : tail) out += (ch >= 32 && ch < 127) ? ch : '.';
        out += "\n";
    }
    return out;
}

// CPU seconds a process has used so far: the scheduler's count in nanoseconds where the kernel
// keeps one (an idle door uses far less than the 10 ms ticks of /proc/PID/stat), else the ticks.
double cpu_seconds(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    if (FILE* f = std::fopen((proc + "/schedstat").c_str(), "r")) {
        unsigned long long ns = 0;
        const int got = std::fscanf(f, "%llu", &ns);
        std::fclose(f);
        if (got == 1) return static_cast<double>(ns) / 1e9;
    }
    FILE* f = std::fopen((proc + "/stat").c_str(), "r");
    if (f == nullptr) return 0;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* p = std::strrchr(buf, ')');
    if (p == nullptr) return 0;
    unsigned long utime = 0, stime = 0;
    // Fields after the command: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime.
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The caller-log lines of a file, each checked to be 62 characters and CR LF.
std::vector<std::string> log_lines(const std::string& log, int node) {
    std::vector<std::string> lines;
    EXPECT_EQ(log.size() % 64, 0u) << "node " << node << " caller log:\n" << log;
    for (size_t at = 0; at + 64 <= log.size(); at += 64) {
        const std::string line = log.substr(at, 62);
        EXPECT_EQ(log.substr(at + 62, 2), "\r\n") << "node " << node << " line " << lines.size() + 1;
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "node " << node << " line " << lines.size() + 1;
        lines.push_back(line);
    }
    return lines;
}

std::string door_record(char status, const std::string& name, const std::string& city) {
    std::string r(NodeRecord::SIZE, '\0');
    r[0] = status;
    r.replace(4, name.size(), name);
    r.replace(30, city.size(), city);
    return r;
}

std::string record_of(const NodeFileFixture& n, int node) {
    if (node > static_cast<int>(n.records.size())) return "<none>";
    return std::string(reinterpret_cast<const char*>(n.records[node - 1].bytes), NodeRecord::SIZE);
}

TEST(ManyNodes, EveryNodeKeepsItsOwnRecordsWhileAllRunAtOnce) {
    const int nodes = env_int("QUINPICK_NODES", 20);
    const int speed = env_int("QUINPICK_NODE_SPEED", 10);
    const int idle_seconds = env_int("QUINPICK_NODE_IDLE", 0);
    const unsigned seed = static_cast<unsigned>(env_int("QUINPICK_NODE_SEED", static_cast<int>(time(nullptr))));
    SCOPED_TRACE(testing::Message() << nodes << " nodes, clock speed " << speed << ", seed " << seed);
    std::mt19937 rng(seed);
    // Door seconds pass `speed` times as fast: a wait of d door seconds takes d * 1000 / speed ms.
    auto door_ms = [speed](int door_seconds) { return door_seconds * 1000 / speed; };
    const int grace_ms = 20000 + nodes * 40;   // starting and ending hundreds of processes takes a while

    // ---- the BBS: shared files, one directory per node, one door directory ----
    const char* given_shared = std::getenv("QUINPICK_NODE_SHARED");
    const bool shared_given = given_shared != nullptr && *given_shared != '\0';
    const std::string shared = shared_given ? given_shared : make_bbs_temp_dir();
    const char* given_even = std::getenv("QUINPICK_NODE_SHARED_EVEN");
    const std::string shared_even = given_even != nullptr && *given_even != '\0' ? given_even : shared;
    // Where node n reaches the shared files.
    auto shared_of = [&](int node) { return node % 2 == 0 ? shared_even : shared; };
    const std::string door_dir = make_bbs_temp_dir();
    ASSERT_FALSE(shared.empty());
    ASSERT_FALSE(door_dir.empty());
    if (shared_given) {
        ASSERT_TRUE(directory_is_empty(shared)) << shared << " must be an empty directory";
    }
    if (shared_even != shared) {
        ASSERT_TRUE(directory_is_empty(shared_even)) << shared_even << " must show the same empty directory";
    }
    const std::string node_file = shared + "/USERNET.XXX";
    UsersFixture users = default_users(FIRST_CALLER_RECORD - 1 + nodes);
    for (int node = 1; node <= nodes; ++node) {
        UserRecord& u = users_record(users, FIRST_CALLER_RECORD - 1 + node);
        user_set_name(u, caller_name(node));
        user_set_city(u, caller_city(node));
        // A drop changes the last date and time on to these, so only the minutes of today move.
        ASSERT_TRUE(user_set_date(u, user_fields::last_date_on, TODAY_YYMMDD));
        set_field_text(u, user_fields::last_time_on, LOGON_TIME);
        set_field_word(u, user_fields::minutes_today, static_cast<uint16_t>(node));
    }
    ASSERT_TRUE(write_users_file(shared + "/USERS", users));
    const std::string users_before = file_bytes(shared + "/USERS");
    // The BBS marks each node as running a door before it starts one; the door keeps that.
    NodeFileFixture bbs_nodes = default_node_file(node_count_for(static_cast<uint16_t>(nodes)));
    for (int node = 1; node <= nodes; ++node) node_set_status(bbs_nodes, node, 'D', caller_name(node), caller_city(node), "");
    ASSERT_TRUE(write_node_file(node_file, bbs_nodes));

    std::vector<Caller> callers(static_cast<size_t>(nodes));
    for (int node = 1; node <= nodes; ++node) {
        Caller& c = callers[static_cast<size_t>(node - 1)];
        c.node = node;
        c.bbs = make_bbs_temp_dir();
        ASSERT_FALSE(c.bbs.empty());
        BbsFixture bbs = default_bbs(c.bbs);
        bbs_set_remote(bbs, 1, "28800");
        bbs_set_network(bbs, node);
        bbs_set_caller(bbs, FIRST_CALLER_RECORD - 1 + node, caller_name(node));
        ASSERT_TRUE(write_bbs_dir(c.bbs, bbs));
        std::remove((c.bbs + "/USERS").c_str());
        set_dat_line(bbs.dat, dat_line::users_file, shared_of(node) + "/USERS");
        set_dat_line(bbs.dat, dat_line::caller_log, shared_of(node) + "/CALLER");
        set_dat_line(bbs.dat, dat_line::node_status_file, shared_of(node) + "/USERNET.DAT");
        ASSERT_TRUE(write_pcboard_dat(c.bbs, bbs.dat));
        ASSERT_EQ(door_node_file_path(bbs.dat), shared_of(node) + "/USERNET.XXX");
        ASSERT_TRUE(write_file_bytes(shared + "/CALLER" + std::to_string(node), ""));
    }
    for (const char* name : {"QUINPICK.CNF", "QUINPICK.SCR"}) {
        std::string bytes = file_bytes(std::string(QUINPICK_SOURCE_DIR) + "/door/" + name);
        ASSERT_FALSE(bytes.empty()) << name;
        ASSERT_TRUE(write_file_bytes(door_dir + "/" + name, bytes));
    }
    ASSERT_TRUE(write_file_bytes(door_dir + "/DOOR.CNF", "I\r\n"));
    ASSERT_TRUE(write_file_bytes(door_dir + "/KESREQ", std::string(KESREQ_TEXT) + "\r\n"));

    // ---- every door at once, each with its caller on a socket ----
    const int64_t started = wall_ms();
    const std::string clock = "KESCLOCK=2026-12-22 10:00:00*" + std::to_string(speed);
    const std::string binary = std::string(QUINPICK_BINARY_DIR) + "/quinpick";
    for (Caller& c : callers) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        const bool sysop_chats = c.node % CHAT_EVERY == 3 % CHAT_EVERY;
        if (sysop_chats) c.console = std::make_unique<PtyProgram>();
        pid_t pid = sysop_chats ? pty_fork(*c.console) : fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (!sysop_chats) {
                setsid();   // no controlling terminal: the sysop's console runs headless, as under a BBS daemon
                int null = open("/dev/null", O_RDWR);
                int err = open((c.bbs + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(null, 0);
                dup2(null, 1);
                dup2(err >= 0 ? err : null, 2);
                putenv(const_cast<char*>("KESCONSOLE=headless"));
            }
            dup2(sv[1], 3);   // dup2 clears close-on-exec on the copy
            if (chdir(door_dir.c_str()) != 0) _exit(126);
            putenv(const_cast<char*>(clock.c_str()));
            putenv(const_cast<char*>("KESCOM1=fd:3"));
            execl(binary.c_str(), binary.c_str(), "DOOR.CNF", c.bbs.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(sv[1]);
        c.pid = pid;
        c.fd = sv[0];
        c.script = {{Step::expect, MENU, 0}};
    }
    ASSERT_TRUE(run_scripts(callers, door_ms(30) + grace_ms)) << unfinished(callers);
    const int64_t all_at_menu = wall_ms();

    // Both ways to the shared files show the same bytes.
    auto same_through_both = [&](const std::string& what) {
        if (shared_even == shared) return;
        for (const char* name : {"USERNET.XXX", "USERS"})
            EXPECT_TRUE(file_bytes(shared + "/" + name) == file_bytes(shared_even + "/" + name)) << name << " " << what;
        for (int node = 1; node <= nodes; ++node) {
            const std::string name = "CALLER" + std::to_string(node);
            EXPECT_TRUE(file_bytes(shared + "/" + name) == file_bytes(shared_even + "/" + name)) << name << " " << what;
        }
    };

    // ---- at the menu: every node's record as the BBS wrote it ----
    same_through_both("at the menu");
    NodeFileFixture n;
    ASSERT_TRUE(read_node_file(node_file, &n));
    EXPECT_EQ(n.signature, NODE_FILE_SIGNATURE);
    EXPECT_EQ(n.header_count, node_count_for(static_cast<uint16_t>(nodes)));
    EXPECT_EQ(n.cut_to, node_file_full_size({NODE_FILE_SIGNATURE, node_count_for(static_cast<uint16_t>(nodes)), 104}));
    for (int node = 1; node <= n.header_count; ++node) {
        const bool ours = node <= nodes;
        EXPECT_EQ(record_of(n, node), ours ? door_record('D', caller_name(node), caller_city(node)) : std::string(104, '\0'))
            << "node " << node;
        EXPECT_EQ(n.in_use[static_cast<size_t>(node - 1)], ours) << "node " << node;
    }

    // ---- idle at the menu: what the doors cost together ----
    double idle_cpu_percent = -1;
    if (idle_seconds > 0) {
        std::vector<double> before;
        for (const Caller& c : callers) before.push_back(cpu_seconds(c.pid));
        const int64_t from = wall_ms();
        while (wall_ms() - from < idle_seconds * 1000) pump(callers, 100);
        const double wall = static_cast<double>(wall_ms() - from) / 1000.0;
        double used = 0;
        for (size_t i = 0; i < callers.size(); ++i) used += cpu_seconds(callers[i].pid) - before[i];
        idle_cpu_percent = 100.0 * used / wall;
        // The menu ends the call after four of its half-minute waits without a caller's key:
        // every caller presses one (a key the menu ignores) before the next part.
        for (Caller& c : callers) c.script = {{Step::send, "x", 0}};
        ASSERT_TRUE(run_scripts(callers, grace_ms)) << unfinished(callers);
    }

    // ---- the sysops of some nodes chat: their records say so while the others stay ----
    auto expected_record = [&](const Caller& c, bool chatted) {
        return door_record(chatted && c.console ? 'C' : 'D', caller_name(c.node), caller_city(c.node));
    };
    for (Caller& c : callers)
        if (c.console) c.script = {{Step::sysop_key, "", VTERM_KEY_FUNCTION(10)}, {Step::expect, CHAT_STARTED, 0}};
    ASSERT_TRUE(run_scripts(callers, door_ms(30) + grace_ms)) << unfinished(callers);
    ASSERT_TRUE(read_node_file(node_file, &n));
    for (const Caller& c : callers) EXPECT_EQ(record_of(n, c.node), expected_record(c, true)) << "node " << c.node;
    for (Caller& c : callers)
        if (c.console) c.script = {{Step::sysop_key, "", VTERM_KEY_ESCAPE}, {Step::expect, CHAT_ENDED, 0}, {Step::send, "x", 0}};
    ASSERT_TRUE(run_scripts(callers, door_ms(30) + grace_ms)) << unfinished(callers);

    // ---- chat requests: every fourth node is asked by its neighbour ----
    for (Caller& c : callers) {
        if (c.node % 4 != 1 || nodes < 2) continue;
        c.asked_by = c.node % nodes + 1;
        ASSERT_TRUE(node_request_chat(node_file, static_cast<uint16_t>(c.node), static_cast<uint16_t>(c.asked_by)));
        // The door's timed menu waits do not look at the node file; the key wait for an
        // extended key's scan code (a caller's byte 0) does, at second 10 of its minute.
        const std::string line = "(" + caller_name(c.asked_by) + ") on node (" + std::to_string(c.asked_by) +
                                 ") wants to CHAT with you!";
        c.script = {{Step::send, std::string(1, '\0'), 0}, {Step::expect, line, 0}, {Step::expect, KESREQ_TEXT, 0},
                    {Step::send, "x", 0}};
    }
    ASSERT_TRUE(run_scripts(callers, door_ms(40) + grace_ms)) << unfinished(callers);
    ASSERT_TRUE(read_node_file(node_file, &n));
    for (const Caller& c : callers)
        EXPECT_EQ(record_of(n, c.node), expected_record(c, true))
            << "node " << c.node << (c.asked_by ? ": the request is taken" : "");

    // ---- a game each; a third of the callers hang up at a random moment ----
    std::uniform_int_distribution<int> moment(0, door_ms(8));
    for (Caller& c : callers) {
        c.hangs_up = rng() % 3 == 0;
        if (c.hangs_up) {
            c.script = {{Step::send, "1\r", 0}, {Step::pause, "", moment(rng)}, {Step::hang_up, "", 0}};
        } else {
            c.script = {{Step::send, "1\r", 0},   {Step::expect, PLAY_PROMPT, 0}, {Step::send, "\r", 0},
                        {Step::expect, CARDS, 0}, {Step::send, "\r", 0},        {Step::expect, MENU, 0},
                        {Step::send, "6\r", 0},   {Step::end, "", 0}};
        }
    }
    ASSERT_TRUE(run_scripts(callers, door_ms(60) + grace_ms)) << unfinished(callers);

    // ---- every door ends by itself, none crashed ----
    const int64_t wait_end = wall_ms() + door_ms(30) + grace_ms;
    for (;;) {
        bool all = true;
        for (Caller& c : callers) {
            if (c.exited) continue;
            // The last reading while the door is still there (a zombie has no memory to show).
            c.max_rss_kb = std::max(c.max_rss_kb, peak_resident_kb(c.pid));
            int status = 0;
            pid_t got = waitpid(c.pid, &status, WNOHANG);
            if (got == c.pid) {
                c.exited = true;
                c.status = status;
                if (c.console) c.console->exited = true;   // reaped here: its record must not kill the pid again
            } else {
                all = false;
            }
        }
        if (all || wall_ms() > wait_end) break;
        pump(callers, 20);
    }
    const int64_t finished = wall_ms();
    for (Caller& c : callers) {
        if (!c.exited) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, nullptr, 0);
            if (c.console) c.console->exited = true;
            ADD_FAILURE() << "node " << c.node << " hung";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0)
            << "node " << c.node << " ended with status " << c.status << "; stderr: " << file_bytes(c.bbs + "/stderr.txt");
        if (c.fd >= 0) close(c.fd);
    }

    // ---- the node file: every record as its own node left it, for the BBS to take back ----
    same_through_both("after the doors ended");
    ASSERT_TRUE(read_node_file(node_file, &n));
    EXPECT_EQ(n.header_count, node_count_for(static_cast<uint16_t>(nodes)));
    for (int node = 1; node <= n.header_count; ++node) {
        const bool ours = node <= nodes;
        EXPECT_EQ(record_of(n, node), ours ? expected_record(callers[static_cast<size_t>(node - 1)], true)
                                           : std::string(104, '\0'))
            << "node " << node;
        EXPECT_EQ(n.in_use[static_cast<size_t>(node - 1)], ours) << "node " << node;
    }

    // ---- USERS: each record as its own node wrote it ----
    const std::string users_after = file_bytes(shared + "/USERS");
    ASSERT_EQ(users_after.size(), users_before.size());
    EXPECT_EQ(users_after.substr(0, (FIRST_CALLER_RECORD - 1) * 400), users_before.substr(0, (FIRST_CALLER_RECORD - 1) * 400))
        << "the records no node's caller has";
    const int most_minutes = static_cast<int>((finished - started) * speed / 60000) + 2;
    const size_t minutes_at = user_fields::minutes_today.offset;
    for (const Caller& c : callers) {
        const size_t at = static_cast<size_t>(FIRST_CALLER_RECORD - 2 + c.node) * 400;
        std::string got = users_after.substr(at, 400);
        const std::string was = users_before.substr(at, 400);
        const int minutes = static_cast<uint8_t>(got[minutes_at]) | static_cast<uint8_t>(got[minutes_at + 1]) << 8;
        if (c.hangs_up) {
            // A dropped caller's minutes of today grow by the minutes of this call.
            EXPECT_GE(minutes, c.node + 1) << "node " << c.node;
            EXPECT_LE(minutes, c.node + most_minutes) << "node " << c.node;
            got.replace(minutes_at, 2, was.substr(minutes_at, 2));
        }
        EXPECT_EQ(got, was) << "node " << c.node << "'s USERS record";
    }

    // ---- caller logs: whole lines, each written by its own node ----
    for (const Caller& c : callers) {
        const std::vector<std::string> lines = log_lines(file_bytes(shared + "/CALLER" + std::to_string(c.node)), c.node);
        for (const std::string& line : lines) {
            const size_t named = line.find("CALLER ");
            if (named != std::string::npos) {
                EXPECT_EQ(line.find(caller_name(c.node) + " "), named) << "node " << c.node << ": " << line;
            }
        }
        int chat_lines = 0;
        for (const std::string& line : lines)
            chat_lines += line.rfind(std::string("      ") + CHAT_STARTED, 0) == 0 || line.rfind(std::string("      ") + CHAT_ENDED, 0) == 0;
        EXPECT_EQ(chat_lines, c.console ? 2 : 0) << "node " << c.node << " caller log:\n" << testing::PrintToString(lines);
        if (!c.hangs_up) {
            EXPECT_EQ(lines.size(), static_cast<size_t>(chat_lines)) << "node " << c.node << " left normally; the BBS logs it off";
            continue;
        }
        const std::regex off("12-22-26 \\(\\d\\d:\\d\\d\\) \\(" + std::to_string(c.node) + "\\) " + caller_name(c.node) +
                             " Off Abnormally *");
        int offs = 0;
        for (const std::string& line : lines) offs += std::regex_match(line, off) ? 1 : 0;
        EXPECT_EQ(offs, 1) << "node " << c.node << " caller log:\n" << testing::PrintToString(lines);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), std::string(62, '*')) << "node " << c.node;
    }

    // ---- PCBOARD.SYS: a dropped caller is gone from the node, the others are still on ----
    for (const Caller& c : callers) {
        const std::string sys = file_bytes(c.bbs + "/PCBOARD.SYS");
        ASSERT_EQ(sys.size(), 144u) << "node " << c.node;
        if (c.hangs_up) {
            EXPECT_EQ(sys.substr(9, 119), std::string(119, ' ')) << "node " << c.node;
        } else {
            EXPECT_EQ(sys.substr(pcbsys_fields::full_name.offset, caller_name(c.node).size()), caller_name(c.node));
        }
    }

    // ---- the figures ----
    // Resident memory apart for the headless doors and those drawing the sysop's console.
    long rss_max[2] = {0, 0};
    long rss_sum[2] = {0, 0};
    int doors[2] = {0, 0};
    for (const Caller& c : callers) {
        const int kind = c.console ? 1 : 0;
        rss_max[kind] = std::max(rss_max[kind], c.max_rss_kb);
        rss_sum[kind] += c.max_rss_kb;
        ++doors[kind];
    }
    std::printf("many nodes: %d doors, clock speed %d, seed %u\n", nodes, speed, seed);
    std::printf("many nodes: wall time %.2f s (all at the menu after %.2f s)\n", (finished - started) / 1000.0,
                (all_at_menu - started) / 1000.0);
    for (int kind = 0; kind < 2; ++kind) {
        if (doors[kind] == 0) continue;
        std::printf("many nodes: peak resident memory per door %s: %.2f MB at most, %.2f MB on average (%d doors)\n",
                    kind ? "with the sysop's console on a terminal" : "headless", rss_max[kind] / 1024.0,
                    rss_sum[kind] / 1024.0 / doors[kind], doors[kind]);
    }
    if (idle_cpu_percent >= 0)
        std::printf("many nodes: CPU of the %d idle doors together over %d s: %.3f %% of one core\n", nodes, idle_seconds,
                    idle_cpu_percent);
    std::fflush(stdout);

    if (!HasFailure()) {
        for (const Caller& c : callers) remove_bbs_dir(c.bbs);
        if (!shared_given) remove_bbs_dir(shared);
        remove_bbs_dir(door_dir);
    }
}

}  // namespace
