// Fuzz target: the nodes' status file as the door finds it (random headers, node counts and
// record sizes, cut files), under the operations a door runs on it: its own status, a chat
// request check, the node list, an activity text and leaving the node. The door may write only
// what it owns: its own record and its own in-use bit; a file cut short of its header's
// length is completed with zeros, one too small for its node may grow (every other record
// and bit kept where the new count puts it), and a damaged one may be built anew. Anything
// else it changes is a finding, and so is a file built under a second name that is left
// behind.
//
// Input: byte 0 chooses the operations (bit 0 set_node_status 'D', 1 check_chat_request,
// 2 show_node_list, 3 set_node_activity, 4 clear_node_status, 5 ANSI on), bytes 1-2 the door's
// node (little endian, taken as 1 + value mod 100), then the node file.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "kit/files/memory.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/sysop/node_file.h"
#include "kit/sysop/node_status.h"
#include "tools/pcb_fixture.h"

namespace {

constexpr const char* NODE_FILE = "NODES.XXX";
constexpr uint8_t OP_STATUS = 1;
constexpr uint8_t OP_CHECK = 2;
constexpr uint8_t OP_LIST = 4;
constexpr uint8_t OP_ACTIVITY = 8;
constexpr uint8_t OP_CLEAR = 16;
constexpr uint8_t OP_ANSI = 32;
constexpr uint8_t OP_WRITES = OP_STATUS | OP_ACTIVITY | OP_CLEAR;
constexpr int NODE_RANGE = 100;

struct FuzzNodeRun {
    uint8_t ops;     // the operations of this input
    uint16_t node;   // the door's node
};

FuzzNodeRun node_run;

void body(const uint8_t* data, size_t size) {
    if (size < 3) return;
    node_run.ops = data[0];
    node_run.node = static_cast<uint16_t>(1 + (data[1] | data[2] << 8) % NODE_RANGE);
    fuzz_start_door("NONE");
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s", fuzz_dir(), NODE_FILE);
    char log[512];
    std::snprintf(log, sizeof log, "%s/CALLER%u", fuzz_dir(), static_cast<unsigned>(node_run.node));
    char number[8];
    std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(node_run.node));
    pcb_config.network_mode = true;
    savestr(&pcb_config.node_number, number);
    savestr(&pcb_config.node_status_file, path);
    savestr(&pcb_config.caller_log_file, log);
    pcb_config.node_update_seconds = 0;
    set_field_text(pcbsys, pcbsys_fields::full_name, "FUZZ CALLER");
    set_field_text(user_record, user_fields::city, "FUZZ CITY");
    door.local_mode = true;
    door.ansi_mode = (node_run.ops & OP_ANSI) != 0;
    fuzz_write_file(NODE_FILE, data + 3, size - 3);
    if (node_run.ops & OP_STATUS) set_node_status(NODE_RUNNING_DOOR);
    if (node_run.ops & OP_CHECK) check_chat_request();
    if (node_run.ops & OP_LIST) show_node_list();
    if (node_run.ops & OP_ACTIVITY) set_node_activity("Getting Help");
    if (node_run.ops & OP_CLEAR) clear_node_status();
}

uint16_t word_at(const std::string& d, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8);
}

bool bit_of(const std::string& d, size_t bitmap_at, uint32_t node) {
    const size_t at = bitmap_at + (node - 1) / 8;
    return at < d.size() && ((static_cast<uint8_t>(d[at]) >> ((node - 1) % 8)) & 1);
}

// The bytes of [from, from + count) of d, zeros where d has none.
std::string range_of(const std::string& d, int64_t from, int64_t count) {
    std::string r(static_cast<size_t>(count), '\0');
    for (int64_t i = 0; i < count; ++i)
        if (from + i < static_cast<int64_t>(d.size())) r[static_cast<size_t>(i)] = d[static_cast<size_t>(from + i)];
    return r;
}

