// The nodes' shared status file as a file: its layout (header, two bitmaps,
// one record per node), and reading and changing it under the locks that keep
// the nodes of one BBS from spoiling each other's records.
//
// Layout, all numbers little-endian:
//   0          2 bytes   signature, 145
//   2          2 bytes   node_count
//   4          2 bytes   record_size, 104 when a door builds the file
//   6          B bytes   first bitmap, B = ceil(node_count / 8); kept, never used
//   6 + B      B bytes   in-use bitmap: bit (n-1) mod 8 of byte (n-1) div 8 is node n
//   6 + 2B + (n-1) * record_size   the record of node n; its first 104 bytes are the door's
//
// Locking. Every node that opens the file through node_file_open holds a lock on
// the header's six bytes until node_file_close, so while one node builds or
// extends the file (which moves every record) no other node reads or writes a
// record at an old offset. Inside that, each change of a record is a
// read-modify-write under a lock of the record's own bytes, and each change of
// an in-use bit one under a lock of its bitmap byte, so the BBS and programs
// that lock only what they change are kept apart from us too. The locks are
// the file layer's (open-file-description locks on the host: they conflict
// between handles of one process too, and a close elsewhere drops none of
// them). A lock held by another node is tried again for retry_count rounds of
// about a second each; the file's format on disk is unchanged by all this.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/state/records.h"

constexpr uint16_t NODE_FILE_SIGNATURE = 145;   // the header's first word in a file the BBS or a door built
constexpr uint16_t NODE_HEADER_SIZE = 6;        // signature, node_count, record_size
constexpr uint16_t NODE_LOCK_PAUSE_MS = 20;     // wait between two tries of a lock another node holds
constexpr uint16_t NODE_LOCK_TRIES_PER_ROUND = 50;   // tries of one retry round (about a second)
constexpr uint16_t NODE_MOVE_CHUNK = 4096;      // bytes moved at a time when the file grows
// A file cut short is completed up to this length (65535 nodes of 256 bytes); a cut file whose
// header counts more is taken for a damaged header and built anew.
constexpr int64_t NODE_COMPLETE_LIMIT = 16 * 1024 * 1024;

// The first 104 bytes of one node's record, as the door reads and writes them.
// Text fields are padded with zero bytes and carry no length byte.
struct NodeRecord {
    static constexpr uint16_t SIZE = 104;
    uint8_t bytes[SIZE];
};

namespace node_fields {
inline constexpr RecordField status{0, 1};         // status letter; 0 = no record
inline constexpr RecordField chat_request{2, 2};   // node asking this one for a chat, 0 = none
inline constexpr RecordField name{4, 25};          // caller name
inline constexpr RecordField city{30, 25};         // caller city
inline constexpr RecordField text{55, 49};         // free status text; empty shows the letter's description
}  // namespace node_fields

// The header as read from a file (or as last written to it).
struct NodeFileHeader {
    uint16_t signature;     // 145 in a proper file; another value is used as it is
    uint16_t node_count;    // records in the file
    uint16_t record_size;   // bytes per record; below 104 the file must be rebuilt
};

// One node file opened by node_file_open: a handle whose header bytes this door
// has locked, and what the header and the file's size said when it was opened.
struct NodeFile {
    int16_t handle;          // file layer handle; NO_HANDLE when not open
    bool header_whole;       // six header bytes were there
    NodeFileHeader header;   // the header as read, kept up to date by node_file_fit
    int64_t size;            // bytes in the file, kept up to date by node_file_fit
    bool io_failed;          // a read, write or lock failed other than on another node's lock (a
                             // cut link: the server gave this door's locks away and refuses the
                             // descriptor); what was being changed may be missing or in part
};

