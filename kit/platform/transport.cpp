// The lines behind the COM ports, the common buffered layer: buffers both
// ways, the pump, idle watching, pacing, the carrier fault, hang-up and
// clean-up. The kinds live apart: host descriptors in transport_fd.cpp, telnet
// on a line in transport_telnet.cpp, the in-memory far end in transport_memory.cpp.
#include "kit/platform/transport.h"

#include <poll.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "kit/platform/cp437.h"
#include "kit/platform/dos_clock.h"
#include "kit/platform/faults.h"
#include "kit/platform/host_notice.h"
#include "kit/platform/idle.h"
#include "kit/platform/interrupts.h"
#include "kit/platform/program_context.h"
#include "kit/platform/runtime.h"
#include "kit/platform/transport_kinds.h"

TransportState transport_state;
Utf8Glyphs utf8_glyphs;

namespace {

// Moves the bytes not yet taken (count of them from start) to the front of buf, so the free
// room follows them.
void compact(uint8_t* buf, int32_t& start, int32_t count) {
    if (start == 0) return;
    std::memmove(buf, buf + start, static_cast<size_t>(count));
    start = 0;
}

constexpr int64_t PUMP_INTERVAL_NS = 1000000;   // port accesses reach the host at most this often
constexpr int32_t PUMP_CLOCK_EVERY = 256;       // in a run of port accesses, the clock is read at every 256th
constexpr int HANGUP_FLUSH_MS = 2000;           // host time a hang-up or the program's end waits for output to leave
constexpr int64_t PACE_UNIT = 10000;            // credit units per byte: 10 bits, credit grows by baud per ms
constexpr int64_t MODEM_LOOK_NS = 1000000000;   // an idle door looks at a modem line's DCD and CTS this often
constexpr uint32_t MEMORY_LOOK_MS = 25;         // door ms an idle door sleeps at most while an in-memory line is open

int64_t monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Transport* line_of(int com) {
    if (com < 1 || com > TRANSPORT_LINES) return nullptr;
    return &transport_state.lines[com - 1];
}

void line_moved(const Transport* t) { transport_line_moved(t); }

// Takes the kind's carrier and CTS as they are now; a change is a move of the line.
void read_modem_lines(Transport* t) {
    const bool carrier = t->ops->carrier(t);
    const bool cts = t->ops->cts(t);
    if (carrier != t->carrier_seen || cts != t->cts_seen) line_moved(t);
    t->carrier_seen = carrier;
    t->cts_seen = cts;
}

void set_watch(int fd, short events, Transport* t);

// Works out again whether transport_give may append at once (Transport::plain); run
// wherever one of the things it depends on changes.
void note_plain(Transport* t) {
    t->plain = t->ops != nullptr && !t->hung_up && !t->hangup_after_flush && !t->telnet &&
               !t->ops->direct && t->baud == 0 && t->drop_after < 0 && t->out_watched;
    t->plain_cp437 = t->plain && !t->utf8;
}

void on_ready(void* ctx, short revents) {
    Transport* t = static_cast<Transport*>(ctx);
    if (t->ops == nullptr || t->hung_up) return;
    if ((revents & (POLLERR | POLLNVAL)) && !(revents & POLLIN)) {
        t->hung_up = true;
        note_plain(t);
        line_moved(t);
        idle_remove_source(t->fd_in);
        if (t->fd_out != t->fd_in) idle_remove_source(t->fd_out);
        return;
    }
    transport_pump(t->com);
}

void set_watch(int fd, short events, Transport* t) {
    if (fd < 0) return;
    if (events == 0)
        idle_remove_source(fd);
    else
        idle_add_source(fd, events, on_ready, t);
}

// Tells the idle call what to wait for: input while there is room for it,
// output while bytes wait in out_buf. So the idle call that follows a write
// hands the bytes to the host at once (a key's echo leaves now, not when the
// wait times out), and after a write that would have blocked it sleeps until
// there is room. A hung-up line is not watched, nor a direct one (it has no
// descriptors).
void refresh_watch(Transport* t) {
    if (t->ops == nullptr || t->ops->direct) return;
    t->out_watched = false;
    note_plain(t);
    if (t->hung_up) {
        if (t->fd_in >= 0) idle_remove_source(t->fd_in);
        if (t->fd_out >= 0 && t->fd_out != t->fd_in) idle_remove_source(t->fd_out);
        return;
    }
    const short in_events = t->in_count < TRANSPORT_BUFFER_SIZE ? POLLIN : 0;
    const short out_events = t->want_write || t->out_count > 0 ? POLLOUT : 0;
    t->out_watched = out_events != 0;
    note_plain(t);
    if (t->fd_out == t->fd_in) {
        set_watch(t->fd_in, static_cast<short>(in_events | out_events), t);
    } else {
        set_watch(t->fd_in, in_events, t);
        set_watch(t->fd_out, out_events, t);
    }
}

void watch_output(Transport* t) { transport_watch_output(t); }

void mark_hung_up(Transport* t) {
    t->hung_up = true;
    note_plain(t);
    line_moved(t);
    refresh_watch(t);
}

// One write of what is buffered for the host.
void flush_once(Transport* t) {
    if (t->ops == nullptr || t->hung_up || t->out_count == 0) return;
    const int32_t n = t->ops->write(t, t->out_buf, t->out_count);
    if (n < 0) {
        // The far end is gone: what was waiting for it is lost with it.
        t->out_count = 0;
        mark_hung_up(t);
        return;
    }
    if (n > 0) {
        std::memmove(t->out_buf, t->out_buf + n, static_cast<size_t>(t->out_count - n));
        t->out_count -= n;
    }
    const bool blocked = t->out_count > 0;
    if (blocked != t->want_write || (!blocked && t->out_watched)) {
        t->want_write = blocked;
        refresh_watch(t);
    }
}

// Writes what is buffered, waiting in poll() for at most HANGUP_FLUSH_MS: used
// before a hang-up and at the program's end, so the last words reach the caller.
void flush_bounded(Transport* t) {
    const int64_t deadline = monotonic_ns() + static_cast<int64_t>(HANGUP_FLUSH_MS) * 1000000;
    while (t->ops != nullptr && !t->hung_up && t->out_count > 0) {
        flush_once(t);
        if (t->out_count == 0 || t->hung_up) break;
        const int64_t left_ms = (deadline - monotonic_ns()) / 1000000;
        if (left_ms <= 0) break;
        struct pollfd pfd = {t->fd_out, POLLOUT, 0};
        if (poll(&pfd, 1, static_cast<int>(left_ms)) <= 0) break;
    }
}

// The line is down for good: no carrier from now on, whatever the kind reports.
void record_hung_up(Transport* t) {
    t->hung_up = true;
    note_plain(t);
    line_moved(t);
}

// Lets what is buffered leave (bounded), then ends the call on the host side.
void hang_up(Transport* t) {
    flush_bounded(t);
    if (t->ops != nullptr && !t->hung_up) {
        t->ops->hang_up(t);
        record_hung_up(t);
    }
    t->hangup_after_flush = false;
    note_plain(t);
    refresh_watch(t);
}

void refresh_credit(Transport* t) {
    if (t->baud == 0) return;
    const uint32_t now = clock_door_ms();
    uint32_t elapsed = now - t->pace_ms;
    t->pace_ms = now;
    if (elapsed > 10000) elapsed = 10000;
    // At most about 20 ms of line time (16 bytes at least) builds up while a
    // direction is quiet, so a burst after a pause is still paced.
    int64_t cap = static_cast<int64_t>(t->baud) / 500;
    if (cap < 16) cap = 16;
    cap *= PACE_UNIT;
    const int64_t add = static_cast<int64_t>(elapsed) * t->baud;
    t->tx_credit = t->tx_credit + add > cap ? cap : t->tx_credit + add;
    t->rx_credit = t->rx_credit + add > cap ? cap : t->rx_credit + add;
}

int32_t paced(Transport* t, int64_t credit, int32_t n) {
    if (t->baud == 0) return n;
    const int64_t bytes = credit / PACE_UNIT;
    return bytes < n ? static_cast<int32_t>(bytes) : n;
}

// When a direction whose bytes the pacing held back has a byte's credit (host ns; `now`
// when it has it already, and then the hold is over: the device tries again at this idle
// call's safe points, and a new hold is marked afresh).
int64_t pace_due(Transport* t, int64_t* credit, bool* held, int64_t now) {
    if (!*held) return IDLE_NEVER;
    uint32_t elapsed = clock_door_ms() - t->pace_ms;
    if (elapsed > 10000) elapsed = 10000;
    const int64_t need = PACE_UNIT - *credit - static_cast<int64_t>(elapsed) * t->baud;
    if (need <= 0) {
        *held = false;
        return now;
    }
    const int64_t door_ms = (need + t->baud - 1) / t->baud;
    return now + clock_host_wait_ns(static_cast<uint32_t>(door_ms));
}

void exit_cleanup() {
    for (int com = 1; com <= TRANSPORT_LINES; ++com) {
        Transport* t = line_of(com);
        if (t->ops == nullptr) continue;
        flush_bounded(t);
        t->ops->restore(t);
    }
}

void flush_safe_point() {
    // The next port access reads the clock again: accesses far apart still pump on time.
    for (Transport& t : transport_state.lines) t.accesses_unclocked = 0;
    transport_flush_all();
    // A modem line's DCD and CTS change without its descriptor telling: look now and then.
    const int64_t now = monotonic_ns();
    for (Transport& t : transport_state.lines) {
        if (t.ops == nullptr || t.hung_up || !t.modem_lines || now - t.modem_look_ns < MODEM_LOOK_NS) continue;
        t.modem_look_ns = now;
        read_modem_lines(&t);
    }
}

uint32_t read_baud() {
    const char* text = program_env("KESBAUD");
    if (text == nullptr || *text == '\0') return 0;
    int32_t baud = 0;
    if (!transport_parse_number(text, &baud) || baud <= 0) {
        host_notice("KESBAUD=%s is not a speed in bits per second; the line is not paced", text);
        return 0;
    }
    return static_cast<uint32_t>(baud);
}

}  // namespace

