// What a COM port is connected to: a caller on standard input and output, a
// serial line or pty, an inherited socket (raw or telnet), a socket we listen or
// connect on (raw or telnet), or an in-memory far end for tests.
//
// KESCOMn (n = 1 to 8) chooses the line of COM port n, read when the port is
// first used:
//   stdio                    the caller is on descriptors 0 and 1; a client's CR LF or
//                            CR NUL arrives as one CR, and a terminal is put in raw mode
//                            for the run (its modes come back on every way out)
//   telnet-stdio             the same with the telnet protocol on it (a BBS that passes
//                            the raw telnet stream)
//   tty:PATH                 a serial device or pty, raw; DCD, CTS and DTR through
//                            the modem-control ioctls where the device has them; PATH
//                            must be a terminal device
//   fd:N                     an inherited, connected socket, pipe or terminal, bytes as
//                            they are
//   telnet-fd:N              an inherited socket with the telnet protocol on it
//   raw-fd:N                 an inherited socket without telnet (a BBS that has decoded
//                            it already); a client's CR LF or CR NUL is one CR, as on stdio
//   telnet-listen:HOST:PORT  waits for one telnet caller (for trying the door by hand)
//   telnet-connect:HOST:PORT connects out, with the telnet protocol
//   raw-listen:HOST:PORT     waits for one caller, without telnet
//   raw-connect:HOST:PORT    connects out without telnet (a BBS that listens for its door
//                            and relays its caller's bytes)
// A descriptor of fd:, telnet-fd: and raw-fd: is never one the door opened itself (its
// wake pipe, a file it reads); a line of the wrong kind is no line, and nothing is read
// from or written to it.
// Without KESCOMn a port has nothing on it: no carrier, and what it sends is lost.
//
// The devices (UART, FOSSIL) never touch a descriptor: they hand bytes to
// transport_give and take them with transport_take, which work on buffers.
// The host is reached in transport_pump, one read and one write per batch,
// never per byte, and nothing blocks: a descriptor that will not take more
// leaves the bytes buffered, and then transport_give takes nothing, which is
// how a stalled caller pushes back into the devices.
//
// KESCHARSETn (or KESCHARSET for every line) is cp437 (the default: bytes as they are),
// utf8 (every byte from 80h up leaves as the UTF-8 of its code page 437 glyph, and the
// caller's UTF-8 comes back as code page 437 where the PC has the glyph, else is dropped)
// or auto (cp437 until the door's terminal check calls transport_set_utf8).
//
// KESBAUD=N paces every line at N bits per second (10 bits a byte) on the
// door's clock, both ways. KESFAULTS drop-carrier:COMn:BYTES hangs the line up
// after BYTES bytes were sent. SIGHUP or SIGTERM (the caller is gone) reads as
// no carrier on every line.
#pragma once

#include <cstdint>
#include <termios.h>

#include "kit/platform/interrupts.h"

constexpr int TRANSPORT_LINES = 8;            // COM1..COM8
constexpr int TRANSPORT_BUFFER_SIZE = 4096;   // bytes buffered each way between the host and a device
constexpr int MEMORY_LINE_SIZE = 65536;       // bytes the in-memory far end holds each way

enum class TransportKind : uint8_t {
    none,            // nothing connected
    stdio,           // descriptors 0 and 1
    telnet_stdio,    // descriptors 0 and 1 with telnet
    tty,             // a serial device or pty
    fd,              // an inherited descriptor
    telnet_fd,       // an inherited socket with telnet
    telnet_listen,   // a telnet caller we accepted
    telnet_connect,  // a telnet server we connected to
    raw_fd,          // an inherited socket without telnet
    raw_listen,      // a plain caller we accepted
    raw_connect,     // a plain server we connected to
    memory,          // the in-memory far end of the tests
};

struct Transport;

// What the caller's terminal shows: the line's character set.
enum class LineCharset : uint8_t {
    cp437,   // bytes as they are
    utf8,    // code page 437 glyphs as UTF-8 both ways
    detect,  // cp437 until the terminal's answer says (KESCHARSET=auto)
};