// What node_file_fit did to make room for a node.
enum class NodeFit : uint8_t {
    fits,       // the file already had the node's record
    extended,   // more records added; every existing record and bit kept
    completed,  // the file was cut short of what its header counts: the missing bytes were added as
                // zeros, every whole record kept (and records added too when the node needed them)
    rebuilt,    // the file was damaged (header incomplete, records under 104 bytes, a header counting
                // more than a file can hold, or more than NODE_COMPLETE_LIMIT in a cut file) and built anew
    failed,     // the file could not be changed (a write or seek failed; reported by the file layer)
};

// ---- layout ----
// Bytes in each bitmap for node_count nodes: ceil(node_count / 8).
uint16_t node_bitmap_size(uint16_t node_count);
// Offset of the in-use bitmap.
uint32_t node_in_use_offset(const NodeFileHeader& header);
// Offset of node n's record (n from 1); 64-bit, since 65535 records of 65535 bytes do not fit in 32.
int64_t node_record_offset(const NodeFileHeader& header, uint16_t node);
// The size of a file that holds every record the header counts.
int64_t node_file_full_size(const NodeFileHeader& header);
// The node count a door builds or extends a file to for node n: n raised to the next multiple of 10
// (at most 65535).
uint16_t node_count_for(uint16_t node);

// ---- opening and closing ----
// Opens the existing file for reading and writing, locks its header and reads it. False
// (nothing held) when the file does not exist, cannot be opened or its header stays locked.
bool node_file_open(std::string_view name, NodeFile* file);
// As node_file_open, creating the file first when it does not exist: a complete file of
// node_count_for(node) empty records, put in place only when no other node made one meanwhile.
bool node_file_open_or_create(std::string_view name, uint16_t node, NodeFile* file);
// Unlocks the header and closes the file.
void node_file_close(NodeFile* file);
// Makes sure the file holds node n's record: builds a damaged file anew (all records
// lost; the caller logs it), completes one cut short with zeros up to the length its
// header gives (the caller logs that too), and extends one with too few nodes to
// node_count_for(n), keeping every record and both bitmaps' bits.
NodeFit node_file_fit(NodeFile* file, uint16_t node);

// ---- records and bits (the file open through node_file_open) ----
// Reads node n's 104 bytes; false when the node lies past node_count or its bytes are not all there.
bool node_record_read(NodeFile* file, uint16_t node, NodeRecord* out);
// Reads node n's record under a lock of its bytes, lets change() alter it, writes it back and
// unlocks; change returns false to leave the record as it was. False when the node lies past
// node_count, the file does not hold the record whole, the lock stayed held or the write failed
// (a failure of the file, not another node's lock, also sets io_failed).
bool node_record_update(NodeFile* file, uint16_t node, bool (*change)(NodeRecord* record, void* context),
                        void* context);
// True when node n's in-use bit is set.
bool node_in_use(NodeFile* file, uint16_t node);
// Sets or clears node n's in-use bit under a lock of its bitmap byte; false when the lock stayed
// held (the bit is left as it was) or the byte could not be read or written (io_failed set).
bool node_set_in_use(NodeFile* file, uint16_t node, bool in_use);
// Reads count bytes of the in-use bitmap from byte `first` into out; bytes past the file's end
// read as 0. Returns false when nothing could be read.
bool node_read_in_use(NodeFile* file, uint16_t first, uint8_t* out, uint16_t count);

// ---- what another node does ----
// Leaves a chat request from node `from` in node n's record, as a node whose caller asks node n
// for a chat does, under the same locks. False when the file cannot be opened, node n has no
// record (status 0) or its record stays locked.
bool node_request_chat(std::string_view name, uint16_t node, uint16_t from);

// ---- locks ----
// Locks length bytes from offset, trying again while another node holds them: retry_count
// rounds of NODE_LOCK_TRIES_PER_ROUND tries, NODE_LOCK_PAUSE_MS apart. After the last try the
// failure is reported once (" DOS error [33] ... during [LOCK]") and false comes back.
bool node_lock(int16_t handle, uint32_t offset, uint16_t length);