void transport_line_moved(const Transport* t) {
    const auto i = t - transport_state.lines;
    transport_state.line_moves[i] = ++transport_state.move_clock;
    // A device that skips its sync while accesses pass unclocked must not miss the move.
    transport_state.lines[i].accesses_unclocked = 0;
}

void transport_watch_output(Transport* t) {
    if (!t->out_watched && t->out_count > 0) refresh_watch(t);
}

bool transport_parse_number(const char* text, int32_t* out) {
    if (text == nullptr || *text == '\0') return false;
    int32_t value = 0;
    int digits = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || ++digits > 9) return false;
        value = value * 10 + (*p - '0');
    }
    *out = value;
    return true;
}

int32_t transport_append_compacted(uint8_t* buf, int32_t capacity, int32_t& start, int32_t& count,
                                   const uint8_t* data, int32_t n) {
    compact(buf, start, count);
    const int32_t room = capacity - count;
    const int32_t take = n < room ? n : room;
    std::memcpy(buf + count, data, static_cast<size_t>(take));
    count += take;
    return take;
}

void transport_begin_line(Transport* t, int com, TransportKind kind, const TransportOps* ops) {
    *t = Transport{};
    line_moved(t);
    t->looked_up = true;
    t->com = com;
    t->kind = kind;
    t->ops = ops;
    t->dtr = true;
    t->fd_in = t->fd_out = -1;
    t->saved_flags_in = t->saved_flags_out = -1;
    t->drop_after = fault_carrier_drop_after(com);
    t->baud = read_baud();
    t->pace_ms = clock_door_ms();
    t->tx_credit = t->rx_credit = t->baud == 0 ? 0 : (t->baud / 500 < 16 ? 16 : t->baud / 500) * PACE_UNIT;
    if (!transport_state.safe_point_registered) {
        transport_state.safe_point_registered = true;
        idle_add_safe_point(flush_safe_point);
        idle_add_due_hook(transport_due);
    }
}

