// Node operations a second on one node status file. One operation is what a door does to
// write its node's status: open the file and lock its header, make room for the node, set its
// in-use bit, change its record under the record's lock, unlock and close. The header lock lets
// one node at a time into the file, so several of these programs started at once, one per
// node, measure what a whole BBS can do together: on a local disk, or across the mounts of a
// cluster file system (bench/cluster_nodes.sh runs it both ways).
//
//   node_ops_bench FILE NODE SECONDS
//       writes the node's status ('D' and 'A' by turns) as often as it can for SECONDS seconds
//       and prints "node operations: node NODE, COUNT in MS ms". The file is created when it is
//       missing.
//   node_ops_bench --once FILE NODE
//       writes the node's status once and prints how long it took: against a node that holds
//       the header lock, the time until the lock came free.
//   node_ops_bench --hold FILE NODE
//       opens the file and holds its header lock, says "holding" and waits for a line on its
//       input (the bench cuts this host's link meanwhile and gives it back); then changes the
//       node's record and bit through the descriptor it held all along, says what came of it,
//       writes the status again as a door does, and checks the node's record and bit.
//   node_ops_bench --check FILE NODE
//       exits 0 when the node's record and bit are as --once leaves them, and says so.
// The file layer's diagnostic lines go to standard error.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/files/file_access.h"
#include "kit/files/file_events.h"
#include "kit/files/memory.h"
#include "kit/state/pcb_config.h"
#include "kit/sysop/node_file.h"
#include "kit/sysop/node_status.h"

namespace {

int64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void diagnostic_to_stderr(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

std::string caller_name(int node) { return "CALLER " + std::to_string(node); }
std::string caller_city(int node) { return "CITY " + std::to_string(node); }

bool write_running(NodeRecord* record, void* context) {
    const int node = *static_cast<const int*>(context);
    std::memset(record->bytes, 0, NodeRecord::SIZE);
    record->bytes[0] = 'D';
    const std::string name = caller_name(node);
    const std::string city = caller_city(node);
    std::memcpy(record->bytes + node_fields::name.offset, name.data(), name.size());
    std::memcpy(record->bytes + node_fields::city.offset, city.data(), city.size());
    return true;
}

// Node `node`'s record and bit as write_node_status leaves them for status 'D'.
bool record_is_running(const char* file_name, int node) {
    NodeFile file;
    if (!node_file_open(file_name, &file)) return false;
    NodeRecord got;
    NodeRecord expected;
    int n = node;
    const bool read = node_record_read(&file, static_cast<uint16_t>(node), &got);
    const bool bit = node_in_use(&file, static_cast<uint16_t>(node));
    node_file_close(&file);
    write_running(&expected, &n);
    return read && bit && std::memcmp(got.bytes, expected.bytes, NodeRecord::SIZE) == 0;
}

int hold(const char* file_name, int node) {
    NodeFile file;
    if (!node_file_open(file_name, &file)) {
        std::printf("hold: the node file cannot be opened\n");
        return 1;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
        node_file_close(&file);
        return 1;
    }
    int n = node;
    const bool fitted = node_file_fit(&file, static_cast<uint16_t>(node)) != NodeFit::failed;
    const bool bit = fitted && node_set_in_use(&file, static_cast<uint16_t>(node), true);
    const bool record = fitted && node_record_update(&file, static_cast<uint16_t>(node), write_running, &n);
    node_file_close(&file);
    std::printf("hold: through the held descriptor: bit %s, record %s, file failure %s\n", bit ? "written" : "not written",
                record ? "written" : "not written", file.io_failed ? "seen" : "none");
    const int64_t start = monotonic_ms();
    write_node_status('D', caller_name(node), caller_city(node), "");
    std::printf("hold: the status written again as a door does in %lld ms\n", static_cast<long long>(monotonic_ms() - start));
    const bool whole = record_is_running(file_name, node);
    std::printf("hold: node %d's record and bit afterwards: %s\n", node, whole ? "whole" : "NOT WHOLE");
    return whole ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool once = argc == 4 && std::strcmp(argv[1], "--once") == 0;
    const bool holding = argc == 4 && std::strcmp(argv[1], "--hold") == 0;
    const bool checking = argc == 4 && std::strcmp(argv[1], "--check") == 0;
    const int first = once || holding || checking ? 2 : 1;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s NODE_FILE NODE SECONDS | --once|--hold|--check NODE_FILE NODE\n", argv[0]);
        return 2;
    }
    const int node = std::atoi(argv[first + 1]);
    const int seconds = first == 2 ? 1 : std::atoi(argv[3]);
    if (node < 1 || node > 65535 || seconds < 1) {
        std::fprintf(stderr, "%s: NODE is 1 to 65535, SECONDS at least 1\n", argv[0]);
        return 2;
    }
    file_events_register({.diagnostic = diagnostic_to_stderr});
    file_access_init();
    pcb_config.network_mode = true;
    savestr(&pcb_config.node_number, argv[first + 1]);
    savestr(&pcb_config.node_status_file, argv[first]);
    if (holding) return hold(argv[first], node);
    if (checking) {
        const bool whole = record_is_running(argv[first], node);
        std::printf("node %d's record and bit: %s\n", node, whole ? "whole" : "NOT WHOLE");
        return whole ? 0 : 1;
    }
    const std::string name = caller_name(node);
    const std::string city = caller_city(node);
    if (once) {
        const int64_t start = monotonic_ms();
        write_node_status('D', name, city, "");
        std::printf("node operation: node %d in %lld ms\n", node, static_cast<long long>(monotonic_ms() - start));
        return record_is_running(argv[first], node) ? 0 : 1;
    }
    const int64_t start = monotonic_ms();
    const int64_t end = start + seconds * 1000LL;
    long count = 0;
    int64_t now = start;
    while (now < end) {
        write_node_status(count % 2 ? 'A' : 'D', name, city, "");
        ++count;
        now = monotonic_ms();
    }
    std::printf("node operations: node %d, %ld in %lld ms\n", node, count, static_cast<long long>(now - start));
    return 0;
}
