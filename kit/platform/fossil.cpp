// The FOSSIL driver model.
#include "kit/platform/fossil.h"

#include <cstring>

#include "kit/platform/idle.h"
#include "kit/platform/program_context.h"

// Carries out INT 14h serial calls by moving bytes between two rings per port and the transport
// underneath. int14 loads the settings, registers fossil_idle once as an idle safe point, then
// runs the function named in AH; most data and status calls go through sync_port, which takes
// input from the line before offering it output. A call that found nothing to do goes to
// quiet_poll, which sleeps after a long run of them, and other completed calls reset that run. All
// state is in this one object, so the settings, the rings and the quiet count are shared by the
// calls and the idle path.
FossilState fossil;

namespace {

constexpr uint16_t QUIET_POLLS_BEFORE_SLEEP = 32;   // polls that moved nothing before the driver sleeps
constexpr uint32_t QUIET_SLEEP_MS = 1;              // door ms it then sleeps at most
constexpr uint32_t RECEIVE_WAIT_MS = 10;            // door ms per idle call while function 02h waits
constexpr uint8_t XOFF = 0x13;
constexpr uint8_t XON = 0x11;
constexpr uint8_t CTRL_C = 0x03;
constexpr uint8_t CTRL_K = 0x0B;

uint8_t ah_of(const Int14Regs* r) { return static_cast<uint8_t>(r->ax >> 8); }
uint8_t al_of(const Int14Regs* r) { return static_cast<uint8_t>(r->ax & 0xFF); }

// Stores the low byte first whatever the host's byte order, as an 8086 program reads a word.
void put_word(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}

bool word_in_list(const char* list, const char* word) {
    const size_t len = std::strlen(word);
    for (const char* p = list; *p;) {
        const char* end = std::strchr(p, ',');
        const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        // Comparing lengths as well makes this a whole-word match, so a longer word that merely
        // begins with the wanted one does not count.
        if (n == len && std::strncmp(p, word, len) == 0) return true;
        if (end == nullptr) break;
        p = end + 1;
    }
    return false;
}

void load_settings() {
    FossilSettings& s = fossil.settings;
    if (s.loaded) return;
    // Marked before reading so the environment is consulted once. The test setters call this
    // function first for the same reason: a later first use cannot overwrite what they set.
    s.loaded = true;
    s.present = true;
    s.has_1c = true;
    s.has_20h = true;
    s.free_report = FossilFreeReport::keeps_one_back;
    const char* text = program_env("KESFOSSIL");
    if (text == nullptr) return;
    if (word_in_list(text, "absent")) s.present = false;
    if (word_in_list(text, "no-1c")) s.has_1c = false;
    if (word_in_list(text, "no-20h")) s.has_20h = false;
    if (word_in_list(text, "free-whole")) s.free_report = FossilFreeReport::whole_buffer;
}

// The most bytes the output ring may hold: 1023 when one is kept back, else 1024. Status, driver
// information and transmit share it, so the free space reported agrees with what transmit accepts.
uint16_t out_capacity() {
    return fossil.settings.free_report == FossilFreeReport::keeps_one_back ? FOSSIL_BUFFER_SIZE - 1
                                                                           : FOSSIL_BUFFER_SIZE;
}

bool output_may_leave(const FossilPort* p, int com) {
    // A held transmitter or a received XOFF stops output whatever CTS says; CTS counts only when
    // the door asked for hardware flow.
    if (p->tx_held || p->xoff_received) return false;
    return !(p->flow & FOSSIL_FLOW_CTS) || transport_cts(com);
}

// Moves the port's bytes: input from the line as room allows, through the
// flow-control and break checks, then output to it (one or two pieces of the ring).
// The count of bytes moved.
int32_t sync_port(int com) {
    FossilPort* p = &fossil.ports[com - 1];
    transport_pump_if_due(com);
    int32_t moved = 0;
    // Input first: an XON that came in lets the output below leave at once.
    const int32_t room = FOSSIL_BUFFER_SIZE - p->in_count;
    // Asking for no more than the free room means the ring cannot overflow. When it is full, input
    // is left with the transport, and an XON among it is not seen until the door reads something.
    if (room > 0) {
        uint8_t got[FOSSIL_BUFFER_SIZE];
        const int32_t n = transport_take(com, got, room);
        moved += n;
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t b = got[i];
            // With transmit flow control on, these two bytes are commands and skip the buffer;
            // with it off they are stored as ordinary data.
            if (p->flow & FOSSIL_FLOW_XON_TX) {
                if (b == XOFF) {
                    p->xoff_received = true;
                    continue;
                }
                if (b == XON) {
                    p->xoff_received = false;
                    continue;
                }
            }
            // The break byte is noted and still buffered, so the door also reads it as input.
            if (p->break_check && (b == CTRL_C || b == CTRL_K)) p->break_seen = true;
            p->in_buf[(p->in_head + p->in_count++) % FOSSIL_BUFFER_SIZE] = b;
        }
    }
    while (p->out_count > 0 && output_may_leave(p, com)) {
        // Only the contiguous piece up to the ring's end can be given at once. With out_head 1000
        // and out_count 100 the first pass offers 24 bytes, then the head wraps to 0 and the
        // second offers 76.
        const uint16_t run = static_cast<uint16_t>(
            p->out_head + p->out_count <= FOSSIL_BUFFER_SIZE ? p->out_count : FOSSIL_BUFFER_SIZE - p->out_head);
        const int32_t taken = transport_give(com, p->out_buf + p->out_head, run);
        p->out_head = static_cast<uint16_t>((p->out_head + taken) % FOSSIL_BUFFER_SIZE);
        p->out_count = static_cast<uint16_t>(p->out_count - taken);
        moved += taken;
        // A short take means the transport has no more room now; the rest stays queued for the
        // next sync.
        if (taken < run) break;
    }
    return moved;
}