void transport_finish_line(Transport* t) {
    if (!transport_state.cleanup_registered) {
        transport_state.cleanup_registered = true;
        runtime_add_cleanup(exit_cleanup);
    }
    if (t->telnet && !transport_telnet_start(t)) {
        host_notice("COM%d: the telnet layer cannot start", t->com);
        t->telnet = false;
    }
    t->utf8 = transport_charset_setting(t->com) == LineCharset::utf8;
    read_modem_lines(t);
    line_moved(t);
    t->last_pump_ns = monotonic_ns();
    t->modem_look_ns = t->last_pump_ns;
    refresh_watch(t);
}

namespace {

// What line COM port com is set to: KESCOMn (its name in name, OUT), or the drop file's
// line when KESCOMn is unset (fallback, OUT); nullptr or "" for none.
const char* line_setting(int com, char (&name)[8], bool* fallback) {
    std::snprintf(name, sizeof name, "KESCOM%d", com);
    const char* value = program_env(name);
    *fallback = (value == nullptr || *value == '\0') && transport_state.fallbacks[com - 1][0] != '\0';
    return *fallback ? transport_state.fallbacks[com - 1] : value;
}

// The texts of a line setting that names no line, for the problem and for the check.
void say_unset(char* out, size_t size, const char* name) { std::snprintf(out, size, "%s is not set", name); }
void say_no_kind(char* out, size_t size, const char* name, const char* value) {
    std::snprintf(out, size, "%s=%s names no kind of line", name, value);
}

// Reads KESCOMn and opens what it names: the first use of a line.
[[gnu::noinline]] Transport* attach_first(Transport* t, int com) {
    char name[8];
    bool fallback = false;
    const char* value = line_setting(com, name, &fallback);
    t->looked_up = true;
    t->com = com;
    line_moved(t);
    char* problem = transport_state.problems[com - 1];
    problem[0] = '\0';
    if (value == nullptr || *value == '\0') {
        say_unset(problem, TRANSPORT_PROBLEM_SIZE, name);
        return nullptr;
    }
    size_t len = 0;
    if (const TransportKindName* k = transport_find_kind(value, &len)) {
        transport_begin_line(t, com, k->kind, k->ops);
        if (!k->ops->open(t, value + len)) {
            // A line that cannot be opened is a line without a caller.
            *t = Transport{};
            t->looked_up = true;
            t->com = com;
            // The open's own notice says why, after its "COMn: ".
            const char* why = host_last_notice();
            const char* colon = std::strstr(why, ": ");
            if (std::strncmp(why, "COM", 3) == 0 && colon != nullptr) why = colon + 2;
            if (!why[0]) why = "the line cannot be opened";
            if (fallback) {
                char origin[sizeof transport_state.fallback_origins[0]];
                std::memcpy(origin, transport_state.fallback_origins[com - 1], sizeof origin);
                std::snprintf(problem, TRANSPORT_PROBLEM_SIZE, "%s unset, %s: %s: %s", name, origin, value, why);
            } else
                std::snprintf(problem, TRANSPORT_PROBLEM_SIZE, "%s=%s: %s", name, value, why);
            return nullptr;
        }
        transport_finish_line(t);
        return t;
    }
    host_notice("%s=%s is not a line this door knows; COM%d has nothing on it", name, value, com);
    say_no_kind(problem, TRANSPORT_PROBLEM_SIZE, name, value);
    return nullptr;
}

// The line of COM port com, opened on first use; nullptr when nothing is on it. Every
// register access of a UART comes here several times, so the lines already looked up
// take the short way, apart from the first use's buffers on the stack.
inline Transport* attach(int com) {
    Transport* t = line_of(com);
    if (t == nullptr) return nullptr;
    if (t->looked_up) return t->ops != nullptr ? t : nullptr;
    return attach_first(t, com);
}

}  // namespace

