// Fuzz target: the line's input path. A remote caller on COM1, an in-memory
// far end, sends bytes that come through the UART model and the interrupt
// routine (XOFF pauses, Ctrl-K aborts, E3h dropped, line errors) or through the
// FOSSIL model and its driver, into the receive ring and out of await_key; in
// between the door sends output (which the caller's XOFF holds up), the modem
// lines change and time passes. The door must never end the process on what a
// caller sends, never hand out "call over" (E3h) while the call goes on, strip
// bit 7 on a seven-bit line, and keep its rings in shape.
//
// Input: byte 0 chooses the line (bit 0 the FOSSIL driver, bit 1 a seven-bit
// line, bit 2 an 8250 without FIFOs, bit 3 a FOSSIL without functions 1Ch and
// 20h, bit 4 a FOSSIL that counts its whole buffer free, bit 5 the ANSI
// detection in place of the first key event, bit 6 CTS ignored, bit 7 the
// caller's alarm off); then
// events, each a byte whose top three bits say what happens, with its low five
// bits b (and n = b + 1):
//   0-2  the caller sends the next n bytes
//   3    the door takes up to n keys, each with a 50 ms wait
//   4    the door shows the next n bytes as a text (macros and all)
//   5    the modem lines: b bit 0 carrier, bit 1 CTS, bit 2 the caller stops reading
//   6    the next byte arrives with the line-error bits b & 1Eh (overrun, parity, framing, break)
//   7    n times 100 ms pass
#include <cstdint>
#include <string>

#include "fuzz/harness.h"
#include "kit/console/ansi_detect.h"
#include "kit/console/console_io.h"
#include "kit/console/paging.h"
#include "kit/platform/fossil.h"
#include "kit/platform/transport.h"
#include "kit/platform/uart16550.h"
#include "kit/run/door_run.h"
#include "kit/run/drop_file.h"
#include "kit/serial/port.h"
#include "kit/serial/port_state.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "tools/pcb_fixture.h"

namespace {

constexpr int COM = 1;
constexpr uint16_t COM1_BASE = 0x3F8;

bool ring_ok(int16_t write, int16_t read, int16_t count) {
    return write >= 1 && write <= RING_SIZE && read >= 1 && read <= RING_SIZE && count >= 0 && count <= RING_SIZE;
}

void check_line(const char* when) {
    const PortState& p = port_state;
    if (!ring_ok(p.rx_write, p.rx_read, p.rx_count) || !ring_ok(p.tx_write, p.tx_read, p.tx_count))
        fuzz_finding("%s: rings out of shape (rx %d/%d/%d, tx %d/%d/%d)", when, p.rx_write, p.rx_read, p.rx_count,
                     p.tx_write, p.tx_read, p.tx_count);
}

// What the caller's terminal does with the door's output: reads it (and forgets it).
void caller_reads() {
    static uint8_t sink[4096];
    while (memory_line_read_sent(COM, sink, sizeof sink) > 0) {
    }
}

void check_key(uint8_t key, bool seven_bit) {
    if (key == NO_CHAR && !door.call_ended) fuzz_finding("await_key said the call is over while it goes on");
    if (seven_bit && !door_run.use_fossil && key >= 0x80 && key != KEY_NONE && key != NO_CHAR)
        fuzz_finding("key %u came through a seven-bit line", key);
}

void take_keys(int n, bool seven_bit) {
    for (int i = 0; i < n; ++i) {
        end_stopped_output();   // as a prompt does before it waits
        const uint8_t key = await_key_for(50);
        check_key(key, seven_bit);
        if (key == KEY_NONE || key == NO_CHAR) break;
    }
}

void body(const uint8_t* data, size_t size) {
    if (size < 1) return;
    const uint8_t options = data[0];
    const bool seven_bit = (options & 2) != 0;
    fuzz_uses_line();
    fuzz_start_door("NONE");
    static const PcbSysFixture sys = [] {
        PcbSysFixture s = default_pcboard_sys();
        pcbsys_set_speeds(s, "2400", "2400");
        return s;
    }();
    pcbsys = sys.record;
    set_field_flag(pcbsys, pcbsys_fields::caller_alarm, (options & 128) == 0);
    caller.security_level = 20;   // a level of 0 has no time at all
    door.local_mode = false;
    door.run_mode = '-';
    pcb_config.port_number = COM;
    // A one-minute keyboard time-out, so a wait that outlasts its bound ends in a minute
    // of the door's time rather than at the caller's time limit an hour later (a FOSSIL
    // caller's E3h byte makes await_key_for wait for the next key).
    pcb_config.keyboard_timeout_minutes = 1;
    pcb_config.cts_ignored = (options & 64) != 0;
    door_run.use_fossil = (options & 1) != 0;
    fossil_set_present(true);
    fossil_set_functions((options & 8) == 0, (options & 8) == 0);
    fossil_set_free_report((options & 16) != 0 ? FossilFreeReport::whole_buffer : FossilFreeReport::keeps_one_back);
    memory_line_attach(COM);
    if (options & 4) uart_model_set_8250(COM1_BASE, true);
    port_open();
    set_seven_bit_line(seven_bit);
    check_line("after the open");
    bool detect = (options & 32) != 0;

    size_t at = 1;
    while (at < size) {
        const uint8_t event = data[at++];
        const int bits = event & 31;
        const int n = bits + 1;
        switch (event >> 5) {
            case 0:
            case 1:
            case 2: {
                const size_t take = size - at < static_cast<size_t>(n) ? size - at : static_cast<size_t>(n);
                memory_line_inject(COM, data + at, static_cast<int32_t>(take));
                at += take;
                give_time_slice();
                break;
            }
            case 3:
                if (detect) {
                    detect = false;
                    ansi_detect();   // reads the caller's answer to its cursor-position request
                } else {
                    take_keys(n, seven_bit);
                }
                break;
            case 4: {
                const size_t take = size - at < static_cast<size_t>(n) ? size - at : static_cast<size_t>(n);
                emit_text(std::string_view(reinterpret_cast<const char*>(data + at), take));
                at += take;
                break;
            }
            case 5:
                memory_line_set_carrier(COM, (bits & 1) != 0);
                memory_line_set_cts(COM, (bits & 2) != 0);
                memory_line_stall(COM, (bits & 4) != 0);
                break;
            case 6:
                if (at < size) uart_model_inject_line_error(COM1_BASE, static_cast<uint8_t>(bits & 0x1E), data[at++]);
                break;
            default:
                pause_ms(100 * n);
                break;
        }
        caller_reads();
        check_line("after an event");
    }
    take_keys(32, seven_bit);
    port_close();
    check_line("after the close");
}

const FuzzRules rules = {false, nullptr, false, nullptr};

std::string seed(uint8_t options, std::string_view events) {
    std::string s;
    s += static_cast<char>(options);
    return s + std::string(events);
}

// An event that sends text (at most 32 bytes).
std::string send(std::string_view bytes) { return static_cast<char>(bytes.size() - 1) + std::string(bytes); }
std::string keys(int n) { return std::string(1, static_cast<char>(0x60 + n - 1)); }
std::string show(std::string_view text) { return static_cast<char>(0x80 + text.size() - 1) + std::string(text); }

}  // namespace

