// Buffered text streams over the retrying file layer.
#include "kit/files/text_file.h"

#include <cstring>

#include "kit/files/file_access.h"
#include "kit/platform/dos_errors.h"
#include "kit/platform/dos_files.h"
#include "kit/platform/runtime.h"
#include "kit/util/control_chars.h"

namespace {


void set_result(TextFile* file, uint16_t code) {
    if (file->io_result == 0) file->io_result = code;
}

// True when the stream is open for reading; otherwise records why not.
bool check_input(TextFile* file) {
    if (file->mode == TEXT_INPUT) return true;
    set_result(file, file->mode == TEXT_CLOSED ? IO_NOT_OPEN : IO_NOT_FOR_INPUT);
    return false;
}

bool check_output(TextFile* file) {
    if (file->mode == TEXT_OUTPUT) return true;
    set_result(file, file->mode == TEXT_CLOSED ? IO_NOT_OPEN : IO_NOT_FOR_OUTPUT);
    return false;
}

// Brings the next buffer-full of bytes in. A failed read ends the data with
// 100 pending, so nothing that was not read is ever handed out.
void fill(TextFile* file) {
    file->buffer_pos = 0;
    file->buffer_end = 0;
    const int32_t got = file_read(file->handle, file->data, file->capacity);
    if (got < 0) {
        set_result(file, IO_READ_ERROR);
        file->data_ended = true;
        return;
    }
    file->buffer_end = static_cast<uint16_t>(got);
    if (got == 0) file->data_ended = true;
}

// The next byte without taking it; false at the end of the data (end of file or Ctrl-Z).
bool peek(TextFile* file, uint8_t* c) {
    if (file->buffer_pos >= file->buffer_end) {
        if (file->data_ended) return false;
        fill(file);
        if (file->buffer_pos >= file->buffer_end) return false;
    }
    *c = file->data[file->buffer_pos];
    return *c != CTRL_Z;
}

// Opens the stream's file again on a fresh descriptor, in place of the one it has.
bool reopen_for_append(TextFile* file) {
    file_close(file->handle);
    file->handle = file_open(file->name.view(), FILE_READ_WRITE);
    return file->handle != NO_HANDLE;
}

// Writes the first count bytes of the buffer where an append belongs: under
// the append lock, at the first trailing Ctrl-Z for the stream's first write
// and at the file's end after that. Another node's lines written since are
// kept: the end is found anew each time. A write refused outright (nothing of
// it written: on a cluster file system, a descriptor whose lock the server
// gave to another host after a cut link) has been reported; the file is opened
// again and the bytes written whole on the fresh descriptor, for retry_count
// attempts in all.
void write_appended(TextFile* file, uint16_t count) {
    for (int attempt = 1;; ++attempt) {
        // A lock that cannot be had in time (a node stopped while holding it) does
        // not cost the line: it is written all the same.
        const bool locked = file_lock_wait(file->handle, TEXT_APPEND_LOCK_OFFSET, 1, TEXT_APPEND_LOCK_WAIT_MS);
        const int32_t at = file->appended ? file_seek(file->handle, 0, DOS_SEEK_END) : file_seek_text_end(file->handle);
        const bool refused = at < 0 || file_write(file->handle, file->data, count) == FILE_FAILED;
        if (locked) file_unlock(file->handle, TEXT_APPEND_LOCK_OFFSET, 1);
        if (!refused) {
            file->appended = true;
            return;
        }
        if (attempt >= retry_count() || !reopen_for_append(file)) {
            set_result(file, IO_WRITE_ERROR);
            if (file->handle == NO_HANDLE) file->mode = TEXT_CLOSED;
            return;
        }
    }
}

// Writes out the first count bytes of the buffer and keeps the rest at its start.
void write_out(TextFile* file, uint16_t count) {
    if (file->appending) {
        write_appended(file, count);
    } else if (file_write(file->handle, file->data, count) == FILE_FAILED) {
        // A short write (full disk) goes unnoticed by design; only a reported DOS failure counts.
        set_result(file, IO_WRITE_ERROR);
    }
    const uint16_t rest = static_cast<uint16_t>(file->buffer_pos - count);
    if (rest > 0) std::memmove(file->data, file->data + count, rest);
    file->buffer_pos = rest;
}

void flush(TextFile* file) {
    if (file->buffer_pos == 0) return;
    write_out(file, file->buffer_pos);
}

// The buffer is full. An appending stream writes the whole lines in it and
// keeps the line begun at the end for the next write; a line that fills the
// whole buffer by itself goes out as it is.
void flush_full(TextFile* file) {
    if (!file->appending) return flush(file);
    uint16_t whole = file->buffer_pos;
    while (whole > 0 && file->data[whole - 1] != LF) --whole;
    write_out(file, whole > 0 ? whole : file->buffer_pos);
}

void opened(TextFile* file, int16_t handle, TextMode mode) {
    file->handle = handle;
    file->mode = mode;
    file->buffer_pos = 0;
    file->buffer_end = 0;
    file->data_ended = false;
    file->appending = false;
    file->appended = false;
    // The stream's own buffer is 128 bytes unless it appends (text_append widens it).
    if (file->data == file->buffer) file->capacity = TEXT_BUFFER_SIZE;
}

uint16_t open_failed(TextFile* file) {
    file->handle = NO_HANDLE;
    file->mode = TEXT_CLOSED;
    return file_access.last_open_result != 0 ? file_access.last_open_result : FILE_FAILED;
}

// A stream opened again is closed first, as a text file is on reopening.
void close_if_open(TextFile* file) {
    if (file->mode == TEXT_CLOSED) return;
    if (file->mode == TEXT_OUTPUT) flush(file);
    file_close(file->handle);
    file->handle = NO_HANDLE;
    file->mode = TEXT_CLOSED;
}

}  // namespace

