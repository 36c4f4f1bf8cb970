// Must-succeed file operations.
#include "kit/errors/io_checks.h"

#include "kit/errors/fatal.h"
#include "kit/files/file_access.h"
#include "kit/files/memory.h"
#include "kit/platform/dos_files.h"
#include "kit/state/door_state.h"

namespace {

// Records up to this size keep their old bytes on the stack while they are
// rewritten; larger ones in a DOS memory buffer.
constexpr uint16_t RECORD_SAVE_SIZE = 1024;

// The number of whole records of size bytes in the handle's file. A failed
// seek counts as an empty file; more records than a 16-bit count holds show as 65535.
uint16_t record_count(int16_t handle, uint16_t size) {
    const int32_t end = file_seek(handle, 0, DOS_SEEK_END);
    if (end <= 0 || size == 0) return 0;
    const uint32_t records = static_cast<uint32_t>(end) / size;
    return records > 65535 ? 65535 : static_cast<uint16_t>(records);
}

}  // namespace

// ---- must-succeed file operations ----

void handle_file_name(int16_t handle) {
    if (handle >= FIRST_NAMED_HANDLE && handle <= LAST_NAMED_HANDLE) set_current_file_name(handle_name(handle).view());
    set_message_param4(current_file_name());
}

int16_t open_or_fail(const ShortString<128>& name, uint8_t mode, uint16_t place) {
    const ShortString<64> cut = name;
    const int16_t handle = file_open(cut.view(), mode);
    if (handle == NO_HANDLE) fatal_open_error(place);
    return handle;
}

void write_exact(int16_t handle, const void* buffer, uint16_t count) {
    const uint16_t written = file_write(handle, buffer, count);
    if (!write_short()) return;
    write_failure(handle, written, count);
}

void write_failure(int16_t handle, uint16_t written, uint16_t count) {
    handle_file_name(handle);
    set_message_param5(written);
    set_message_param6(count);
    fatal_error("WRITE FAILURE, FN=$4$ AX=$5W$ CX=$6W$");
}

void read_exact(int16_t handle, void* buffer, uint16_t count, int32_t position) {
    set_message_param7(position);
    const int32_t got = file_read(handle, buffer, count);
    if (got == count) return;
    handle_file_name(handle);
    set_message_param5(count);
    set_message_param6(got < 0 ? FILE_FAILED : static_cast<uint16_t>(got));
    fatal_error("READ FAILURE, FN=$4$ B=$5W$ N=$6W$ P=$7L$");
}

namespace {

// Undoes a record write that came out short: of the `written` bytes that went
// out at position, those over the file's old bytes get the saved old bytes
// back (old_bytes of them were read), and those past the file's old end
// (old_end) are cut off again. The door ends right after this, so a failure
// here is only reported.
void put_back(int16_t handle, uint32_t position, const uint8_t* old, int32_t old_bytes, uint16_t written,
              uint32_t old_end) {
    if (written == FILE_FAILED || written == 0) return;   // nothing of the new record went out
    const uint32_t end = position + written;
    const uint32_t inside_end = end < old_end ? end : old_end;
    if (inside_end > position) {
        const uint32_t overwritten = inside_end - position;
        if (old_bytes >= 0 && static_cast<uint32_t>(old_bytes) >= overwritten)
            file_write_at(handle, position, old, static_cast<uint16_t>(overwritten));
    }
    if (end > old_end && file_seek(handle, static_cast<int32_t>(old_end), DOS_SEEK_START) >= 0)
        file_write(handle, old, 0);   // a write of nothing ends the file here
    file_commit(handle);
}

// Ends the door with `message` when record n lies past the end of the file: reading or
// writing it would leave a gap of records nobody wrote.
void check_record_in_file(int16_t handle, uint16_t n, uint16_t size, std::string_view message) {
    const uint16_t records = record_count(handle, size);
    if (n <= records) return;
    handle_file_name(handle);
    set_message_param5(n);
    set_message_param6(records);
    fatal_error(message);
}

}  // namespace

void read_record(const ShortString<128>& name, uint16_t n, void* buffer, uint16_t size) {
    const int16_t handle = open_or_fail(name, FILE_READ, PLACE_READ_RECORD);
    check_record_in_file(handle, n, size, "ATTEMPTED READ BEYOND EOF, FN=$4$ N=$5W$ EOF=$6W$");
    file_seek_record(handle, n, size, DOS_SEEK_START);
    read_exact(handle, buffer, size, static_cast<int32_t>(static_cast<uint32_t>(n) * size));
    file_close(handle);
}

void write_record(const ShortString<128>& name, uint16_t n, const void* buffer, uint16_t size) {
    const int16_t handle = open_or_fail(name, FILE_READ_WRITE, PLACE_WRITE_RECORD);
    const int32_t old_end = file_seek(handle, 0, DOS_SEEK_END);
    check_record_in_file(handle, n, size, "ATTEMPTED WRITE BEYOND EOF, FN=$4$ N=$5W$ EOF=$6W$");
    const uint32_t position = static_cast<uint32_t>(n) * size;
    // The record as the file holds it now, to put back should the new one go
    // out short (another node's change since we read it included).
    uint8_t saved_here[RECORD_SAVE_SIZE];
    uint8_t* saved = saved_here;
    if (size > RECORD_SAVE_SIZE) dos_getmem(&saved, size);
    int32_t old_bytes = 0;
    if (old_end > 0 && position < static_cast<uint32_t>(old_end)) old_bytes = file_read_at(handle, position, saved, size);
    const uint16_t written = file_write_at(handle, position, buffer, size);
    if (write_short()) {
        put_back(handle, position, saved, old_bytes, written, old_end > 0 ? static_cast<uint32_t>(old_end) : 0);
        write_failure(handle, written, size);
    }
    if (saved != saved_here) free_dos_block(&saved);
    // The BBS reads the record after the door has gone: it must be on the disk by then.
    file_commit(handle);
    file_close(handle);
}
