// PCBOARD.DAT, the BBS's configuration of one value per numbered line, read
// into pcb_config; and the line reader for such files, which the door's other
// list files use too.
#pragma once

#include <cstdint>

#include "kit/files/text_file.h"
#include "kit/util/control_chars.h"
#include "kit/util/heap_string.h"
#include "kit/util/short_string.h"

constexpr uint16_t READBAS_BUFFER_SIZE = 8704;

struct ReadbasState {
    TextFile readbas_file;        // the open configuration file
    uint8_t* readbas_buffer;      // its input buffer, from DOS memory while a file is open
    ShortString<50> readbas_name; // the open file's name, for the nesting warning
    bool readbas_ok;              // the last openfile succeeded
    bool readbas_open;            // a file is open (readbas_file and readbas_buffer are valid)
    bool at_ctrl_z;               // a Ctrl-Z was read: the file's data has ended
    char comment_char;            // starts a comment in read_config_line ("#"; ";" once the translation file is read)
};

extern ReadbasState readbas;

// Opens a configuration file for reading (readbas_ok tells whether it opened); a file still
// open is abandoned with a warning in the caller log.
void openfile(std::string_view name);
// True at the end of the file's data (end of file or a Ctrl-Z).
bool readbas_eof();
// Closes the file and releases its buffer.
void readbas_close();
// The next line, cut to max - 1 characters; the single Ctrl-Z at the end of the file.
ShortString<255> read_line(int max);
// read_line without leading blanks and control characters, cut before a comment.
ShortString<255> read_config_line(int max);
// The next comma-separated field, at most max characters; Ctrl-Z at the end of the file.
ShortString<255> read_field(int max);
// A directory field: upper case, without a trailing backslash.
ShortString<255> read_dir_field();
// A field's digits as a number (0 when it has none).
uint16_t read_int_field();
// A line as a 16-bit decimal number: 0 unless the line is a clean number; a clean number
// outside -32768..32767 is a range error.
int16_t read_int_line();
// A line as a 32-bit decimal number, 0 unless the line is a clean number.
int32_t read_long_line();
// A line as a switch: true when it begins with "-" or "Y".
bool read_bool_line();
// A line stored as a heap string.
void read_heap_line(HeapString* target);
// Consumes one line, or n of them.
void skip_line();
void skip_lines(int n);

// Reads PCBOARD.DAT from the system directory into pcb_config; ends the door (code 108) when
// it cannot be opened.
void read_pcboard_dat();
