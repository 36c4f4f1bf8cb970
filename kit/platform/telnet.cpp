// The telnet layer of socket lines, over libtelnet.
#include "kit/platform/telnet.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <libtelnet.h>  // needs size_t declared first

TelnetState telnet_state;

namespace {

// What the door agrees to when the client asks. It echoes and suppresses
// go-ahead itself (offered at the start too); it lets a client that asks use
// 8-bit binary both ways, which suits code page 437 screens. Everything else
// is refused by libtelnet.
const telnet_telopt_t DOOR_OPTIONS[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// Where the input guard stands: in data, after IAC, after IAC SB (the option
// byte comes next), or after IAC WILL/WONT/DO/DONT (an option byte that is no
// command comes next).
enum Scan : uint8_t { SCAN_DATA = 0, SCAN_IAC, SCAN_SB, SCAN_OPTION };

constexpr uint8_t IAC = 0xFF;
constexpr uint8_t SB = 0xFA;
constexpr uint8_t WILL = 0xFB;
constexpr uint8_t DONT = 0xFE;
constexpr uint8_t COMPRESS2 = 0x56;            // MCCP v2
constexpr uint8_t HARMLESS_OPTION = 0x55;      // MCCP v1, which libtelnet only reports

// Renames a COMPRESS2 subnegotiation into one libtelnet merely reports.
void guard_input(TelnetLine* line, uint8_t* raw, int32_t n) {
    uint8_t st = line->scan;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t b = raw[i];
        switch (st) {
            case SCAN_DATA:
                if (b == IAC) st = SCAN_IAC;
                break;
            case SCAN_IAC:
                st = b == SB ? SCAN_SB : (b >= WILL && b <= DONT ? SCAN_OPTION : SCAN_DATA);
                break;
            case SCAN_SB:
                if (b == COMPRESS2) raw[i] = HARMLESS_OPTION;
                st = SCAN_DATA;
                break;
            default:
                st = SCAN_DATA;
                break;
        }
    }
    line->scan = st;
}

TelnetLine* line_of(int com) {
    if (com < 1 || com > TRANSPORT_LINES) return nullptr;
    return &telnet_state.lines[com - 1];
}

// Hands data on, dropping a NUL or LF right after a CR: a telnet client ends a
// line with CR NUL or CR LF, a modem caller's Enter is one CR. Runs of plain
// bytes go on in one piece.
void deliver_data(int com, TelnetLine* line, const uint8_t* data, int32_t n) {
    int32_t run_start = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t b = data[i];
        if (line->after_cr && (b == 0x00 || b == 0x0A)) {
            transport_accept_input(com, data + run_start, i - run_start);
            run_start = i + 1;
            line->after_cr = false;
            continue;
        }
        line->after_cr = b == 0x0D;
    }
    transport_accept_input(com, data + run_start, n - run_start);
}

void on_event(telnet_t*, telnet_event_t* ev, void* user_data) {
    const int com = static_cast<int>(reinterpret_cast<intptr_t>(user_data));
    TelnetLine* line = line_of(com);
    if (line == nullptr) return;
    switch (ev->type) {
        case TELNET_EV_DATA:
            deliver_data(com, line, reinterpret_cast<const uint8_t*>(ev->data.buffer),
                         static_cast<int32_t>(ev->data.size));
            break;
        case TELNET_EV_SEND:
            // Answers to the client's negotiation, and the door's own data after
            // escaping. telnet_line_output makes sure its data fits; an answer
            // that finds the buffer full is lost, which a client survives.
            transport_queue_raw(com, reinterpret_cast<const uint8_t*>(ev->data.buffer),
                                static_cast<int32_t>(ev->data.size));
            break;
        default:
            // Commands (AYT, BRK, ...), negotiation results, subnegotiations and
            // libtelnet's complaints about broken sequences: none of them is
            // input, and none stops the line.
            break;
    }
}

}  // namespace

bool telnet_line_start(int com) {
    TelnetLine* line = line_of(com);
    if (line == nullptr) return false;
    telnet_line_end(com);
    line->session = telnet_init(DOOR_OPTIONS, on_event, 0, reinterpret_cast<void*>(static_cast<intptr_t>(com)));
    if (line->session == nullptr) return false;
    line->after_cr = false;
    line->scan = SCAN_DATA;
    telnet_negotiate(line->session, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(line->session, TELNET_WILL, TELNET_TELOPT_SGA);
    return true;
}

void telnet_line_input(int com, const uint8_t* raw, int32_t n) {
    TelnetLine* line = line_of(com);
    if (line == nullptr || line->session == nullptr || n <= 0) return;
    uint8_t guarded[TRANSPORT_BUFFER_SIZE];
    while (n > 0) {
        const int32_t part = n < TRANSPORT_BUFFER_SIZE ? n : TRANSPORT_BUFFER_SIZE;
        std::memcpy(guarded, raw, static_cast<size_t>(part));
        guard_input(line, guarded, part);
        telnet_recv(line->session, reinterpret_cast<const char*>(guarded), static_cast<size_t>(part));
        raw += part;
        n -= part;
    }
}

int32_t telnet_line_output(int com, const uint8_t* data, int32_t n) {
    TelnetLine* line = line_of(com);
    if (line == nullptr || line->session == nullptr || n <= 0) return 0;
    // Each FFh goes out doubled: take the longest front part whose encoding fits.
    int32_t room = transport_output_room(com);
    int32_t take = 0;
    while (take < n) {
        const int32_t cost = data[take] == 0xFF ? 2 : 1;
        if (cost > room) break;
        room -= cost;
        ++take;
    }
    if (take > 0) telnet_send(line->session, reinterpret_cast<const char*>(data), static_cast<size_t>(take));
    return take;
}

void telnet_line_end(int com) {
    TelnetLine* line = line_of(com);
    if (line == nullptr || line->session == nullptr) return;
    telnet_free(line->session);
    line->session = nullptr;
    line->after_cr = false;
}