// The caller must check that in_count is above 0, as the unsigned count would otherwise wrap
// round.
uint8_t take_byte(FossilPort* p) {
    const uint8_t b = p->in_buf[p->in_head];
    p->in_head = static_cast<uint16_t>((p->in_head + 1) % FOSSIL_BUFFER_SIZE);
    --p->in_count;
    return b;
}

void fossil_idle() {
    for (int com = 1; com <= TRANSPORT_LINES; ++com)
        if (fossil.ports[com - 1].active) sync_port(com);
    // Flushed once after all ports have handed over their output, rather than port by port.
    transport_flush_all();
}

// Counts a poll that found nothing to do; many in a row give up the time slice.
void quiet_poll() {
    // The 32nd quiet poll in a row sleeps and starts the count afresh. The count is common to all
    // ports.
    if (++fossil.quiet_polls < QUIET_POLLS_BEFORE_SLEEP) return;
    fossil.quiet_polls = 0;
    platform_idle(QUIET_SLEEP_MS);
}

void initialise(Int14Regs* r, int com) {
    FossilPort* p = &fossil.ports[com - 1];
    // Flow control, holds and the break flag start clean, but the rings are not emptied: bytes
    // already queued survive a second initialisation.
    p->active = true;
    p->flow = 0;
    p->break_check = false;
    p->tx_held = false;
    p->xoff_received = false;
    p->break_seen = false;
    transport_set_dtr(com, true);  // initialising raises DTR
    r->ax = FOSSIL_SIGNATURE;
    const uint8_t highest = fossil.settings.has_20h ? 0x20 : (fossil.settings.has_1c ? 0x1D : 0x1B);
    // BX is 0520h with function 20h offered, 051Dh with only 1Ch/1Dh, and 051Bh with neither.
    r->bx = static_cast<uint16_t>((FOSSIL_REVISION << 8) | highest);
}

void driver_info(Int14Regs* r, const FossilPort* p) {
    uint8_t info[FOSSIL_INFO_SIZE] = {};
    put_word(info + FOSSIL_INFO_STRUCT_SIZE, FOSSIL_INFO_SIZE);
    info[FOSSIL_INFO_MAJOR] = FOSSIL_REVISION;
    info[FOSSIL_INFO_MINOR] = 0;
    put_word(info + FOSSIL_INFO_IN_SIZE, FOSSIL_BUFFER_SIZE);
    put_word(info + FOSSIL_INFO_IN_FREE, static_cast<uint16_t>(FOSSIL_BUFFER_SIZE - p->in_count));
    put_word(info + FOSSIL_INFO_OUT_SIZE, FOSSIL_BUFFER_SIZE);
    put_word(info + FOSSIL_INFO_OUT_FREE, static_cast<uint16_t>(out_capacity() - p->out_count));
    info[FOSSIL_INFO_WIDTH] = 80;
    info[FOSSIL_INFO_HEIGHT] = 25;
    info[FOSSIL_INFO_BAUD] = 0x03;  // 8 data bits, no parity, one stop bit; the speed field reads 19200
    // A smaller CX cuts the structure short, so a door asking for 4 bytes gets the size word and
    // the two revision bytes, and AX = 4.
    const uint16_t n = r->cx < FOSSIL_INFO_SIZE ? r->cx : FOSSIL_INFO_SIZE;
    if (r->es_di != nullptr) std::memcpy(r->es_di, info, n);
    r->ax = r->es_di != nullptr ? n : 0;
}

}  // namespace