void fuzz_seeds(FuzzSeeds* seeds) {
    const std::string typing = send("3\r") + keys(4) + send("12\r") + keys(4);
    fuzz_add_seed(seeds, "uart_typing", seed(0, typing));
    fuzz_add_seed(seeds, "fossil_typing", seed(1, typing));
    fuzz_add_seed(seeds, "fossil_old", seed(1 | 8 | 16, typing));
    fuzz_add_seed(seeds, "ansi_reply", seed(32, send("\x1b[24;80R") + keys(1) + send("1\r") + keys(4)));
    fuzz_add_seed(seeds, "ansi_reply_fossil", seed(33, send("\x1b[24;80R") + keys(1) + send("1\r") + keys(4)));
    fuzz_add_seed(seeds, "ansi_none", seed(32, keys(1) + send("hello") + keys(8)));
    fuzz_add_seed(seeds, "xoff", seed(0, send("\x13") + show("$NAME$ you have @TIMELEFT@ left") + send("q") + keys(2)));
    fuzz_add_seed(seeds, "ctrl_k", seed(0, show("long output here") + send("\x0b") + keys(3) + send("a\xe3" "b") + keys(3)));
    fuzz_add_seed(seeds, "seven_bit", seed(2 | 4, send("\xc1\xe3\xff\x80z") + keys(6)));
    fuzz_add_seed(seeds, "line_errors", seed(0, std::string("\xc2" "x\xc4y\xc8z\xd0w", 8) + keys(5)));
    fuzz_add_seed(seeds, "hang_up", seed(0, send("1") + std::string(1, '\xa0') + keys(2) + std::string(1, '\xe5')));
    fuzz_add_seed(seeds, "cts_low", seed(0, std::string(1, '\xa1') + show("output held by CTS") + std::string(1, '\xff')));
    fuzz_add_seed(seeds, "stalled", seed(1, std::string(1, '\xa7') + show("nobody reads this") + keys(2)));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_run(data, size, body, rules); }
