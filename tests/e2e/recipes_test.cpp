// The ready recipes for starting the door without a BBS, each run as a sysop would set it
// up: door-login as telnetd's login program, call after call on one node (the caller put
// back each time); the systemd units and the inetd.conf line as installed, their syntax
// checked and the command they run started by socat standing in for the socket activation,
// a real telnet client calling.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "kit/state/records.h"
#include "tests/support/loopback.h"
#include "tests/support/remote_call.h"

namespace {

constexpr int WAIT_MS = 10000;
const std::string RECIPES = std::string(QUINPICK_SOURCE_DIR) + "/examples/recipes";

bool have(const char* program) { return system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0; }

// A real telnet client calling 127.0.0.1:port, retrying while socat starts listening.
bool telnet_call(PtyProgram& client, const std::string& port) {
    const std::string command = "for i in $(seq 50); do telnet 127.0.0.1 " + port + " && exit 0; sleep 0.1; done";
    return pty_start(client, {"/bin/sh", "-c", command});
}

// The client's output shows text (after `from`) while the BBS side's pty is kept read.
bool client_sees(PtyProgram& client, PtyProgram& bbs, const std::string& text, size_t from = 0) {
    return pty_wait_until(client, [&] {
        pty_pump(bbs, 0);
        return client.output.find(text, from) != std::string::npos;
    }, WAIT_MS);
}

// Plays LOTTO once and leaves the door with 6: a whole call.
void play_and_leave(PtyProgram& client, PtyProgram& bbs) {
    pty_send(client, "1\r");
    ASSERT_TRUE(client_sees(client, bbs, "NUMBER OF PLAYS :  5")) << client.output;
    pty_send(client, "\r");
    ASSERT_TRUE(client_sees(client, bbs, "FOR A HARD COPY"));
    const size_t cards_end = client.output.size();
    pty_send(client, "\r");
    ASSERT_TRUE(client_sees(client, bbs, "ENTER CHOICE", cards_end));
    pty_send(client, "6\r");
    ASSERT_TRUE(client_sees(client, bbs, "Returning you to... ", cards_end)) << client.output;
}

// door-login's settings for one call's directories: the door's directory, the BBS's
// system directory as the one node, the test's kit configuration file.
std::string login_conf(const RemoteCall& call) {
    return "QUINPICK='" + std::string(QUINPICK_BINARY_DIR) + "/quinpick'\nQUINPICK_DOOR_DIR='" + call.dirs.door +
           "'\nQUINPICK_KIT=DOOR.CNF\nQUINPICK_NODES='" + call.dirs.bbs + "'\nQUINPICK_USER=\nQUINPICK_ERRORS=\n" +
           // The door's clock runs ten times as fast from the host's now, which door-login
           // makes the caller's logon time: the door's pauses pass quickly.
           "export KESCLOCK=\"$(date '+%Y-%m-%d %H:%M:%S')*10\"\n";
}

// telnetd (through socat, as inetd starts it) with door-login as its login program, twice in
// a row on one node: the first caller hangs up, which leaves the node with nobody logged in;
// door-login puts the caller back, so the second call plays to its end.
TEST(DoorLogin, TelnetdServesOneNodeCallAfterCall) {
    const char* telnetd = "/usr/sbin/telnetd";
    if (!have("socat") || !have("telnet") || access(telnetd, X_OK) != 0)
        GTEST_SKIP() << "socat, telnet or telnetd is not installed (scripts/deps.sh installs them)";
    RemoteCall call(CallPath{"I", LineKind::socket, "DoorLogin"});
    call.prepare();
    // A copy of the script with its settings beside it, as the README sets it up.
    ScratchDir login{make_bbs_temp_dir()};
    ASSERT_TRUE(login.write("door-login", file_bytes(RECIPES + "/door-login")));
    ASSERT_EQ(chmod(login.at("door-login").c_str(), 0755), 0);
    ASSERT_TRUE(login.write("door-login.conf", login_conf(call)));
    const std::string caller_sys = call.sys();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const std::string port = std::to_string(free_loopback_port());
        PtyProgram bbs;
        ASSERT_TRUE(pty_start(bbs, {"socat", "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr",
                                    "EXEC:" + std::string(telnetd) + " -h -E " + login.at("door-login") + ",nofork"}));
        PtyProgram client;
        ASSERT_TRUE(telnet_call(client, port));
        ASSERT_TRUE(client_sees(client, bbs, "Written by: ")) << client.output;
        if (round == 1) {
            kill(client.pid, SIGKILL);   // the caller hangs up
            pty_wait_exit(bbs, 5000);
            // The door ends within a second of the hang-up, the caller logged off.
            const std::string blank(119, ' ');
            for (int i = 0; i < 100 && call.sys().substr(9, 119) != blank; ++i) usleep(20000);
            EXPECT_EQ(call.sys().substr(9, 119), blank) << "the hang-up logs the caller off";
        } else {
            play_and_leave(client, bbs);
            pty_wait_exit(bbs, 10000);
            EXPECT_EQ(call.sys().substr(pcbsys_fields::full_name.offset, 8), "JOHN DOE");
        }
    }
    // The caller it puts back is the one the node was set up with.
    EXPECT_EQ(file_bytes(call.dirs.bbs + "/CALLER.SYS"), caller_sys);
    // Nobody on the node (PCBOARD.SYS blanked by a hang-up and no CALLER.SYS yet): the caller is told.
    ASSERT_EQ(unlink((call.dirs.bbs + "/CALLER.SYS").c_str()), 0);
    std::string blank = caller_sys;
    blank.replace(pcbsys_fields::full_name.offset, pcbsys_fields::full_name.width, pcbsys_fields::full_name.width, ' ');
    ASSERT_TRUE(write_file_bytes(call.dirs.bbs + "/PCBOARD.SYS", blank));
    PtyProgram direct;
    ASSERT_TRUE(pty_start(direct, {login.at("door-login")}));
    EXPECT_EQ(pty_wait_exit(direct, 5000), 1);
    EXPECT_NE(direct.output.find("PCBOARD.SYS names no caller"), std::string::npos) << direct.output;
}