bool transport_attached(int com) { return attach(com) != nullptr; }

bool transport_setting(int com, char* text, int size) {
    if (com < 1 || com > TRANSPORT_LINES || size <= 0) return false;
    char name[8];
    bool fallback = false;
    const char* value = line_setting(com, name, &fallback);
    const size_t room = static_cast<size_t>(size);
    if (value == nullptr || *value == '\0') {
        say_unset(text, room, name);
        return false;
    }
    size_t len = 0;
    if (transport_find_kind(value, &len) == nullptr) {
        say_no_kind(text, room, name, value);
        return false;
    }
    if (fallback) std::snprintf(text, room, "%s unset, %s: %s", name, transport_state.fallback_origins[com - 1], value);
    else std::snprintf(text, room, "%s=%s", name, value);
    return true;
}

void transport_set_fallback(int com, const char* value, const char* origin) {
    if (com < 1 || com > TRANSPORT_LINES) return;
    char* slot = transport_state.fallbacks[com - 1];
    std::snprintf(slot, sizeof transport_state.fallbacks[0], "%s", value != nullptr ? value : "");
    std::snprintf(transport_state.fallback_origins[com - 1], sizeof transport_state.fallback_origins[0], "%s",
                  origin != nullptr && *origin ? origin : "the drop file");
}

