// mkpcb: writes a PCBoard system directory, or one of its files, for the demo and for scripts.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "tools/drop_fixture.h"
#include "tools/pcb_fixture.h"

namespace {

// Scripts can tell the two failures apart: 2 means the arguments were wrong and no file was
// touched, 1 that writing failed.
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_WRITE = 1;

void usage(std::string_view problem) {
    // A string_view need not end in NUL, so its size goes along as the %.*s precision.
    if (!problem.empty()) std::fprintf(stderr, "mkpcb: %.*s\n", static_cast<int>(problem.size()), problem.data());
    std::fprintf(stderr,
                 "Usage: mkpcb demo DIR                      write a complete demo BBS directory\n"
                 "       mkpcb dat DIR [LINE=TEXT ...]       write PCBOARD.DAT, lines 1..183 set as given\n"
                 "       mkpcb sys DIR [field=value ...]     write PCBOARD.SYS with fields set as given\n"
                 "       mkpcb users DIR N [R.field=value ...]  write N USERS records, record R changed\n"
                 "       mkpcb node DIR N [R.field=value ...] [count=C] [record_size=S] [signature=G] [cut=B]\n"
                 "                                           write the node status file for N nodes; the header\n"
                 "                                           may claim C nodes, records be S bytes, the file be cut at B\n"
                 "       mkpcb request DIR N FROM            leave a chat request from node FROM in node N's\n"
                 "                                           record of the running BBS's node file, locked as a node does\n"
                 "       mkpcb door32 DIR [field=value ...]  write another BBS's DOOR32.SYS (11 lines)\n"
                 "       mkpcb doorsys DIR [field=value ...] write another BBS's DOOR.SYS (52 lines)\n"
                 "dat and sys start from the file already in DIR, or from the defaults for DIR.\n"
                 "users and node write where DIR's PCBOARD.DAT names the file (DIR/USERS, DIR/USERNET.XXX).\n"
                 "sys fields: %s\n"
                 "users fields: %s\n"
                 "node fields: status (letter, space, none) request name city text\n"
                 "door32 and doorsys fields: %s\n",
                 pcbsys_field_names().c_str(), user_field_names().c_str(), other_drop_field_names().c_str());
}

int fail_write(std::string_view what, const std::string& where) {
    // Saved first, since fprintf may change errno. Zero means that no call recorded a cause; main
    // clears errno before the command for this reason.
    int err = errno;
    std::fprintf(stderr, "mkpcb: cannot write %.*s in %s: %s\n", static_cast<int>(what.size()), what.data(),
                 where.c_str(), err ? std::strerror(err) : "unknown error");
    return EXIT_WRITE;
}

bool make_dir(const std::string& dir) {
    std::error_code ec;
    // The return value is no use here: it is false also when the directory already exists. ec
    // tells a real failure, and goes into errno because fail_write reads its reason there.
    std::filesystem::create_directories(dir, ec);
    if (ec) errno = ec.value();
    return !ec;
}

// Needs the whole text to be a number within lo..hi, both included; *out is written only on
// success. A minus sign parses, so "-1" is turned down by lo.
bool parse_count(std::string_view s, int lo, int hi, int* out) {
    int v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size() || s.empty() || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Splits "key=value" at the first "="; false when there is none or the key is empty.
bool split_setting(std::string_view arg, std::string_view* key, std::string_view* value) {
    // Cutting at the first "=" lets the text hold more of them: "94=A=B" gives key 94 and value
    // A=B. An empty value passes. Both views point into the argument, which must outlive them.
    size_t eq = arg.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    *key = arg.substr(0, eq);
    *value = arg.substr(eq + 1);
    return true;
}

// Splits "R.field" into its record number (1..max) and field name.
bool split_record_key(std::string_view key, int max, int* record, std::string_view* field) {
    // For "3.city" the dot is at 1, giving record 3 and field city. ".city" leaves no digits and
    // fails in parse_count; by then *field is already set, so it counts only when the result is
    // true.
    size_t dot = key.find('.');
    if (dot == std::string_view::npos || dot + 1 == key.size()) return false;
    *field = key.substr(dot + 1);
    return parse_count(key.substr(0, dot), 1, max, record);
}

// PCBOARD.DAT of dir as it is, or the default one when there is none yet.
PcbDatFixture dat_of(const std::string& dir) {
    PcbDatFixture dat;
    if (load_pcboard_dat_fixture(dir, &dat)) return dat;
    return default_pcboard_dat(dir);
}

int cmd_demo(const std::string& dir, int argc) {
    if (argc != 3) {
        usage("demo takes only the directory");
        return EXIT_USAGE;
    }
    if (!write_bbs_dir(dir, demo_bbs(dir))) return fail_write("the demo BBS files", dir);
    return 0;
}

int cmd_dat(const std::string& dir, int argc, char** argv) {
    // The settings gather in memory and the file is written after the last one has passed, so a
    // bad argument leaves the old file as it was. Because the start is the file in DIR, runs add
    // up.
    PcbDatFixture dat = dat_of(dir);
    for (int i = 3; i < argc; ++i) {
        std::string_view key, value;
        int line = 0;
        if (!split_setting(argv[i], &key, &value) || !parse_count(key, 1, dat_line::last, &line)) {
            usage(std::string("not LINE=TEXT with LINE 1..183: ") + argv[i]);
            return EXIT_USAGE;
        }
        set_dat_line(dat, line, value);
    }
    if (!make_dir(dir) || !write_pcboard_dat(dir, dat)) return fail_write("PCBOARD.DAT", dir);
    return 0;
}

int cmd_sys(const std::string& dir, int argc, char** argv) {
    PcbSysFixture sys;
    if (!load_pcboard_sys_fixture(dir, &sys)) sys = default_pcboard_sys();
    for (int i = 3; i < argc; ++i) {
        std::string_view key, value;
        if (!split_setting(argv[i], &key, &value) || !pcbsys_set_named(sys, key, value)) {
            usage(std::string("unknown field or bad value: ") + argv[i]);
            return EXIT_USAGE;
        }
    }
    if (!make_dir(dir) || !write_pcboard_sys(dir, sys)) return fail_write("PCBOARD.SYS", dir);
    return 0;
}

int cmd_users(const std::string& dir, int argc, char** argv) {
    int count = 0;
    if (argc < 4 || !parse_count(argv[3], 1, 65535, &count)) {
        usage("users needs a record count of 1 to 65535");
        return EXIT_USAGE;
    }
    // Starts from default records, not from the USERS file on disk, so changes made by an earlier
    // run must be given again.
    UsersFixture users = default_users(count);
    for (int i = 4; i < argc; ++i) {
        std::string_view key, value, field;
        int record = 0;
        // The order matters: || stops at the first failure, so record is known to be 1..count
        // before record - 1 is used as the index.
        if (!split_setting(argv[i], &key, &value) || !split_record_key(key, count, &record, &field) ||
            !user_set_named(users.records[static_cast<size_t>(record - 1)], field, value)) {
            usage(std::string("not R.field=value with R 1..N and a known field: ") + argv[i]);
            return EXIT_USAGE;
        }
    }
    std::string path = dat_of(dir).lines[dat_line::users_file];
    if (path.empty()) path = dir + "/USERS";
    if (!make_dir(dir) || !write_users_file(path, users)) return fail_write("the USERS file", dir);
    return 0;
}

// The node file's own settings of "mkpcb node": false for another key or a bad value.
bool node_file_setting(NodeFileFixture& nodes, std::string_view key, std::string_view value) {
    // The limits are checked before the casts, so a value that would not fit in uint16_t is
    // refused instead of wrapping. A known key with a bad value falls through to the last else.
    int n = 0;
    if (key == "count" && parse_count(value, 0, 65535, &n)) nodes.header_count = n;
    else if (key == "record_size" && parse_count(value, 0, 65535, &n)) nodes.record_size = static_cast<uint16_t>(n);
    else if (key == "signature" && parse_count(value, 0, 65535, &n)) nodes.signature = static_cast<uint16_t>(n);
    else if (key == "cut" && parse_count(value, 0, 0x7FFFFFFF, &n)) nodes.cut_to = n;
    else return false;
    return true;
}

int cmd_node(const std::string& dir, int argc, char** argv) {
    int count = 0;
    if (argc < 4 || !parse_count(argv[3], 0, 8000, &count)) {
        usage("node needs a node count of 0 to 8000");
        return EXIT_USAGE;
    }
    // count= changes only the number the header claims; the records stay at N. With N 0 no R.field
    // can pass, since its range 1..0 is empty.
    NodeFileFixture nodes = default_node_file(count);
    for (int i = 4; i < argc; ++i) {
        std::string_view key, value, field;
        int node = 0;
        // A key without a dot is tried as a setting of the whole file, one with a dot belongs to a
        // record. A refused setting such as cut=x drops through to the next test, where the absent
        // dot makes it a usage error.
        if (split_setting(argv[i], &key, &value) && key.find('.') == std::string_view::npos &&
            node_file_setting(nodes, key, value))
            continue;
        if (!split_setting(argv[i], &key, &value) || !split_record_key(key, count, &node, &field) ||
            !node_set_named(nodes, node, field, value)) {
            usage(std::string("not R.field=value with R 1..N and a known field, nor a node file setting: ") + argv[i]);
            return EXIT_USAGE;
        }
    }
    std::string path = door_node_file_path(dat_of(dir));
    if (path.empty()) path = dir + "/USERNET.XXX";
    if (!make_dir(dir) || !write_node_file(path, nodes)) return fail_write("the node status file", dir);
    return 0;
}

// Unlike the other commands it makes no directory and builds no file from defaults: it changes one
// record of a file that nodes may have open.
int cmd_request(const std::string& dir, int argc, char** argv) {
    int node = 0;
    int from = 0;
    if (argc != 5 || !parse_count(argv[3], 1, 65535, &node) || !parse_count(argv[4], 1, 65535, &from)) {
        usage("request needs a node and the node asking, each 1 to 65535");
        return EXIT_USAGE;
    }
    std::string path = door_node_file_path(dat_of(dir));
    if (path.empty()) path = dir + "/USERNET.XXX";
    if (!node_request_chat(path, static_cast<uint16_t>(node), static_cast<uint16_t>(from))) {
        std::fprintf(stderr, "mkpcb: no chat request left: %s has no record for node %d, or it stayed locked\n",
                     path.c_str(), node);
        return EXIT_WRITE;
    }
    return 0;
}

// DOOR32.SYS or DOOR.SYS for a caller of another BBS: the default call, fields set as given.
int cmd_other_drop(const std::string& dir, int argc, char** argv, bool door32) {
    // Starts from the default call each time, whatever drop file is in DIR.
    OtherDropFixture drop = default_other_drop();
    for (int i = 3; i < argc; ++i) {
        std::string_view key, value;
        if (!split_setting(argv[i], &key, &value) || !other_drop_set_named(drop, key, value)) {
            usage(std::string("unknown field or bad value: ") + argv[i]);
            return EXIT_USAGE;
        }
    }
    // && skips the write when the directory failed, so errno still holds the reason from make_dir.
    const bool written = make_dir(dir) && (door32 ? write_door32_sys(dir, drop) : write_door_sys(dir, drop));
    if (!written) return fail_write(door32 ? "DOOR32.SYS" : "DOOR.SYS", dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        usage(argc < 2 ? "" : "missing the directory");
        return EXIT_USAGE;
    }
    std::string_view cmd = argv[1];
    // Made absolute because the default PCBOARD.DAT stores DIR in its paths, and those must hold
    // from another working directory.
    std::string dir = absolute_dir(argv[2]);
    // Clears what absolute_dir may have left, so that fail_write does not blame an old error.
    errno = 0;
    if (cmd == "demo") return cmd_demo(dir, argc);
    if (cmd == "dat") return cmd_dat(dir, argc, argv);
    if (cmd == "sys") return cmd_sys(dir, argc, argv);
    if (cmd == "users") return cmd_users(dir, argc, argv);
    if (cmd == "node") return cmd_node(dir, argc, argv);
    if (cmd == "request") return cmd_request(dir, argc, argv);
    if (cmd == "door32") return cmd_other_drop(dir, argc, argv, true);
    if (cmd == "doorsys") return cmd_other_drop(dir, argc, argv, false);
    usage(std::string("unknown command: ") + argv[1]);
    return EXIT_USAGE;
}