// The words of a line, split at blanks and tabs.
std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The value of `key=` in a unit file's lines; empty when it has none.
std::string unit_value(const std::string& unit, const std::string& key) {
    std::istringstream in(unit);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

// The installed systemd units and inetd.conf line: what they start is door-login on the
// caller's connection itself (the door speaking telnet), which socat runs here with a real
// telnet client calling.
TEST(Recipes, TheSystemdUnitsAndTheInetdLineStartADoorForATelnetCaller) {
    if (!have("socat") || !have("telnet")) GTEST_SKIP() << "socat or telnet is not installed";
    ScratchDir prefix{make_bbs_temp_dir()};
    const std::string install = std::string("cmake --install ") + QUINPICK_BINARY_DIR + " --prefix " + prefix.path +
                                " >/dev/null";
    ASSERT_EQ(system(install.c_str()), 0) << install;
    const std::string recipes = prefix.path + "/share/quinpick/recipes";
    const std::string service = file_bytes(recipes + "/quinpick@.service");
    const std::string socket = file_bytes(recipes + "/quinpick.socket");
    if (have("systemd-analyze")) {
        const std::string verify = "cd '" + recipes + "' && systemd-analyze verify --man=no quinpick.socket quinpick@.service 2>&1";
        FILE* out = popen(verify.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string said;
        char buf[512];
        for (size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) said.append(buf, n);
        EXPECT_EQ(pclose(out), 0) << said;
        EXPECT_EQ(said, "");
    }
    EXPECT_EQ(unit_value(socket, "Accept"), "yes");
    EXPECT_EQ(unit_value(service, "StandardInput"), "socket");
    EXPECT_EQ(unit_value(service, "Environment"), "QUINPICK_CONF=/etc/quinpick/door-login.conf");
    std::string inetd_line;
    {
        std::istringstream in(file_bytes(recipes + "/inetd.conf"));
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') inetd_line = line;
    }
    const std::vector<std::string> inetd = words_of(inetd_line);
    ASSERT_GE(inetd.size(), 7u) << inetd_line;
    EXPECT_EQ(inetd[1], "stream");
    EXPECT_EQ(inetd[3], "nowait");

    struct Case {
        const char* name;
        std::vector<std::string> argv;   // the program and its parameters
    };
    std::vector<std::string> inetd_argv = {inetd[5]};
    inetd_argv.insert(inetd_argv.end(), inetd.begin() + 7, inetd.end());
    const Case cases[] = {
        {"systemd", words_of(unit_value(service, "ExecStart"))},
        {"inetd", inetd_argv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.argv.empty());
        EXPECT_EQ(c.argv[0], recipes + "/door-login");
        EXPECT_EQ(access(c.argv[0].c_str(), X_OK), 0);
        RemoteCall call(CallPath{"I", LineKind::socket, c.name});
        call.prepare();
        ScratchDir etc{make_bbs_temp_dir()};
        // The installed settings file, its places changed to this call's.
        std::string conf = file_bytes(recipes + "/door-login.conf");
        ASSERT_NE(conf.find("QUINPICK=" + prefix.path + "/bin/quinpick"), std::string::npos) << conf;
        conf += login_conf(call);
        ASSERT_TRUE(etc.write("door-login.conf", conf));
        // socat's SYSTEM address runs the line with the shell; the scratch paths need no quotes.
        std::string command = "QUINPICK_CONF=" + etc.at("door-login.conf") + " exec";
        for (const std::string& w : c.argv) command += " " + w;
        const std::string port = std::to_string(free_loopback_port());
        PtyProgram bbs;
        ASSERT_TRUE(pty_start(bbs, {"socat", "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr",
                                    "SYSTEM:" + command + ",nofork"}));
        PtyProgram client;
        ASSERT_TRUE(telnet_call(client, port));
        ASSERT_TRUE(client_sees(client, bbs, "Written by: ")) << client.output << bbs.output;
        play_and_leave(client, bbs);
        EXPECT_EQ(pty_wait_exit(bbs, 10000), 0) << bbs.output;
        EXPECT_EQ(call.sys().substr(pcbsys_fields::full_name.offset, 8), "JOHN DOE");
        kill(client.pid, SIGKILL);
    }
}

}  // namespace