const char* transport_problem(int com) {
    if (com < 1 || com > TRANSPORT_LINES) return "";
    return transport_state.problems[com - 1];
}

namespace {

// Drops a NUL or LF that follows a CR among the n bytes just read at buf: a client's
// Enter (CR LF, CR NUL) becomes the one CR a modem caller sends. The count kept.
int32_t fold_line_ends(Transport* t, uint8_t* buf, int32_t n) {
    int32_t kept = 0;
    bool after_cr = t->after_cr;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t b = buf[i];
        if (after_cr && (b == 0x00 || b == 0x0A)) {
            after_cr = false;
            continue;
        }
        buf[kept++] = b;
        after_cr = b == 0x0D;
    }
    t->after_cr = after_cr;
    return kept;
}

const Utf8Glyphs& glyphs() {
    if (!utf8_glyphs.built) {
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char32_t cp = cp437_to_unicode(static_cast<uint8_t>(b));
            uint8_t* out = utf8_glyphs.bytes[b - 0x80];
            if (cp < 0x800) {
                out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
                out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
                utf8_glyphs.length[b - 0x80] = 2;
            } else {
                out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
                out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
                out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
                utf8_glyphs.length[b - 0x80] = 3;
            }
        }
        utf8_glyphs.built = true;
    }
    return utf8_glyphs;
}

// Encodes bytes of buf as UTF-8 into out (room bytes) until the next glyph would not fit:
// bytes below 80h (text, line ends, ANSI sequences) as they are. The count of bytes of
// buf encoded; *out_len (OUT) the bytes written.
int32_t encode_utf8(const uint8_t* buf, int32_t n, uint8_t* out, int32_t room, int32_t* out_len) {
    const Utf8Glyphs& g = glyphs();
    int32_t used = 0;
    int32_t len = 0;
    for (; used < n; ++used) {
        const uint8_t b = buf[used];
        if (b < 0x80) {
            if (len >= room) break;
            out[len++] = b;
            continue;
        }
        const int32_t glyph_len = g.length[b - 0x80];
        if (len + glyph_len > room) break;
        for (int32_t i = 0; i < glyph_len; ++i) out[len + i] = g.bytes[b - 0x80][i];
        len += glyph_len;
    }
    *out_len = len;
    return used;
}

// Turns the caller's UTF-8 among the n bytes at buf into code page 437 in place: a
// character the PC has a glyph for becomes its byte, any other is dropped, and so are
// bytes that are no UTF-8. A character cut between two reads is finished by the next.
// The count kept.
int32_t decode_utf8(Transport* t, uint8_t* buf, int32_t n) {
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t b = buf[i];
        if (t->utf8_need > 0) {
            if ((b & 0xC0) == 0x80) {
                t->utf8_value = (t->utf8_value << 6) | (b & 0x3F);
                if (--t->utf8_need == 0) {
                    const int glyph = unicode_to_cp437(t->utf8_value);
                    if (glyph >= 0x80) buf[kept++] = static_cast<uint8_t>(glyph);
                }
                continue;
            }
            t->utf8_need = 0;   // cut short: the character is dropped, this byte starts afresh
        }
        if (b < 0x80) {
            buf[kept++] = b;
        } else if ((b & 0xE0) == 0xC0) {
            t->utf8_value = b & 0x1F;
            t->utf8_need = 1;
        } else if ((b & 0xF0) == 0xE0) {
            t->utf8_value = b & 0x0F;
            t->utf8_need = 2;
        } else if ((b & 0xF8) == 0xF0) {
            t->utf8_value = b & 0x07;
            t->utf8_need = 3;
        }
        // A stray continuation byte or a byte no UTF-8 has: dropped.
    }
    return kept;
}

