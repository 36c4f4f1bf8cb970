// The text-file device: every text file of the door (its configuration file,
// PCBOARD.DAT, the caller log, "$door.err", the debug file, the translation and
// input files) is read and written through these buffered streams, which sit on
// the retrying file layer (file_access.h) and so share its deny-none opens,
// retries, one-line diagnostics and current_file_name.
//
// Lines end in CR LF when written; CR LF, LF or a lone CR ends a line read. A
// Ctrl-Z ends the data. Appending starts at the first Ctrl-Z of the file's last
// 128-byte block, so files that older tools padded with Ctrl-Z stay clean.
//
// The files the door appends to (the caller log, "$door.err", the debug file)
// may be shared by every node at once. An appending stream therefore writes
// whole lines only (up to 510 characters each), and each write goes to the
// file's end as it is at that moment, under an exclusive lock on the
// file's append-lock byte that every appending node takes: two nodes' lines
// follow one another and none lands on another. The Ctrl-Z rule applies to the
// stream's first write.
//
// I/O results are the classic codes: 0 ok, DOS codes from the opens (2 for a
// missing file, silently; 65535 after a reported failure), 100 a failed read,
// 101 a failed write, 103 the stream not open, 104 not open for reading, 105
// not open for writing. Opens hand their result back directly; the other
// operations leave theirs pending for text_io_result. A short write (a full
// disk) is not an error here: the stream goes on as if the bytes were written.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/util/short_string.h"

constexpr int TEXT_BUFFER_SIZE = 128;          // reading and rewriting
constexpr int TEXT_APPEND_BUFFER_SIZE = 512;   // appending: room for a whole line of any text the door writes
constexpr uint32_t TEXT_APPEND_LOCK_OFFSET = 0x7FFFFFFF;   // the byte appenders lock: past any text file's end
constexpr uint32_t TEXT_APPEND_LOCK_WAIT_MS = 2000;        // how long an append waits for another node's

constexpr uint16_t IO_READ_ERROR = 100;       // "Disk read error"
constexpr uint16_t IO_WRITE_ERROR = 101;      // "Disk write error"
constexpr uint16_t IO_NOT_OPEN = 103;         // "File not open"
constexpr uint16_t IO_NOT_FOR_INPUT = 104;    // "File not open for input"
constexpr uint16_t IO_NOT_FOR_OUTPUT = 105;   // "File not open for output"

enum TextMode : uint8_t {
    TEXT_CLOSED,   // not open (also a stream never assigned)
    TEXT_INPUT,    // opened by text_reset
    TEXT_OUTPUT,   // opened by text_rewrite or text_append
};

struct TextFile {
    int16_t handle;                    // DOS handle from the file layer; -1 while closed
    TextMode mode;                     // what the stream is open for
    ShortString<64> name;              // the name given to assign_text
    uint8_t buffer[TEXT_APPEND_BUFFER_SIZE];  // the stream's own buffer (only 128 bytes of it unless appending)
    uint8_t* data;                     // the buffer in use: buffer, or one given by text_set_buffer
    uint16_t capacity;                 // bytes of data
    uint16_t buffer_pos;               // next byte to take (input) or free place (output)
    uint16_t buffer_end;               // bytes the latest fill brought (input)
    uint16_t io_result;                // first I/O error since text_io_result was last read; 0 none
    bool data_ended;                   // input: a fill brought nothing or failed; no more fills
    bool appending;                    // opened by text_append: whole lines, each write at the file's end
    bool appended;                     // appending: the first write is done (the Ctrl-Z rule is behind us)
};

// Gives the stream its name (cut to 64 characters), which also becomes the
// current file name; the stream is closed, its handle -1, its buffer empty.
void assign_text(TextFile* file, std::string_view name);
// Makes the stream use `buffer` of `size` bytes instead of its own 128 (a null buffer gives
// its own back); call it after assign_text or an open, before the first read or write. The
// buffer must outlive the stream's use of it.
void text_set_buffer(TextFile* file, uint8_t* buffer, uint16_t size);
// Opens the named file for reading; returns 0, 2 silently for a missing file,
// or the file layer's code (65535 after a reported failure).
uint16_t text_reset(TextFile* file);
// Creates the file (or empties it) for writing; returns 0 or 65535 after a report.
uint16_t text_rewrite(TextFile* file);
// Opens the file for writing at its end (at its first trailing Ctrl-Z), creating
// it when missing; returns 0 or the file layer's failure code. Lines written
// go out whole, each at the end the file has when it is written (see above).
uint16_t text_append(TextFile* file);
// True when no data is left to read: end of file or a Ctrl-Z (104 pending and
// true when the stream is not open for reading).
bool text_eof(TextFile* file);
// Reads the next line (without its line end) into line; a line longer than 255
// characters keeps its first 255 and the rest is skipped. At the end of the data
// line is empty. False when a read failed or the stream is not open for reading.
bool text_read_line(TextFile* file, ShortString<255>* line);
// Reads the next character (line ends included); false, with Ctrl-Z in c, at
// the end of the data, after a failed read or when not open for reading.
bool text_read_char(TextFile* file, char* c);
// Writes the text; the buffer goes to the file as it fills. 105 pending when
// the stream is not open for writing, 101 when a write failed.
void text_write(TextFile* file, std::string_view text);
// Writes the text and CR LF.
void text_write_line(TextFile* file, std::string_view text);
// Writes out what is buffered and closes the file; 103 pending when it was not open.
void text_close(TextFile* file);
// The pending I/O result, cleared by reading it.
uint16_t text_io_result(TextFile* file);
// Ends the program with a run-time error when an I/O result is pending (for
// the streams whose write failures the door cannot go on after).
void text_check_io(TextFile* file);