// One implementation per kind: the descriptor kinds in transport_fd.cpp, the
// in-memory far end in transport_memory.cpp. The common layer (transport.cpp)
// calls these only while the line is open and not hung up.
struct TransportOps {
    // The far end lives in this process and takes bytes as they are written:
    // transport_give hands them straight to write (a stall is felt at once),
    // nothing is buffered for it or watched with poll, and as a pump costs no
    // system call it runs at every port access.
    bool direct;
    // Connects the line as arg says (the text after "kind:"); false when it
    // cannot, with the reason as a host notice.
    bool (*open)(Transport* t, const char* arg);
    // Non-blocking read of at most max bytes into buf: the count, 0 when none
    // is waiting, -1 when the far end has gone.
    int32_t (*read)(Transport* t, uint8_t* buf, int32_t max);
    // Non-blocking write of at most n bytes: the count taken (0 when it would
    // block), -1 when the far end has gone.
    int32_t (*write)(Transport* t, const uint8_t* buf, int32_t n);
    // Carrier detect as the line reports it (a modem's DCD; else "connected").
    bool (*carrier)(Transport* t);
    // Sets DTR; true when lowering it hung the line up (a line without modem
    // lines), which the common layer then records.
    bool (*set_dtr)(Transport* t, bool on);
    // Clear to send as the line reports it (true where there is no such line).
    bool (*cts)(Transport* t);
    // Ends the call on the host side for good, so the far end sees its stream
    // end; the common layer then records the line as hung up.
    void (*hang_up)(Transport* t);
    // Puts back what open changed on the host (descriptor flags, a tty's
    // modes), at the program's end, without closing anything.
    void (*restore)(Transport* t);
    // Puts back what open changed and closes what it made.
    void (*close)(Transport* t);
};

struct Transport {
    const TransportOps* ops;     // the kind's operations; nullptr: nothing on the line
    TransportKind kind;          // which kind ops is
    bool looked_up;              // KESCOMn has been read (once, on first use)
    bool telnet;                 // bytes pass the telnet layer both ways
    bool fold_line_ends;         // without telnet: a NUL or LF right after a CR is dropped (stdio)
    bool after_cr;               // fold_line_ends: the last byte read was CR
    bool utf8;                   // code page 437 glyphs as UTF-8 both ways (transport_set_utf8, KESCHARSETn)
    uint8_t utf8_need;           // utf8: continuation bytes the character being read still needs
    char32_t utf8_value;         // utf8: the character being read so far
    bool hung_up;                // the far end went away or we hung up: no carrier, for good
    bool dtr;                    // the DTR level the device last set (up at start: the BBS left the call up)
    bool modem_lines;            // tty: DCD, CTS and DTR are real lines reached by ioctl
    bool carrier_seen;           // the kind's carrier as of the last pump
    bool cts_seen;               // the kind's CTS as of the last pump
    bool want_write;             // the last write would have blocked: idle waits for POLLOUT
    bool out_watched;            // the idle call wakes when fd_out takes bytes (out_buf holds some, or want_write)
    bool hangup_after_flush;     // the fault switch dropped carrier: hang up once out_buf is written
    bool plain;                  // open, up, no telnet, pacing, fault switch or direct far end, and
                                 // watched for output: transport_give may append to out_buf at once
                                 // (set by transport.cpp's note_plain whenever one of these changes)
    bool plain_cp437;            // plain and not utf8: a byte joins out_buf as it is (note_plain, with plain)
    int com;                     // port number 1..8
    int fd_in;                   // host descriptor read from, -1 none
    int fd_out;                  // host descriptor written to (may equal fd_in), -1 none
    bool socket_io;              // the descriptors are sockets: recv/send without waiting, flags untouched
    bool owns_fds;               // the line opened its descriptors itself and closes them
    int saved_flags_in;          // file status flags of fd_in before O_NONBLOCK was set; -1 untouched
    int saved_flags_out;         // the same for fd_out
    bool termios_saved;          // saved_termios holds the tty's settings from before raw mode
    struct termios saved_termios;  // put back when the line closes or the program ends
    int64_t last_pump_ns;        // host monotonic time of the last pump
    int32_t accesses_unclocked;  // port accesses transport_pump_if_due still lets pass before it reads the clock
                                 // again; 0: at the next (the idle call, a full output buffer, a new line and
                                 // every move of the line zero it, so a device that finds it above 0 knows the
                                 // line has not moved since its last access that pumped)
    int32_t drop_after;          // bytes still to send before the fault switch drops carrier; -1 never
    uint32_t baud;               // KESBAUD pacing in bits per second; 0 unpaced
    uint32_t pace_ms;            // door clock at the last credit update
    int64_t tx_credit;           // bytes the pacing lets out now, times 10000 (one byte = 10 bits)
    int64_t rx_credit;           // the same for bytes coming in
    bool pace_held_tx;           // the pacing held back bytes a device gave: the idle call wakes when one may go
    bool pace_held_rx;           // the pacing held back bytes a device asked for: the same for input
    int64_t modem_look_ns;       // host monotonic time the idle call last looked at a modem line's DCD and CTS
    int32_t in_start;            // first byte of in_buf not yet taken
    int32_t in_count;            // bytes waiting in in_buf from in_start
    int32_t out_count;           // bytes waiting at the front of out_buf
    uint8_t in_buf[TRANSPORT_BUFFER_SIZE];   // received (telnet already taken out), for the device
    uint8_t out_buf[TRANSPORT_BUFFER_SIZE];  // from the device (telnet-encoded), for the host
};

