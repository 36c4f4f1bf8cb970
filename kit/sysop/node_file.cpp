// The node status file's layout, and its records and bits read and changed under locks.
#include "kit/sysop/node_file.h"

#include <cstring>

#include "kit/files/file_access.h"
#include "kit/platform/dos_errors.h"
#include "kit/platform/dos_files.h"
#include "kit/util/door_clock.h"
#include "kit/util/numbers.h"
#include "kit/util/short_string.h"
#include "kit/util/texts.h"

namespace {

constexpr int64_t SEEK_LIMIT = 0x7FFFFFFF;     // the file layer seeks within 2 GiB
constexpr uint16_t COUNT_STEP = 10;            // a door builds files for a multiple of ten nodes
constexpr uint16_t NAME_LIMIT = 64;            // the file layer's longest name

const uint8_t ZEROS[NODE_MOVE_CHUNK] = {};

bool seek_to(int16_t handle, int64_t offset) {
    if (offset < 0 || offset > SEEK_LIMIT) return false;
    return file_seek(handle, static_cast<int32_t>(offset), DOS_SEEK_START) == offset;
}

// Up to count bytes at offset; the count read (short at the end of the file), or -1.
int32_t read_at(int16_t handle, int64_t offset, void* buffer, uint16_t count) {
    if (!seek_to(handle, offset)) return -1;
    return file_read(handle, buffer, count);
}

bool write_at(int16_t handle, int64_t offset, const void* buffer, uint16_t count) {
    if (offset + count > SEEK_LIMIT || !seek_to(handle, offset)) return false;
    return file_write(handle, buffer, count) == count;
}

bool write_zeros(int16_t handle, int64_t offset, int64_t count) {
    while (count > 0) {
        const uint16_t n = static_cast<uint16_t>(count < NODE_MOVE_CHUNK ? count : NODE_MOVE_CHUNK);
        if (!write_at(handle, offset, ZEROS, n)) return false;
        offset += n;
        count -= n;
    }
    return true;
}

// Moves count bytes from `from` up to `to` (to > from, the ranges may overlap), last chunk
// first so that nothing is overwritten before it has been read. Bytes past the file's end
// move as zeros.
bool move_up(int16_t handle, int64_t from, int64_t to, int64_t count) {
    uint8_t chunk[NODE_MOVE_CHUNK];
    while (count > 0) {
        const uint16_t n = static_cast<uint16_t>(count < NODE_MOVE_CHUNK ? count : NODE_MOVE_CHUNK);
        count -= n;
        const int32_t got = read_at(handle, from + count, chunk, n);
        if (got < 0) return false;
        std::memset(chunk + got, 0, static_cast<size_t>(n - got));
        if (!write_at(handle, to + count, chunk, n)) return false;
    }
    return true;
}

uint16_t word_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void put_word(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}

bool write_header(int16_t handle, const NodeFileHeader& header) {
    uint8_t bytes[NODE_HEADER_SIZE];
    put_word(bytes, header.signature);
    put_word(bytes + 2, header.node_count);
    put_word(bytes + 4, header.record_size);
    return write_at(handle, 0, bytes, NODE_HEADER_SIZE);
}

// A whole file's bytes for count empty nodes, from offset 0: header and zeros.
bool write_empty_file(int16_t handle, const NodeFileHeader& header) {
    return write_header(handle, header) && write_zeros(handle, NODE_HEADER_SIZE, node_file_full_size(header) - NODE_HEADER_SIZE);
}

NodeFileHeader built_header(uint16_t node) { return NodeFileHeader{NODE_FILE_SIGNATURE, node_count_for(node), NodeRecord::SIZE}; }

// The file name as DOS takes it: trimmed, cut to 64 characters, terminated.
struct DosName {
    char text[NAME_LIMIT + 1];
};

DosName dos_name(const ShortString<NAME_LIMIT>& name) {
    DosName n;
    std::memcpy(n.text, name.data(), static_cast<size_t>(name.length()));
    n.text[name.length()] = '\0';
    return n;
}

// Makes the file under its own name, only if it is still missing, and fills it under its
// header lock unless another node filled it first. A node that opens it while it is still
// empty builds it itself (an empty file reads as damaged); either way no record is lost.
void create_in_place(const ShortString<NAME_LIMIT>& name, const NodeFileHeader& header) {
    const int16_t handle = file_create_new(name.view());
    if (handle == NO_HANDLE) return;
    if (node_lock(handle, 0, NODE_HEADER_SIZE)) {
        if (file_seek(handle, 0, DOS_SEEK_END) == 0) write_empty_file(handle, header);
        file_unlock(handle, 0, NODE_HEADER_SIZE);
    }
    file_close(handle);
}

// Creates the file for a door on node `node` when there is none. Two nodes may find it
// missing at the same moment, and a plain create empties a file that another node has just
// made, records and all: so the file is built whole beside it, in a new file under a name of
// its own that no other node or process can foresee or plant, and then given its name by a
// rename that never replaces a file. Whichever node renames first makes the file; the others
// drop theirs and open it. Where the name leaves no room for a second one, or the file system
// cannot rename without replacing (nor link), the file is made in place instead.
void create_node_file(const ShortString<NAME_LIMIT>& name, uint16_t node) {
    const NodeFileHeader header = built_header(node);
    ShortString<NAME_LIMIT> temp;
    const int16_t handle = file_create_temp(name.view(), &temp);
    if (temp.empty()) return create_in_place(name, header);
    if (handle == NO_HANDLE) return;
    const bool whole = write_empty_file(handle, header);
    file_close(handle);
    uint16_t error = DOS_OK;
    if (whole && dos_rename(dos_name(temp).text, dos_name(name).text, &error)) return;
    file_delete(temp.view());
    if (whole && !file_exists(name.view())) create_in_place(name, header);
}

bool lock_failed_for_now(uint16_t error) {
    return error == DOS_ACCESS_DENIED || error == DOS_SHARING_VIOLATION || error == DOS_LOCK_VIOLATION;
}

// node_lock on the open file; a lock refused by the file itself, not held by another node,
// marks the file as failed.
bool lock_or_note(NodeFile* file, uint32_t offset, uint16_t length) {
    if (node_lock(file->handle, offset, length)) return true;
    if (!lock_failed_for_now(last_file_error())) file->io_failed = true;
    return false;
}

// Makes a file with a damaged header or records a new empty file for node.
bool rebuild(NodeFile* file, uint16_t node) {
    const NodeFileHeader header = built_header(node);
    if (!write_empty_file(file->handle, header)) return false;
    file->header = header;
    file->header_whole = true;
    if (file->size < node_file_full_size(header)) file->size = node_file_full_size(header);
    return true;
}

// Adds records up to node_count_for(node). Both bitmaps grow by the same number of bytes, so
// the records move up by twice that, the in-use bitmap by once; then the new bitmap bytes and
// records are zeroed and the header counts them. Every old record and bit ends where the new
// count puts it. The caller holds the header lock, so no node reads the file meanwhile.
bool extend(NodeFile* file, uint16_t node) {
    const NodeFileHeader old_header = file->header;
    NodeFileHeader header = old_header;
    header.node_count = node_count_for(node);
    const int64_t full = node_file_full_size(header);
    if (full > SEEK_LIMIT) return false;
    const int16_t h = file->handle;
    const int64_t old_bitmap = node_bitmap_size(old_header.node_count);
    const int64_t new_bitmap = node_bitmap_size(header.node_count);
    const int64_t old_records = static_cast<int64_t>(old_header.node_count) * old_header.record_size;
    if (new_bitmap > old_bitmap) {
        const int64_t grow = new_bitmap - old_bitmap;
        if (!move_up(h, NODE_HEADER_SIZE + 2 * old_bitmap, NODE_HEADER_SIZE + 2 * new_bitmap, old_records)) return false;
        if (!move_up(h, NODE_HEADER_SIZE + old_bitmap, NODE_HEADER_SIZE + new_bitmap, old_bitmap)) return false;
        if (!write_zeros(h, NODE_HEADER_SIZE + old_bitmap, grow)) return false;
        if (!write_zeros(h, NODE_HEADER_SIZE + new_bitmap + old_bitmap, grow)) return false;
    }
    // Bits past the old count stood for records the file did not have; the new ones are empty.
    if (old_header.node_count % 8 != 0) {
        const int64_t at = NODE_HEADER_SIZE + new_bitmap + (old_header.node_count - 1) / 8;
        uint8_t byte = 0;
        if (read_at(h, at, &byte, 1) < 0) return false;
        const uint8_t kept = static_cast<uint8_t>(byte & ((1u << (old_header.node_count % 8)) - 1));
        if (kept != byte && !write_at(h, at, &kept, 1)) return false;
    }
    if (!write_zeros(h, NODE_HEADER_SIZE + 2 * new_bitmap + old_records,
                     static_cast<int64_t>(header.node_count - old_header.node_count) * header.record_size))
        return false;
    if (!write_header(h, header)) return false;
    file->header = header;
    if (file->size < full) file->size = full;
    return true;
}

}  // namespace