// The bytes a read just added to the line's input, from old_count on, turned from UTF-8.
void decode_new_input(Transport* t, int32_t old_count) {
    if (!t->utf8 || t->in_count <= old_count) return;
    uint8_t* fresh = t->in_buf + t->in_start + old_count;
    const int32_t kept = decode_utf8(t, fresh, t->in_count - old_count);
    t->in_count = old_count + kept;
    if (t->in_count == 0) t->in_start = 0;
}

// Gives bytes of buf to line t as UTF-8 (through telnet when the line has it); the count
// of bytes of buf taken.
int32_t give_utf8(Transport* t, const uint8_t* buf, int32_t n) {
    const int32_t room = TRANSPORT_BUFFER_SIZE - t->out_count;
    int32_t len = 0;
    if (!t->ops->direct && !t->telnet) {
        // Straight into the line's output buffer.
        const int32_t used = encode_utf8(buf, n, t->out_buf + t->out_count, room, &len);
        t->out_count += len;
        return used;
    }
    uint8_t encoded[TRANSPORT_BUFFER_SIZE];
    const int32_t used = encode_utf8(buf, n, encoded, room, &len);
    if (len == 0) return 0;
    const int32_t written =
        t->ops->direct ? t->ops->write(t, encoded, len) : transport_telnet_give(t, encoded, len);
    if (written >= len) return used;
    // Fewer taken (a stalled far end): count the source bytes whose glyphs went whole.
    int32_t taken = 0;
    int32_t at = 0;
    const Utf8Glyphs& g = glyphs();
    while (taken < used) {
        const int32_t glyph_len = buf[taken] < 0x80 ? 1 : g.length[buf[taken] - 0x80];
        if (at + glyph_len > written) break;
        at += glyph_len;
        ++taken;
    }
    return taken;
}

}  // namespace

int32_t transport_give_utf8_at_once(Transport& t, const uint8_t* buf, int32_t n) {
    int32_t len = 0;
    const int32_t used = encode_utf8(buf, n, t.out_buf + t.out_count, TRANSPORT_BUFFER_SIZE - t.out_count, &len);
    t.out_count += len;
    // A full buffer is pumped at the next port access, not after the unclocked ones.
    if (t.out_count == TRANSPORT_BUFFER_SIZE) t.accesses_unclocked = 0;
    return used;
}

LineCharset transport_charset_setting(int com) {
    char name[16] = "KESCHARSET0";
    name[10] = static_cast<char>('0' + com);
    const char* value = com >= 1 && com <= TRANSPORT_LINES ? program_env(name) : nullptr;
    if (value == nullptr || *value == '\0') value = program_env("KESCHARSET");
    if (value == nullptr) return LineCharset::cp437;
    if (strcasecmp(value, "utf8") == 0 || strcasecmp(value, "utf-8") == 0) return LineCharset::utf8;
    if (strcasecmp(value, "auto") == 0) return LineCharset::detect;
    return LineCharset::cp437;
}

void transport_set_utf8(int com, bool on) {
    Transport* t = line_of(com);
    if (t == nullptr) return;
    t->utf8 = on;
    t->utf8_need = 0;
    note_plain(t);
}

int32_t transport_waiting(int com) {
    Transport* t = attach(com);
    return t != nullptr ? t->in_count : 0;
}

int32_t transport_take(int com, uint8_t* buf, int32_t max) {
    Transport* t = attach(com);
    if (t == nullptr || max <= 0 || t->in_count == 0) return 0;
    refresh_credit(t);
    const int32_t wanted = t->in_count < max ? t->in_count : max;
    const int32_t n = paced(t, t->rx_credit, wanted);
    t->pace_held_rx = n < wanted;
    if (n == 0) return 0;
    const bool was_full = t->in_count == TRANSPORT_BUFFER_SIZE;
    std::memcpy(buf, t->in_buf + t->in_start, static_cast<size_t>(n));
    t->in_start += n;
    t->in_count -= n;
    if (t->in_count == 0) t->in_start = 0;
    line_moved(t);
    idle_note_device_work();
    if (t->baud != 0) t->rx_credit -= static_cast<int64_t>(n) * PACE_UNIT;
    // Telnet bytes read while the input was full are decoded into the room once half the
    // buffer is free: the bytes still to take move to the front once for that half, not
    // once for every byte a device takes.
    if (t->telnet && t->in_count <= TRANSPORT_BUFFER_SIZE / 2) {
        const int32_t old_count = t->in_count;
        transport_telnet_refill(t);
        decode_new_input(t, old_count);
    }
    if (was_full) refresh_watch(t);
    return n;
}