// The far end of an in-memory line, as a test drives it.
struct MemoryLine {
    bool carrier;                  // the far end's carrier (DCD) is up
    bool cts;                      // the far end lets us send (CTS)
    bool stalled;                  // the far end takes no bytes: the door's output backs up
    bool hangup_on_dtr;            // DTR low drops the carrier, as a modem does (default on)
    uint16_t dtr_drops;            // times the door lowered DTR
    int32_t to_door_start;         // first byte the far end sent that the line has not read
    int32_t to_door_count;         // bytes the far end sent, not yet read
    int32_t sent_count;            // bytes the door sent, not yet taken by the test
    uint8_t to_door[MEMORY_LINE_SIZE];  // bytes on their way to the door
    uint8_t sent[MEMORY_LINE_SIZE];     // bytes the door sent
};

constexpr int TRANSPORT_PROBLEM_SIZE = 256;   // room for the text of why a line could not be had

struct TransportState {
    Transport lines[TRANSPORT_LINES];      // COM1..COM8
    char problems[TRANSPORT_LINES][TRANSPORT_PROBLEM_SIZE];  // why KESCOMn gave no line (attach), "" when it did
    char fallbacks[TRANSPORT_LINES][64];   // the line used when KESCOMn is unset (transport_set_fallback)
    char fallback_origins[TRANSPORT_LINES][64];  // where that line was named, for its problem (transport_set_fallback)
    MemoryLine memory[TRANSPORT_LINES];    // far ends of in-memory lines
    bool safe_point_registered;            // the idle call flushes device output
    bool cleanup_registered;               // the end of the program flushes and restores the lines
    bool hangup_noted;                     // a SIGHUP/SIGTERM has been counted as a move of every line
    uint64_t move_clock;                   // the last value handed to line_moves
    uint64_t line_moves[TRANSPORT_LINES];  // COM1..COM8: changes when the line's input or modem lines may have moved
};

// The one instance; zeroed when the program loads.
extern TransportState transport_state;

// --- For the devices ---

// The part of transport_pump_if_due that reads the clock and pumps.
void transport_pump_check(int com);
// Counts a SIGHUP/SIGTERM as a move of every line, once (transport_line_moves).
void transport_note_hangup();

// Connects COM port com (1..8) as KESCOMn says, the first time it is asked;
// false when com is out of range or nothing is on the line.
bool transport_attached(int com);
// Takes at most max received bytes into buf (OUT); the count, 0 when none are
// waiting (or the pacing holds them back).
int32_t transport_take(int com, uint8_t* buf, int32_t max);
// Bytes transport_take would hand out now, before pacing.
int32_t transport_waiting(int com);
// transport_give for every case (pacing, telnet, the fault switch, a full
// buffer, a line that is down or not yet open).
int32_t transport_give_any(int com, const uint8_t* buf, int32_t n);

// The character set KESCHARSETn, else KESCHARSET, asks for on COM port com (cp437 when
// unset or not one of cp437, utf8, auto).
LineCharset transport_charset_setting(int com);
// Sends and receives COM port com's bytes as UTF-8 glyphs of code page 437 (true) or as
// they are (false), from the next byte on.
void transport_set_utf8(int com, bool on);

// Why COM port com has no line, naming the setting ("KESCOM1 is not set", "KESCOM1=bogus
// names no kind of line", "KESCOM1=fd:7: 7 is not an open descriptor", or for a fallback
// "KESCOM1 unset, DOOR32.SYS line 2: telnet-fd:7: 7 is not an open descriptor"); "" when
// it has one or was not asked for yet.
const char* transport_problem(int com);
// What the line of COM port com will be, without opening it: true with the setting in
// text ("KESCOM1=telnet-fd:3", or "KESCOM1 unset, DOOR32.SYS line 2: telnet-fd:3" when KESCOMn is unset),
// false with why it names no line, in the words transport_problem uses ("KESCOM1 is not
// set", "KESCOM1=bogus names no kind of line"). For a check before any call.
bool transport_setting(int com, char* text, int size);
// What COM port com is connected to when its KESCOMn is unset (a KESCOMn value, such as
// the descriptor a BBS's drop file hands over); nullptr or "" for nothing. origin says
// where it was named ("DOOR32.SYS line 2"), for the problem when it gives no line. The
// sysop's KESCOMn wins. Takes effect when the line is first used.
void transport_set_fallback(int com, const char* value, const char* origin);

