// Must-succeed file operations and the kit's small warnings.
#include "kit/errors/io_checks.h"

#include "kit/errors/error_hooks.h"
#include "kit/errors/fatal.h"
#include "kit/files/file_access.h"
#include "kit/platform/dos_files.h"
#include "kit/state/door_state.h"

IoCheckState io_checks = {99, 0};

namespace {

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
    door.message_params.param4 = current_file_name();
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
    handle_file_name(handle);
    door.message_params.param5 = written;
    door.message_params.param6 = count;
    fatal_error("WRITE FAILURE, FN=$4$ AX=$5W$ CX=$6W$");
}

void read_exact(int16_t handle, void* buffer, uint16_t count, int32_t position) {
    door.message_params.param7 = position;
    const int32_t got = file_read(handle, buffer, count);
    if (got == count) return;
    handle_file_name(handle);
    door.message_params.param5 = count;
    door.message_params.param6 = got < 0 ? FILE_FAILED : static_cast<uint16_t>(got);
    fatal_error("READ FAILURE, FN=$4$ B=$5W$ N=$6W$ P=$7L$");
}

namespace {

// Ends the door with `message` when record n lies past the end of the file: reading or
// writing it would leave a gap of records nobody wrote.
void check_record_in_file(int16_t handle, uint16_t n, uint16_t size, std::string_view message) {
    const uint16_t records = record_count(handle, size);
    if (n <= records) return;
    handle_file_name(handle);
    door.message_params.param5 = n;
    door.message_params.param6 = records;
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
    check_record_in_file(handle, n, size, "ATTEMPTED WRITE BEYOND EOF, FN=$4$ N=$5W$ EOF=$6W$");
    file_seek_record(handle, n, size, DOS_SEEK_START);
    write_exact(handle, buffer, size);
    file_close(handle);
}

// ---- warnings ----

void warn_command_line(ShortString<255>* command) {
    if (command->length() < COMMAND_LINE_LIMIT) return;
    error_hooks.log_message("WARNING: COMMAND LINE TOO LONG!", true);
    error_hooks.log_message(command->view(), true);
    error_hooks.log_message("PLEASE RE-CONFIGURE TO USE SHORTER DIRECTORY NAMES.", true);
    command->clear();
}

void warn_disconnect(int16_t minutes) {
    door.message_params.param5 = static_cast<uint16_t>(minutes < 0 ? 0 : minutes);
    error_hooks.emit_text("$RED$Warning: Automatic disconnect in ($5W$) minute");
    error_hooks.emit_unexpanded_line(minutes == 1 ? "! " : "s! ");
}

bool check_disconnect_warning(int16_t minutes_left) {
    if (minutes_left == io_checks.last_warned_minutes || door.run_mode != '-') return false;
    io_checks.last_warned_minutes = minutes_left;
    if (minutes_left >= DISCONNECT_WARNING_MINUTES) return false;
    error_hooks.clear_line(0);
    warn_disconnect(minutes_left);
    error_hooks.beep();
    return true;
}

void count_input_error(int16_t limit) {
    if (limit <= 0) {
        io_checks.input_errors = 0;
        return;
    }
    io_checks.input_errors = static_cast<int16_t>(io_checks.input_errors + 1);
    if (io_checks.input_errors < limit) return;
    error_hooks.emit_newline();
    error_hooks.log_message("Excessive Input Errors!", true);
    error_hooks.end_call();
}