int32_t transport_give_any(int com, const uint8_t* buf, int32_t n) {
    if (n <= 0) return 0;
    Transport* t = attach(com);
    // Nothing on the line, or the line is down: the bytes leave the UART and are lost.
    if (t == nullptr || t->hung_up || t->hangup_after_flush) return n;
    refresh_credit(t);
    int32_t allowed = paced(t, t->tx_credit, n);
    t->pace_held_tx = allowed < n;
    if (t->drop_after >= 0 && allowed > t->drop_after) allowed = t->drop_after;
    int32_t taken = 0;
    for (int round = 0; round < 2 && taken < allowed; ++round) {
        int32_t got;
        if (t->utf8) {
            got = give_utf8(t, buf + taken, allowed - taken);
        } else if (t->ops->direct) {
            // The far end is the host buffer itself: a stall there is felt at once.
            got = t->ops->write(t, buf + taken, allowed - taken);
        } else if (t->telnet) {
            got = transport_telnet_give(t, buf + taken, allowed - taken);
        } else {
            const int32_t room = TRANSPORT_BUFFER_SIZE - t->out_count;
            got = allowed - taken < room ? allowed - taken : room;
            std::memcpy(t->out_buf + t->out_count, buf + taken, static_cast<size_t>(got));
            t->out_count += got;
        }
        taken += got;
        // A full buffer goes to the host at once (one write per buffer), so a
        // fast line is not held back until the next idle call; after a write
        // that would have blocked, the idle call waits for room instead.
        if (taken < allowed && !t->want_write) flush_once(t);
    }
    if (t->baud != 0) t->tx_credit -= static_cast<int64_t>(taken) * PACE_UNIT;
    if (t->drop_after >= 0) {
        t->drop_after -= taken;
        if (t->drop_after == 0) {
            // The fault switch's line drop: what was sent so far still leaves,
            // then the line hangs up; from now on the carrier reads as gone.
            t->hangup_after_flush = true;
            note_plain(t);
            line_moved(t);
            flush_once(t);
            if (t->out_count == 0) hang_up(t);
            else watch_output(t);
            return n;
        }
    }
    // A full buffer is pumped at the next port access, not after the unclocked ones.
    if (t->out_count == TRANSPORT_BUFFER_SIZE) t->accesses_unclocked = 0;
    watch_output(t);
    return taken;
}

bool transport_output_empty(int com) {
    Transport* t = attach(com);
    return t == nullptr || t->out_count == 0 || t->hung_up;
}

bool transport_carrier(int com) {
    Transport* t = attach(com);
    if (t == nullptr || t->hung_up || t->hangup_after_flush || host_hangup_requested()) return false;
    return t->carrier_seen;
}

bool transport_cts(int com) {
    Transport* t = attach(com);
    if (t == nullptr) return false;
    return t->cts_seen;
}

bool transport_modem_lines(int com, bool* cts, bool* carrier) {
    Transport* t = attach(com);
    if (t == nullptr) {
        *cts = *carrier = false;
        return false;
    }
    *cts = t->cts_seen;
    *carrier = !t->hung_up && !t->hangup_after_flush && !host_hangup_requested() && t->carrier_seen;
    return true;
}

void transport_note_hangup() {
    if (transport_state.hangup_noted) return;
    // The caller is gone: every line now reads as without carrier.
    transport_state.hangup_noted = true;
    for (const Transport& t : transport_state.lines) line_moved(&t);
}

void transport_set_dtr(int com, bool on) {
    Transport* t = attach(com);
    if (t == nullptr || t->dtr == on) return;
    t->dtr = on;
    line_moved(t);
    if (t->hung_up) return;
    if (!on) flush_bounded(t);
    if (t->hung_up) return;
    if (t->ops->set_dtr(t, on)) record_hung_up(t);
    if (!t->hung_up) read_modem_lines(t);
    refresh_watch(t);
}