// Hands n bytes to the line to send; the count taken, fewer when the line
// backs up. A line without carrier takes everything and loses it, as a wire does.
// Inline for what a UART does at every byte it sends on a plain, unpaced line
// that has room and is already watched for output: the bytes join the buffer.
// The part of transport_give_line for a plain line with UTF-8 on it and room for every
// glyph: the bytes join the buffer encoded.
int32_t transport_give_utf8_at_once(Transport& t, const uint8_t* buf, int32_t n);
// transport_give_line is the same for a device that has bound its line (transport_line of com).
inline int32_t transport_give_line(Transport& t, int com, const uint8_t* buf, int32_t n) {
    const uint32_t count = static_cast<uint32_t>(t.out_count);
    if (!t.plain || n <= 0 || static_cast<uint32_t>(n) * (t.utf8 ? 3u : 1u) > TRANSPORT_BUFFER_SIZE - count) [[unlikely]]
        return transport_give_any(com, buf, n);
    if (t.utf8) return transport_give_utf8_at_once(t, buf, n);
    for (uint32_t i = 0; i < static_cast<uint32_t>(n); ++i) t.out_buf[count + i] = buf[i];
    t.out_count = static_cast<int32_t>(count + static_cast<uint32_t>(n));
    // A full buffer is pumped at the next port access, not after the unclocked ones.
    if (t.out_count == TRANSPORT_BUFFER_SIZE) t.accesses_unclocked = 0;
    return n;
}
// The UTF-8 of every code page 437 byte from 80h up, built once (when a line first sends
// UTF-8): the output path looks each byte up and copies, without a conversion per byte.
struct Utf8Glyphs {
    bool built;                // the table is filled in
    uint8_t length[128];       // bytes of the glyph of 80h + i (2 or 3)
    uint8_t bytes[128][3];     // the glyph's UTF-8
};
// The one table (transport.cpp fills it).
extern Utf8Glyphs utf8_glyphs;