// Every byte of `after` outside node `own`'s 104 record bytes and its in-use bit must equal
// what `expected` (the file as it should be without the door's own record) holds.
void expect_only_own_changed(const std::string& expected, const std::string& after, const NodeFileHeader& h,
                             uint16_t own, const char* how) {
    if (after.size() != expected.size())
        fuzz_finding("%s: the file is %zu bytes, %zu expected", how, after.size(), expected.size());
    const int64_t record = node_record_offset(h, own);
    const size_t bit_byte = node_in_use_offset(h) + (own - 1u) / 8u;
    const uint8_t bit = static_cast<uint8_t>(1u << ((own - 1u) % 8u));
    for (size_t i = 0; i < after.size(); ++i) {
        if (static_cast<int64_t>(i) >= record && static_cast<int64_t>(i) < record + NodeRecord::SIZE) continue;
        uint8_t a = static_cast<uint8_t>(after[i]);
        uint8_t e = static_cast<uint8_t>(expected[i]);
        if (i == bit_byte) {
            a = static_cast<uint8_t>(a & ~bit);
            e = static_cast<uint8_t>(e & ~bit);
        }
        if (a != e) fuzz_finding("%s: byte %zu changed from %02X to %02X outside node %u's record", how, i, e, a, own);
    }
}

void after(const FuzzOutcome& outcome) {
    if (outcome.ended) fuzz_finding("the door ended (exit code %d) working on the node file", outcome.exit_code);
    const FuzzHarnessState& h = fuzz_harness;
    if (h.input_size < 3) return;
    std::string before(reinterpret_cast<const char*>(h.input + 3), h.input_size - 3);
    const std::string now = fuzz_read_file(NODE_FILE);
    const uint16_t own = node_run.node;
    // A new file is built under a made-up name ending in ".$$$" before it takes its own.
    if (DIR* dir = opendir(fuzz_dir())) {
        while (const struct dirent* entry = readdir(dir)) {
            const size_t n = std::strlen(entry->d_name);
            if (n > 4 && std::strcmp(entry->d_name + n - 4, ".$$$") == 0)
                fuzz_finding("the file built under %s was left behind", entry->d_name);
        }
        closedir(dir);
    }

    if (!(node_run.ops & OP_WRITES)) {
        // A request check changes only the request field of this node's record.
        NodeFileHeader hdr{};
        if (before.size() >= NODE_HEADER_SIZE) hdr = NodeFileHeader{word_at(before, 0), word_at(before, 2), word_at(before, 4)};
        std::string expected = before;
        if (before.size() >= NODE_HEADER_SIZE && own <= hdr.node_count) {
            const int64_t field = node_record_offset(hdr, own) + node_fields::chat_request.offset;
            for (int64_t i = field; i < field + 2 && i < static_cast<int64_t>(expected.size()); ++i)
                if (i < static_cast<int64_t>(now.size())) expected[static_cast<size_t>(i)] = now[static_cast<size_t>(i)];
        }
        if (now != expected) fuzz_finding("a request check or the node list changed the file beyond the request field");
        return;
    }

    const bool whole_header = before.size() >= NODE_HEADER_SIZE;
    const NodeFileHeader old = whole_header ? NodeFileHeader{word_at(before, 0), word_at(before, 2), word_at(before, 4)}
                                            : NodeFileHeader{};
    const int64_t old_full = node_file_full_size(old);
    const bool cut = static_cast<int64_t>(before.size()) < old_full;
    const bool damaged = !whole_header || old.record_size < NodeRecord::SIZE || old_full > 0x7FFFFFFF ||
                         (cut && old_full > NODE_COMPLETE_LIMIT);
    // A file cut short of its header's length is completed with zeros first; from there on
    // it is a whole file.
    if (!damaged && cut) before.resize(static_cast<size_t>(old_full), '\0');
    const uint16_t count = node_count_for(own);
    if (damaged) {
        // Built anew: a header for the node's count and nothing but zeros up to its end.
        const NodeFileHeader h_new{NODE_FILE_SIGNATURE, count, NodeRecord::SIZE};
        const int64_t full = node_file_full_size(h_new);
        std::string expected = before.size() > static_cast<size_t>(full) ? before : std::string(static_cast<size_t>(full), '\0');
        std::memset(expected.data(), 0, static_cast<size_t>(full));
        expected[0] = static_cast<char>(NODE_FILE_SIGNATURE & 0xFF);
        expected[1] = static_cast<char>(NODE_FILE_SIGNATURE >> 8);
        expected[2] = static_cast<char>(count & 0xFF);
        expected[3] = static_cast<char>(count >> 8);
        expected[4] = static_cast<char>(NodeRecord::SIZE);
        expect_only_own_changed(expected, now, h_new, own, "a damaged file built anew");
        return;
    }
    if (old.node_count >= own) {
        expect_only_own_changed(before, now, old, own, "a file with room for the node");
        return;
    }
    // Extended: every old record and bit where the new count puts it, new ones zero.
    const NodeFileHeader h_new{old.signature, count, old.record_size};
    const int64_t full = node_file_full_size(h_new);
    const size_t old_bitmap = node_bitmap_size(old.node_count);
    const size_t new_bitmap = node_bitmap_size(count);
    std::string expected = before.size() > static_cast<size_t>(full) ? before : std::string(static_cast<size_t>(full), '\0');
    std::string head = before.substr(0, NODE_HEADER_SIZE);
    head[2] = static_cast<char>(count & 0xFF);
    head[3] = static_cast<char>(count >> 8);
    std::string body_bytes = head + range_of(before, NODE_HEADER_SIZE, static_cast<int64_t>(old_bitmap)) +
                             std::string(new_bitmap - old_bitmap, '\0');
    std::string in_use(new_bitmap, '\0');
    for (uint32_t n = 1; n <= old.node_count; ++n)
        if (bit_of(before, NODE_HEADER_SIZE + old_bitmap, n)) in_use[(n - 1) / 8] = static_cast<char>(in_use[(n - 1) / 8] | (1 << ((n - 1) % 8)));
    body_bytes += in_use;
    body_bytes += range_of(before, NODE_HEADER_SIZE + 2 * static_cast<int64_t>(old_bitmap),
                           static_cast<int64_t>(old.node_count) * old.record_size);
    body_bytes += std::string(static_cast<size_t>(count - old.node_count) * old.record_size, '\0');
    expected.replace(0, body_bytes.size(), body_bytes);
    expect_only_own_changed(expected, now, h_new, own, "a file extended for the node");
}