// ---- layout ----

uint16_t node_bitmap_size(uint16_t node_count) { return static_cast<uint16_t>((node_count + 7u) / 8u); }

uint32_t node_in_use_offset(const NodeFileHeader& header) { return NODE_HEADER_SIZE + node_bitmap_size(header.node_count); }

int64_t node_record_offset(const NodeFileHeader& header, uint16_t node) {
    return NODE_HEADER_SIZE + 2 * static_cast<int64_t>(node_bitmap_size(header.node_count)) +
           static_cast<int64_t>(node - 1) * header.record_size;
}

int64_t node_file_full_size(const NodeFileHeader& header) {
    return NODE_HEADER_SIZE + 2 * static_cast<int64_t>(node_bitmap_size(header.node_count)) +
           static_cast<int64_t>(header.node_count) * header.record_size;
}

uint16_t node_count_for(uint16_t node) {
    const uint32_t count = (node + COUNT_STEP - 1u) / COUNT_STEP * COUNT_STEP;
    return static_cast<uint16_t>(count > 0xFFFF ? 0xFFFF : count);
}

// ---- opening and closing ----

bool node_file_open(std::string_view name, NodeFile* file) {
    *file = NodeFile{NO_HANDLE, false, NodeFileHeader{}, 0, false};
    const int16_t handle = file_open(name, FILE_READ_WRITE);
    if (handle == NO_HANDLE) return false;
    if (!node_lock(handle, 0, NODE_HEADER_SIZE)) {
        file_close(handle);
        return false;
    }
    uint8_t bytes[NODE_HEADER_SIZE] = {};
    const int32_t got = read_at(handle, 0, bytes, NODE_HEADER_SIZE);
    const int32_t size = file_seek(handle, 0, DOS_SEEK_END);
    if (got < 0 || size < 0) {
        file_unlock(handle, 0, NODE_HEADER_SIZE);
        file_close(handle);
        return false;
    }
    file->handle = handle;
    file->header_whole = got == NODE_HEADER_SIZE;
    file->header = NodeFileHeader{word_at(bytes), word_at(bytes + 2), word_at(bytes + 4)};
    file->size = size;
    return true;
}