void assign_text(TextFile* file, std::string_view name) {
    file->name = name;
    set_current_file_name(file->name.view());
    file->handle = NO_HANDLE;
    file->mode = TEXT_CLOSED;
    file->buffer_pos = 0;
    file->buffer_end = 0;
    file->io_result = 0;
    file->data_ended = false;
    file->appending = false;
    file->appended = false;
    file->data = file->buffer;
    file->capacity = TEXT_BUFFER_SIZE;
}

void text_set_buffer(TextFile* file, uint8_t* buffer, uint16_t size) {
    if (buffer == nullptr || size == 0) {
        buffer = file->buffer;
        size = TEXT_BUFFER_SIZE;
    }
    file->data = buffer;
    file->capacity = size;
    file->buffer_pos = 0;
    file->buffer_end = 0;
}

uint16_t text_reset(TextFile* file) {
    close_if_open(file);
    const int16_t handle = file_open(file->name.view(), FILE_READ);
    if (handle == NO_HANDLE) return open_failed(file);
    opened(file, handle, TEXT_INPUT);
    return 0;
}

uint16_t text_rewrite(TextFile* file) {
    close_if_open(file);
    const int16_t handle = file_create(file->name.view());
    if (handle == NO_HANDLE) return open_failed(file);
    opened(file, handle, TEXT_OUTPUT);
    return 0;
}

uint16_t text_append(TextFile* file) {
    close_if_open(file);
    int16_t handle = NO_HANDLE;
    // A missing file is created, but never emptied: another node may create it
    // and write its first line in the same moment.
    if (!file_exists(file->name.view())) {
        handle = file_create_new(file->name.view());
        if (handle == NO_HANDLE && file_access.last_open_result != DOS_FILE_EXISTS) return open_failed(file);
    }
    if (handle == NO_HANDLE) {
        handle = file_open(file->name.view(), FILE_READ_WRITE);
        if (handle == NO_HANDLE) return open_failed(file);
        // Without a known end, writes would land at the start of the file, over its first lines.
        if (file_seek_text_end(handle) < 0) {
            file_close(handle);
            file->handle = NO_HANDLE;
            file->mode = TEXT_CLOSED;
            return FILE_FAILED;
        }
    }
    opened(file, handle, TEXT_OUTPUT);
    file->appending = true;
    if (file->data == file->buffer) file->capacity = TEXT_APPEND_BUFFER_SIZE;
    return 0;
}

bool text_eof(TextFile* file) {
    if (!check_input(file)) return true;
    uint8_t c;
    return !peek(file, &c);
}

bool text_read_line(TextFile* file, ShortString<255>* line) {
    line->clear();
    if (!check_input(file)) return false;
    const uint16_t before = file->io_result;
    uint8_t c;
    while (peek(file, &c)) {
        ++file->buffer_pos;
        if (c == LF) break;
        if (c == CR) {
            if (peek(file, &c) && c == LF) ++file->buffer_pos;
            break;
        }
        line->append(static_cast<char>(c));   // cut silently at 255: the rest of the line is skipped
    }
    return file->io_result == before;   // false only when this read failed
}

bool text_read_char(TextFile* file, char* c) {
    *c = static_cast<char>(CTRL_Z);
    if (!check_input(file)) return false;
    uint8_t byte;
    if (!peek(file, &byte)) return false;
    ++file->buffer_pos;
    *c = static_cast<char>(byte);
    return true;
}

void text_write(TextFile* file, std::string_view text) {
    if (!check_output(file)) return;
    while (!text.empty()) {
        size_t room = static_cast<size_t>(file->capacity - file->buffer_pos);
        size_t n = text.size() < room ? text.size() : room;
        std::memcpy(file->data + file->buffer_pos, text.data(), n);
        file->buffer_pos = static_cast<uint16_t>(file->buffer_pos + n);
        text.remove_prefix(n);
        if (file->buffer_pos == file->capacity) flush_full(file);
    }
}

void text_write_line(TextFile* file, std::string_view text) {
    text_write(file, text);
    text_write(file, "\r\n");
}

void text_close(TextFile* file) {
    if (file->mode == TEXT_CLOSED) {
        set_result(file, IO_NOT_OPEN);
        return;
    }
    close_if_open(file);
}

uint16_t text_io_result(TextFile* file) {
    const uint16_t result = file->io_result;
    file->io_result = 0;
    return result;
}

void text_check_io(TextFile* file) {
    const uint16_t result = text_io_result(file);
    if (result != 0) runtime_error(result, 0);
}
