// The telnet layer of socket lines: the door's own reader of the client's
// stream, with libtelnet for option negotiation and for encoding.
#include "kit/platform/telnet.h"

#include <cstddef>
#include <cstdint>

#include <libtelnet.h>  // needs size_t declared first

namespace {

// What the door agrees to when the client asks. It echoes and suppresses
// go-ahead itself (offered at the start too); it lets a client that asks use
// 8-bit binary both ways, which suits code page 437 screens. Everything else
// is refused by libtelnet. None of these has a subnegotiation.
const telnet_telopt_t DOOR_OPTIONS[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

constexpr uint8_t IAC = 0xFF;   // interpret as command (RFC 854)
constexpr uint8_t SB = 0xFA;    // subnegotiation begins (RFC 855)
constexpr uint8_t SE = 0xF0;    // subnegotiation ends
constexpr uint8_t WILL = 0xFB;  // WILL, WONT, DO and DONT are FBh to FEh
constexpr uint8_t DONT = 0xFE;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;

// Where the reader stands in the client's stream.
enum ReadState : uint8_t {
    READ_DATA = 0,    // data; IAC starts a command
    READ_IAC,         // after IAC: the command byte comes next
    READ_OPTION,      // after IAC WILL/WONT/DO/DONT: the option byte comes next
    READ_SB_OPTION,   // after IAC SB: the option byte comes next
    READ_SB,          // in a subnegotiation's data, skipped
    READ_SB_IAC,      // after IAC inside a subnegotiation: SE ends it, IAC is a data FFh
};

// Hands one data byte on, dropping a NUL or LF right after a CR: a telnet
// client ends a line with CR NUL or CR LF, a modem caller's Enter is one CR.
// False (the byte not taken) when out has no room for it.
bool emit(TelnetLine* line, uint8_t b, uint8_t* out, int32_t room, int32_t* count) {
    if (line->after_cr && (b == 0x00 || b == LF)) {
        line->after_cr = false;
        return true;
    }
    if (*count >= room) return false;
    out[(*count)++] = b;
    line->after_cr = b == CR;
    return true;
}

// The reader took out a negotiation: libtelnet answers it by its rules, and
// as it is handed a whole three-byte command it ends back in its data state.
void negotiate(TelnetLine* line, uint8_t command, uint8_t option) {
    const char seq[3] = {static_cast<char>(IAC), static_cast<char>(command), static_cast<char>(option)};
    telnet_recv(line->session, seq, sizeof seq);
}

void to_wire(TelnetLine* line, const char* data, size_t size) {
    const int32_t n = static_cast<int32_t>(size);
    if (!line->wire(line->wire_ctx, reinterpret_cast<const uint8_t*>(data), n)) line->answers_lost += static_cast<uint32_t>(n);
}

void on_event(telnet_t*, telnet_event_t* ev, void* user_data) {
    TelnetLine* line = static_cast<TelnetLine*>(user_data);
    switch (ev->type) {
        case TELNET_EV_SEND:
            // Answers to the client's negotiation, the door's offers and its
            // data after escaping. telnet_line_output makes sure its data fits;
            // an answer that finds the output full is lost and counted.
            to_wire(line, ev->data.buffer, ev->data.size);
            break;
        case TELNET_EV_COMPRESS:
            if (ev->compress.state != 0) line->compression_reported = true;
            ++line->libtelnet_subnegotiations;
            break;
        case TELNET_EV_DATA:
        case TELNET_EV_IAC:
        case TELNET_EV_SUBNEGOTIATION:
        case TELNET_EV_ZMP:
        case TELNET_EV_TTYPE:
        case TELNET_EV_ENVIRON:
        case TELNET_EV_MSSP:
            // Only a parse of more than a whole negotiation makes these: never.
            ++line->libtelnet_subnegotiations;
            break;
        default:
            // Negotiation results and libtelnet's remarks on them: not input.
            break;
    }
}

}  // namespace

bool telnet_line_start(TelnetLine* line, TelnetWire wire, void* wire_ctx) {
    telnet_line_end(line);
    *line = TelnetLine{};
    line->wire = wire;
    line->wire_ctx = wire_ctx;
    line->session = telnet_init(DOOR_OPTIONS, on_event, 0, line);
    if (line->session == nullptr) return false;
    telnet_negotiate(line->session, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(line->session, TELNET_WILL, TELNET_TELOPT_SGA);
    return true;
}

int32_t telnet_line_input(TelnetLine* line, const uint8_t* raw, int32_t n, uint8_t* out, int32_t room,
                          int32_t* out_count) {
    *out_count = 0;
    if (line->session == nullptr || n <= 0) return 0;
    int32_t i = 0;
    while (i < n) {
        const uint8_t b = raw[i];
        switch (line->read_state) {
            case READ_DATA:
                if (b == IAC) {
                    line->read_state = READ_IAC;
                } else if (!emit(line, b, out, room, out_count)) {
                    return i;
                }
                break;
            case READ_IAC:
                if (b == IAC) {
                    if (!emit(line, IAC, out, room, out_count)) return i;   // IAC IAC is one FFh
                    line->read_state = READ_DATA;
                } else if (b == SB) {
                    line->read_state = READ_SB_OPTION;
                } else if (b >= WILL && b <= DONT) {
                    line->command = b;
                    line->read_state = READ_OPTION;
                } else {
                    // NOP, AYT, BRK, GA, a stray SE, or a byte that is no
                    // command at all: none of them is input.
                    line->read_state = READ_DATA;
                }
                break;
            case READ_OPTION:
                line->read_state = READ_DATA;
                negotiate(line, line->command, b);
                break;
            case READ_SB_OPTION:
                line->subnegotiation_run = 0;
                line->read_state = READ_SB;
                break;
            case READ_SB:
                if (line->subnegotiation_run >= TELNET_SUBNEGOTIATION_LIMIT) {
                    // Longer than any a client sends unasked: it was never
                    // going to end, and what follows is read as data again.
                    ++line->subnegotiations_skipped;
                    line->read_state = READ_DATA;
                    continue;
                }
                if (b == IAC) line->read_state = READ_SB_IAC;
                else ++line->subnegotiation_run;
                break;
            case READ_SB_IAC:
                if (b == IAC || b < SE) {
                    // A doubled FFh of the data, or one the client did not
                    // double (a NAWS size of 255, say): no command is below
                    // F0h, so the subnegotiation goes on.
                    ++line->subnegotiation_run;
                    line->read_state = READ_SB;
                    if (b != IAC) continue;
                    break;
                }
                ++line->subnegotiations_skipped;
                if (b == SE) {
                    line->read_state = READ_DATA;
                    break;
                }
                // IAC and a command: the subnegotiation ends without its
                // proper end there, and this is the command after IAC (as BSD
                // telnetd reads it), so a nested IAC SB starts anew.
                line->read_state = READ_IAC;
                continue;
            default:
                line->read_state = READ_DATA;
                continue;
        }
        ++i;
    }
    return n;
}

int32_t telnet_line_output(TelnetLine* line, const uint8_t* data, int32_t n, int32_t room) {
    if (line->session == nullptr || n <= 0) return 0;
    // Each FFh goes out doubled: take the longest front part whose encoding fits.
    int32_t take = 0;
    while (take < n) {
        const int32_t cost = data[take] == IAC ? 2 : 1;
        if (cost > room) break;
        room -= cost;
        ++take;
    }
    if (take > 0) telnet_send(line->session, reinterpret_cast<const char*>(data), static_cast<size_t>(take));
    return take;
}

void telnet_line_end(TelnetLine* line) {
    if (line->session == nullptr) return;
    telnet_free(line->session);
    line->session = nullptr;
    line->after_cr = false;
}