bool node_file_open_or_create(std::string_view name, uint16_t node, NodeFile* file) {
    ShortString<NAME_LIMIT> trimmed = name;
    trim_right(trimmed);
    if (!trimmed.empty() && node != 0 && !file_exists(trimmed.view())) create_node_file(trimmed, node);
    return node_file_open(trimmed.view(), file);
}

void node_file_close(NodeFile* file) {
    if (file->handle == NO_HANDLE) return;
    file_unlock(file->handle, 0, NODE_HEADER_SIZE);
    file_close(file->handle);
    file->handle = NO_HANDLE;
}

NodeFit node_file_fit(NodeFile* file, uint16_t node) {
    if (node == 0) return NodeFit::failed;
    const NodeFileHeader& h = file->header;
    const int64_t full = node_file_full_size(h);
    const bool cut = file->size < full;
    const bool damaged = !file->header_whole || h.record_size < NodeRecord::SIZE || full > SEEK_LIMIT ||
                         (cut && full > NODE_COMPLETE_LIMIT);
    NodeFit fit = NodeFit::fits;
    if (damaged) {
        fit = rebuild(file, node) ? NodeFit::rebuilt : NodeFit::failed;
    } else {
        // A file cut short (a full disk, a copy that stopped) still holds whole records of other
        // nodes: it gets back its length with zeros where its bytes are missing, under the header
        // lock this door holds, so no record another node wrote is lost. DOS's write of nothing
        // at the full length sets the file's end there; the bytes it adds read as zeros.
        if (cut) {
            if (write_at(file->handle, full, ZEROS, 0)) file->size = full;
            else fit = NodeFit::failed;
        }
        if (fit != NodeFit::failed && h.node_count < node) fit = extend(file, node) ? NodeFit::extended : NodeFit::failed;
        if (fit != NodeFit::failed && cut) fit = NodeFit::completed;
    }
    if (fit == NodeFit::failed) file->io_failed = true;
    return fit;
}