// transport_give_line for one byte on a plain line with room for it, as it is or as its
// UTF-8 glyph: true, the byte taken; false, nothing done, for transport_give_line to take.
inline bool transport_put_byte_at_once(Transport& t, uint8_t b) {
    const int32_t count = t.out_count;
    // The usual line, plain and code page 437, with room for more than this byte: the byte
    // joins the buffer as it is, the buffer does not fill, and two comparisons tell.
    if (t.plain_cp437 && count < TRANSPORT_BUFFER_SIZE - 1) [[likely]] {
        t.out_buf[count] = b;
        t.out_count = count + 1;
        return true;
    }
    if (!t.plain) [[unlikely]] return false;
    if (b < 0x80 || !t.utf8) {
        if (count >= TRANSPORT_BUFFER_SIZE) [[unlikely]] return false;
        t.out_buf[count] = b;
        t.out_count = count + 1;
    } else {
        if (!utf8_glyphs.built || count > TRANSPORT_BUFFER_SIZE - 3) [[unlikely]] return false;
        // Three bytes copied whatever the glyph's length: the room is there, and what lies
        // past the glyph is overwritten by the next byte.
        const uint8_t* glyph = utf8_glyphs.bytes[b - 0x80];
        t.out_buf[count] = glyph[0];
        t.out_buf[count + 1] = glyph[1];
        t.out_buf[count + 2] = glyph[2];
        t.out_count = count + utf8_glyphs.length[b - 0x80];
    }
    // A full buffer is pumped at the next port access, not after the unclocked ones.
    if (t.out_count == TRANSPORT_BUFFER_SIZE) t.accesses_unclocked = 0;
    return true;
}
inline int32_t transport_give(int com, const uint8_t* buf, int32_t n) {
    if (com < 1 || com > TRANSPORT_LINES) return transport_give_any(com, buf, n);
    return transport_give_line(transport_state.lines[com - 1], com, buf, n);
}
// True when the last bytes given have left for the host (nothing buffered).
bool transport_output_empty(int com);
// Carrier detect: connected and not hung up (a modem line's DCD), and no SIGHUP/SIGTERM.
bool transport_carrier(int com);
// Clear to send; true on lines without such a line, false with nothing attached.
bool transport_cts(int com);
// The modem lines of COM port com in one call, for a device that reads them at every
// register access: false with nothing attached (cts and carrier then false), else true
// with transport_cts and transport_carrier in cts and carrier (OUT).
bool transport_modem_lines(int com, bool* cts, bool* carrier);
// A value that changes whenever what a device reads of the line may have changed:
// bytes came in or were taken, DTR, carrier or CTS changed, the line hung up,
// opened or closed. While it stays the same, transport_waiting and
// transport_modem_lines give what they gave before; 0 for com out of range. Each
// change also zeroes the line's accesses_unclocked, so the next port access pumps.
// Inline: a device asks at every register access.
inline uint64_t transport_line_moves(int com) {
    if (com < 1 || com > TRANSPORT_LINES) return 0;
    if (host_hangup_requested() && !transport_state.hangup_noted) transport_note_hangup();
    return transport_state.line_moves[com - 1];
}
// The line of COM port com (1..8, which the caller has checked), for a device that
// binds its line once and then asks at every register access without looking it up.
inline Transport& transport_line(int com) { return transport_state.lines[com - 1]; }
// The line-moves value of COM port com (1..8, checked by the caller) where it is kept, for a
// device that binds it once; transport_line_moves reads it after noting a hang-up request.
inline const uint64_t& transport_line_moves_counter(int com) { return transport_state.line_moves[com - 1]; }
// transport_line_moves of a bound line.
inline uint64_t transport_line_moves_of(const Transport& t) {
    if (host_hangup_requested() && !transport_state.hangup_noted) transport_note_hangup();
    return transport_state.line_moves[&t - transport_state.lines];
}
// Sets DTR. Lowering it hangs up a socket, stdio or pty line; a modem line drops DTR.
void transport_set_dtr(int com, bool on);
// Moves bytes between the host and the buffers: one write, one read at most.
void transport_pump(int com);
// The pump for a port access: in-memory lines always, host lines at most about
// once a millisecond (or when the output buffer is full), so a driver that polls
// a register in a loop does not make a system call per poll. The clock is read
// at the first access after an idle call and then at every 256th, so a run of
// accesses does not pay for a clock reading each. Inline for the accesses
// between clock readings; transport_pump_check does the rest.
inline void transport_pump_if_due(int com) {
    if (com < 1 || com > TRANSPORT_LINES) return;
    Transport& t = transport_state.lines[com - 1];
    if (t.accesses_unclocked > 0) {
        --t.accesses_unclocked;
        return;
    }
    transport_pump_check(com);
}
// transport_pump_if_due of a bound line.
inline void transport_pump_line_if_due(Transport& t) {
    if (t.accesses_unclocked > 0) {
        --t.accesses_unclocked;
        return;
    }
    transport_pump_check(static_cast<int>(&t - transport_state.lines) + 1);
}
// Writes what is buffered for every open line (one write each, none for a line
// waiting for room); run by the idle call.
void transport_flush_all();
// When the idle call must come back for the lines (host monotonic ns, IDLE_NEVER for
// none): a paced line's next byte that the pacing held back, the next look at a real
// modem line's DCD and CTS (these change without the descriptor telling), and soon for
// an in-memory line, whose far end is the test itself and acts only when the door looks.
int64_t transport_due();
// Closes the line and forgets it; the next use reads KESCOMn again.
void transport_close(int com);
// True when some KESCOMn names stdio or telnet-stdio, so the local console keeps off descriptors 0 and 1.
bool transport_config_uses_stdio();

// --- The in-memory line of the tests (QEMU's ringbuf chardev in spirit; transport_memory.cpp) ---

// Connects COM port com to an in-memory far end in place of KESCOMn: carrier
// and CTS up, DTR low hangs up; anything open on the port is closed first.
void memory_line_attach(int com);
// The far end sends n bytes; the count accepted (the far end's buffer may fill).
int32_t memory_line_inject(int com, const void* data, int32_t n);
// Takes at most max bytes the door sent into buf (OUT); the count.
int32_t memory_line_read_sent(int com, uint8_t* buf, int32_t max);
// Raises or drops the far end's carrier (DCD).
void memory_line_set_carrier(int com, bool up);
// Raises or holds low the far end's CTS.
void memory_line_set_cts(int com, bool high);
// Makes the far end stop taking bytes (true) or take them again.
void memory_line_stall(int com, bool stalled);
// Chooses whether DTR low drops the carrier (default) or is ignored, as by a modem set to.
void memory_line_hangup_on_dtr(int com, bool hangs_up);
// The DTR level the door set last.
bool memory_line_dtr(int com);
// How many times the door lowered DTR.
uint16_t memory_line_dtr_drops(int com);