void int14(Int14Regs* r) {
    load_settings();
    // Returning with the registers untouched is how a door learns there is no driver: the
    // signature never appears in AX.
    if (!fossil.settings.present || r == nullptr || r->dx >= TRANSPORT_LINES) return;
    if (!fossil.safe_point_added) {
        fossil.safe_point_added = true;
        idle_add_safe_point(fossil_idle);
    }
    const int com = r->dx + 1;
    FossilPort* p = &fossil.ports[com - 1];
    const uint8_t function = ah_of(r);
    bool polled_quietly = false;
    switch (function) {
        case 0x1C:
            if (!fossil.settings.has_1c) return;
            initialise(r, com);
            break;
        case 0x04:
            initialise(r, com);
            break;
        case 0x1D:
            if (!fossil.settings.has_1c) return;
            p->active = false;
            break;
        case 0x05:
            p->active = false;
            break;
        case 0x0F:
            p->flow = al_of(r) & 0x0F;
            // Once XON is plain data nothing would lift an earlier pause, so it is lifted here.
            if (!(p->flow & FOSSIL_FLOW_XON_TX)) p->xoff_received = false;
            break;
        case 0x10:
            // Both bits of AL must be read before AX is overwritten with the answer. Reporting the
            // break also clears it, so each call tells of the time since the previous one.
            p->break_check = (al_of(r) & 0x01) != 0;
            p->tx_held = (al_of(r) & 0x02) != 0;
            r->ax = p->break_seen ? 1 : 0;
            p->break_seen = false;
            break;
        case 0x09:
            p->out_head = 0;
            p->out_count = 0;
            break;
        case 0x0A:
            sync_port(com);  // what has come in on the line is purged with the buffer
            p->in_head = 0;
            p->in_count = 0;
            break;
        case 0x20:
            if (!fossil.settings.has_20h) return;
            // A poll that moved nothing but still has a buffered byte to hand over is not quiet.
            polled_quietly = sync_port(com) == 0 && p->in_count == 0;
            if (p->in_count > 0)
                r->ax = take_byte(p);
            else
                r->ax = 0xFFFF;
            break;
        case 0x1B:
            polled_quietly = sync_port(com) == 0;
            driver_info(r, p);
            break;
        case 0x02:
            sync_port(com);
            // A real driver would wait for ever; here the wait ends when the
            // line has gone and nothing is left to read.
            while (p->in_count == 0 && transport_carrier(com)) {
                platform_idle(RECEIVE_WAIT_MS);
                sync_port(com);
            }
            // A byte widens to AX with AH = 0, and 8000h sets bit 7 of AH, the time-out mark.
            r->ax = p->in_count > 0 ? take_byte(p) : 0x8000;
            break;
        case 0x03: {
            polled_quietly = sync_port(com) == 0;
            uint8_t line = 0;
            if (p->in_count > 0) line |= FOSSIL_LINE_DATA;
            if (p->out_count < out_capacity()) line |= FOSSIL_LINE_ROOM;
            if (p->out_count == 0) line |= FOSSIL_LINE_EMPTY;
            uint8_t modem = FOSSIL_MODEM_SET;
            if (transport_carrier(com)) modem |= FOSSIL_MODEM_DCD;
            // An idle line with carrier and both rings empty reads 6088h: room and empty in AH,
            // carrier and the fixed bit in AL.
            r->ax = static_cast<uint16_t>((line << 8) | modem);
            break;
        }
        case 0x0B:
            // The first sync may free room for the byte, and the one after queuing lets it leave
            // at once if the line takes it.
            sync_port(com);
            if (p->out_count < out_capacity()) {
                p->out_buf[(p->out_head + p->out_count++) % FOSSIL_BUFFER_SIZE] = al_of(r);
                r->ax = 1;
                sync_port(com);
            } else {
                r->ax = 0;
                // A refusal counts as quiet, so a door repeating the call until its byte is taken
                // ends up sleeping.
                polled_quietly = true;
            }
            break;
        case 0x06:
            transport_set_dtr(com, al_of(r) != 0);
            break;
        default:
            // Unknown functions leave the quiet count as it was too.
            return;
    }
    if (polled_quietly)
        quiet_poll();
    else
        fossil.quiet_polls = 0;
}

bool fossil_present() {
    load_settings();
    return fossil.settings.present;
}

// COM numbers start at 1 here, unlike DX; the range test comes first because it guards the array
// index.
bool fossil_owns_line(int com) { return com >= 1 && com <= TRANSPORT_LINES && fossil.ports[com - 1].active; }

void fossil_set_present(bool present) {
    load_settings();
    fossil.settings.present = present;
}

void fossil_set_functions(bool has_1c, bool has_20h) {
    load_settings();
    fossil.settings.has_1c = has_1c;
    fossil.settings.has_20h = has_20h;
}

void fossil_set_free_report(FossilFreeReport report) {
    load_settings();
    fossil.settings.free_report = report;
}