// ---- records and bits ----

bool node_record_read(NodeFile* file, uint16_t node, NodeRecord* out) {
    if (node == 0 || node > file->header.node_count) return false;
    return read_at(file->handle, node_record_offset(file->header, node), out->bytes, NodeRecord::SIZE) == NodeRecord::SIZE;
}

bool node_record_update(NodeFile* file, uint16_t node, bool (*change)(NodeRecord* record, void* context), void* context) {
    if (node == 0 || node > file->header.node_count) return false;
    const int64_t offset = node_record_offset(file->header, node);
    // The whole record is locked (the BBS's bytes past the door's 104 too); a damaged file
    // with shorter records still gets the 104 bytes that are read and written covered.
    const uint16_t length = file->header.record_size > NodeRecord::SIZE ? file->header.record_size : NodeRecord::SIZE;
    if (offset + length > SEEK_LIMIT) return false;
    if (!lock_or_note(file, static_cast<uint32_t>(offset), length)) return false;
    NodeRecord record;
    const int32_t got = read_at(file->handle, offset, record.bytes, NodeRecord::SIZE);
    bool ok = got == NodeRecord::SIZE;
    if (got < 0) file->io_failed = true;
    if (ok && change(&record, context)) {
        ok = write_at(file->handle, offset, record.bytes, NodeRecord::SIZE);
        if (!ok) file->io_failed = true;
    }
    file_unlock(file->handle, static_cast<uint32_t>(offset), length);
    return ok;
}

bool node_in_use(NodeFile* file, uint16_t node) {
    if (node == 0 || node > file->header.node_count) return false;
    uint8_t byte = 0;
    if (!node_read_in_use(file, static_cast<uint16_t>((node - 1) / 8), &byte, 1)) return false;
    return (byte >> ((node - 1) % 8)) & 1;
}

bool node_set_in_use(NodeFile* file, uint16_t node, bool in_use) {
    if (node == 0 || node > file->header.node_count) return false;
    const uint32_t offset = node_in_use_offset(file->header) + (node - 1u) / 8u;
    const uint8_t mask = static_cast<uint8_t>(1u << ((node - 1u) % 8u));
    if (!lock_or_note(file, offset, 1)) return false;
    uint8_t byte = 0;
    const int32_t got = read_at(file->handle, offset, &byte, 1);
    bool ok = got >= 0;
    const uint8_t changed = in_use ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
    if (ok && (changed != byte || got == 0)) ok = write_at(file->handle, offset, &changed, 1);
    if (!ok) file->io_failed = true;
    file_unlock(file->handle, offset, 1);
    return ok;
}

bool node_read_in_use(NodeFile* file, uint16_t first, uint8_t* out, uint16_t count) {
    std::memset(out, 0, count);
    const int32_t got = read_at(file->handle, static_cast<int64_t>(node_in_use_offset(file->header)) + first, out, count);
    return got >= 0;
}

// ---- what another node does ----

namespace {

struct ChatRequest {
    uint16_t from;   // the node asking
    bool left;       // the request is in the record
};

bool leave_request(NodeRecord* record, void* context) {
    ChatRequest* request = static_cast<ChatRequest*>(context);
    if (field_byte(*record, node_fields::status) == 0) return false;   // nobody there to ask
    set_field_word(*record, node_fields::chat_request, request->from);
    request->left = true;
    return true;
}

}  // namespace

bool node_request_chat(std::string_view name, uint16_t node, uint16_t from) {
    NodeFile file;
    if (!node_file_open(name, &file)) return false;
    ChatRequest request{from, false};
    const bool written = node_record_update(&file, node, leave_request, &request);
    node_file_close(&file);
    return written && request.left;
}

// ---- locks ----

bool node_lock(int16_t handle, uint32_t offset, uint16_t length) {
    const int rounds = retry_count() < 1 ? 1 : retry_count();
    const int tries = rounds * NODE_LOCK_TRIES_PER_ROUND;
    for (int attempt = 1;; ++attempt) {
        if (file_lock(handle, offset, length)) return true;
        const uint16_t error = last_file_error();
        if (!lock_failed_for_now(error)) return false;   // the file layer has reported it
        if (attempt == tries) {
            report_file_error(FILE_OP_LOCK, error);
            return false;
        }
        pause_ms(NODE_LOCK_PAUSE_MS);
    }
}