const FuzzRules rules = {false, nullptr, true, after};

std::string node_input(uint8_t ops, uint16_t node, const NodeFileFixture& nodes) {
    std::string s;
    s += static_cast<char>(ops);
    s += static_cast<char>((node - 1) & 0xFF);
    s += static_cast<char>((node - 1) >> 8);
    return s + fuzz_fixture_bytes(NODE_FILE, [&](const std::string& dir) { return write_node_file(dir + "/" + NODE_FILE, nodes); });
}

}  // namespace

void fuzz_seeds(FuzzSeeds* seeds) {
    constexpr uint8_t ALL = OP_STATUS | OP_CHECK | OP_LIST | OP_ACTIVITY;
    NodeFileFixture ten = default_node_file(10);
    node_set_status(ten, 1, 'A', "JANE SMITH", "ORLANDO, FL", "");
    node_set_status(ten, 2, 'C', "BOB JONES", "MIAMI, FL", "");
    node_set_status(ten, 4, 'N', "ANN LEE", "TAMPA, FL", "Chatting");
    node_set_chat_request(ten, 3, 2);
    node_set_chat_request(ten, 4, 3);
    fuzz_add_seed(seeds, "ten_nodes", node_input(ALL, 3, ten));
    fuzz_add_seed(seeds, "ten_nodes_check_only", node_input(OP_CHECK | OP_LIST, 3, ten));
    fuzz_add_seed(seeds, "ten_nodes_leave", node_input(OP_STATUS | OP_CLEAR | OP_ANSI, 5, ten));
    fuzz_add_seed(seeds, "grow_to_forty", node_input(ALL, 37, ten));

    NodeFileFixture wide = default_node_file(7);
    wide.record_size = 128;
    node_set_status(wide, 7, 'D', "WIDE", "RECORDS", "");
    fuzz_add_seed(seeds, "wide_records_grow", node_input(ALL, 9, wide));

    NodeFileFixture cut = ten;
    cut.cut_to = 300;
    fuzz_add_seed(seeds, "cut", node_input(ALL, 3, cut));
    NodeFileFixture claims = ten;
    claims.header_count = 50;
    fuzz_add_seed(seeds, "claims_more_nodes", node_input(ALL, 3, claims));
    NodeFileFixture narrow = ten;
    narrow.record_size = 60;
    fuzz_add_seed(seeds, "narrow_records", node_input(ALL, 3, narrow));
    NodeFileFixture other = ten;
    other.signature = 0x4E4F;
    fuzz_add_seed(seeds, "other_signature", node_input(ALL | OP_CLEAR, 2, other));
    fuzz_add_seed(seeds, "empty", node_input(ALL, 1, default_node_file(0)));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_run(data, size, body, rules); }