void transport_pump(int com) {
    Transport* t = attach(com);
    if (t == nullptr || t->hung_up) return;
    t->last_pump_ns = monotonic_ns();
    flush_once(t);
    if (t->hangup_after_flush) {
        if (t->out_count == 0) hang_up(t);
        return;
    }
    if (t->hung_up) return;
    // Room for a read: bytes not yet taken move to the front first.
    compact(t->in_buf, t->in_start, t->in_count);
    const int32_t room = TRANSPORT_BUFFER_SIZE - t->in_count;
    if (room > 0) {
        int32_t n;
        const int32_t old_count = t->in_count;
        if (t->telnet) {
            n = transport_telnet_read(t);
            decode_new_input(t, old_count);
        } else {
            n = t->ops->read(t, t->in_buf + t->in_count, room);
            if (n > 0 && t->fold_line_ends) n = fold_line_ends(t, t->in_buf + t->in_count, n);
            if (n > 0 && t->utf8) n = decode_utf8(t, t->in_buf + t->in_count, n);
            if (n > 0) {
                t->in_count += n;
                line_moved(t);
            }
        }
        if (n < 0) {
            // What the caller sent before going stays readable.
            mark_hung_up(t);
            return;
        }
    }
    read_modem_lines(t);
    refresh_watch(t);
}

void transport_pump_check(int com) {
    // A SIGHUP/SIGTERM shows as a move of every line within one round of unclocked accesses.
    if (host_hangup_requested() && !transport_state.hangup_noted) transport_note_hangup();
    Transport* t = attach(com);
    if (t == nullptr || t->hung_up) return;
    // Direct lines pump at every access, and so does a full output buffer
    // until it has room: neither lets the accesses pass unclocked.
    if (t->ops->direct || (t->out_count == TRANSPORT_BUFFER_SIZE && !t->want_write)) {
        transport_pump(com);
        return;
    }
    t->accesses_unclocked = PUMP_CLOCK_EVERY - 1;
    if (monotonic_ns() - t->last_pump_ns >= PUMP_INTERVAL_NS) transport_pump(com);
}

int64_t transport_due() {
    const int64_t now = monotonic_ns();
    int64_t due = IDLE_NEVER;
    for (Transport& t : transport_state.lines) {
        if (t.ops == nullptr || t.hung_up) continue;
        int64_t d = IDLE_NEVER;
        if (t.kind == TransportKind::memory) {
            d = now + clock_host_wait_ns(MEMORY_LOOK_MS);
        } else {
            if (t.modem_lines) d = t.modem_look_ns + MODEM_LOOK_NS;
            if (t.baud != 0) {
                const int64_t tx = pace_due(&t, &t.tx_credit, &t.pace_held_tx, now);
                const int64_t rx = pace_due(&t, &t.rx_credit, &t.pace_held_rx, now);
                if (tx < d) d = tx;
                if (rx < d) d = rx;
            }
        }
        if (d < due) due = d;
    }
    return due;
}

void transport_flush_all() {
    for (int com = 1; com <= TRANSPORT_LINES; ++com) {
        Transport* t = line_of(com);
        // A line whose last write would have blocked is written when poll() says it has room.
        if (t->ops == nullptr || t->out_count == 0 || t->want_write) continue;
        flush_once(t);
        if (t->hangup_after_flush && t->out_count == 0) hang_up(t);
    }
}

void transport_close(int com) {
    Transport* t = line_of(com);
    if (t == nullptr) return;
    if (t->ops != nullptr) {
        flush_bounded(t);
        if (t->fd_in >= 0) idle_remove_source(t->fd_in);
        if (t->fd_out >= 0) idle_remove_source(t->fd_out);
        t->ops->close(t);
        if (t->telnet) transport_telnet_end(t);
    }
    *t = Transport{};
    line_moved(t);
}

bool transport_config_uses_stdio() {
    char name[8] = "KESCOM0";
    for (int com = 1; com <= TRANSPORT_LINES; ++com) {
        name[6] = static_cast<char>('0' + com);
        const char* value = program_env(name);
        if (value != nullptr && (std::strcmp(value, "stdio") == 0 || std::strcmp(value, "telnet-stdio") == 0))
            return true;
    }
    return false;
}
