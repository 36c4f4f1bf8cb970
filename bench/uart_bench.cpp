// Caller output through the direct UART driver, in-process, to a socket pair:
// the door's port_send and port_drain feed the 16550 model and the fd transport,
// and a reader thread on the far end counts what arrives. Unpaced it shows the
// most the UART path can carry (bytes per second); with KESBAUD=2400 it shows
// that the line keeps to 240 bytes a second (10 bits a byte) as the caller's
// modem would.
//
// Usage: build/bench/uart_bench [--benchmark_filter=...]
//        build/bench/uart_bench --send-bytes=N   sends N bytes in 255-byte texts once and
//        ends, for counting instructions (bench/display_bench.py --callgrind runs it under callgrind)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "kit/console/console_io.h"
#include "kit/console/local_screen.h"
#include "kit/platform/idle.h"
#include "kit/platform/transport.h"
#include "kit/platform/uart16550.h"
#include "kit/run/door_run.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/serial/port.h"
#include "kit/serial/uart.h"

namespace {

constexpr int DOOR_FD = 3;                      // the door's end of the line, as a BBS hands it over
constexpr uint16_t COM1_BASE = 0x3F8;           // where COM1's UART sits
constexpr int64_t UNPACED_BYTES = 4 << 20;      // sent per iteration of the unpaced runs
constexpr int PACED_BAUD = 2400;                // bits per second of the paced run
constexpr int64_t PACED_BYTES = 1200;           // five seconds of line at 2400 bps
constexpr double PACED_TARGET = PACED_BAUD / 10.0;   // bytes per second: 10 bits a byte
constexpr double UNPACED_TARGET_MB = 10.0;          // MB per second the unpaced line is to carry at least

int64_t host_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The caller's end of the line and what has reached it.
struct CallerEnd {
    int fd;                              // our end of the socket pair
    std::thread reader;                  // reads fd until it closes
    std::atomic<int64_t> received;       // bytes read so far
    std::atomic<int64_t> first_ns;       // host time the first byte came, 0 before
    std::atomic<int64_t> last_ns;        // host time the latest byte came
    bool line_open;                      // the door's port is open on the other end
    int baud;                            // the KESBAUD it was opened with, 0 unpaced
};

CallerEnd caller_end;

// The unpaced rate of each text size, as of its latest run (warm-up and trial
// runs come first, so it ends as the measured one); 0 for a size not run.
struct UnpacedResult {
    int64_t text_size;
    double mb_per_s;
};
UnpacedResult unpaced_results[2] = {{80, 0}, {255, 0}};

void read_line() {
    static char buf[1 << 16];
    for (;;) {
        const ssize_t n = recv(caller_end.fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        const int64_t now = host_ns();
        int64_t none = 0;
        caller_end.first_ns.compare_exchange_strong(none, now);
        caller_end.last_ns.store(now);
        caller_end.received.fetch_add(n);
        caller_end.received.notify_all();
    }
}

// Closes the door's port and the far end, the reader thread joined; nothing when none is open.
void close_line() {
    if (!caller_end.line_open) return;
    port_close();
    transport_close(1);
    shutdown(caller_end.fd, SHUT_RDWR);
    caller_end.reader.join();
    close(caller_end.fd);
    close(DOOR_FD);
    caller_end.line_open = false;
}

// Opens the door's COM1 on the UART path, KESBAUD as given (0: unpaced), with a
// reader on the far end. A line open at another speed is closed first.
bool open_line(int baud) {
    if (caller_end.line_open && caller_end.baud == baud) return true;
    close_line();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
    // Our end goes above the door's descriptor first: the pair may have been given 3 itself.
    caller_end.fd = fcntl(pair[0], F_DUPFD_CLOEXEC, DOOR_FD + 1);
    close(pair[0]);
    if (caller_end.fd < 0 || dup2(pair[1], DOOR_FD) < 0) return false;
    if (pair[1] != DOOR_FD) close(pair[1]);
    caller_end.received = 0;
    caller_end.first_ns = 0;
    caller_end.last_ns = 0;
    setenv("KESCOM1", "fd:3", 1);
    if (baud > 0)
        setenv("KESBAUD", std::to_string(baud).c_str(), 1);
    else
        unsetenv("KESBAUD");
    unsetenv("KESCLOCK");   // pacing follows the door's clock: it must be the host's
    setenv("KESCONSOLE", "headless", 1);
    local_screen_init();
    door.local_mode = false;
    door.run_mode = '-';
    door_run.use_fossil = false;
    pcb_config.port_number = 1;
    port_open();
    if (!uart_is_open()) return false;
    caller_end.reader = std::thread(read_line);
    caller_end.line_open = true;
    caller_end.baud = baud;
    return true;
}

// True while bytes sit in the UART's transmit FIFO or shift register, or in the line's buffer.
bool line_holds_output() {
    const UartModel* u = uart_model_at(COM1_BASE);
    return u->tx_count > 0 || u->tsr_full || !transport_output_empty(1);
}

// Lets every byte queued in the driver, the UART and the transport leave, then waits
// until the caller has read `total` bytes in all. The driver's drain waits for its own
// ring only; the last bytes move on at idle calls, as they do in the door's key wait.
void deliver(int64_t total) {
    port_drain();
    while (line_holds_output()) {
        platform_idle(0);   // the UART hands its bytes to the line, the line writes them
        if (line_holds_output()) give_time_slice();   // paced, or the socket is full: sleep until it can move
    }
    for (int64_t got = caller_end.received.load(); got < total; got = caller_end.received.load())
        caller_end.received.wait(got);
}

// A text of `size` printable bytes, as a screen line would be (no XOFF, no Ctrl-K).
std::string text_of(int64_t size) {
    std::string s;
    s.reserve(static_cast<size_t>(size));
    for (int64_t i = 0; i < size; ++i) s += static_cast<char>('A' + i % 26);
    return s;
}

// Sends UNPACED_BYTES per iteration in port_send calls of state.range(0) bytes (the door
// sends at most 255 at a time: one expanded text).
void BM_UartToSocket(benchmark::State& state) {
    if (!open_line(0)) {
        state.SkipWithError("the UART path could not be opened on a socket pair");
        return;
    }
    const std::string chunk = text_of(state.range(0));
    const int64_t chunks = UNPACED_BYTES / state.range(0);
    int64_t total = 0;
    const int64_t start = host_ns();
    for (auto _ : state) {
        for (int64_t i = 0; i < chunks; ++i) port_send(chunk);
        total += chunks * state.range(0);
        deliver(total);
    }
    const double seconds = static_cast<double>(host_ns() - start) / 1e9;
    for (UnpacedResult& r : unpaced_results)
        if (r.text_size == state.range(0)) r.mb_per_s = static_cast<double>(total) / 1e6 / seconds;
    state.SetBytesProcessed(total);
    state.counters["MB"] = benchmark::Counter(static_cast<double>(total) / 1e6, benchmark::Counter::kIsRate);
}
// The floor, in the same run: the same bytes written straight to the door's end of the
// line in 255-byte send() calls, with no UART, driver or line buffer between.
double write_loop_mb_per_s = 0;

void BM_PlainWriteLoop(benchmark::State& state) {
    if (!open_line(0)) {
        state.SkipWithError("the socket pair could not be opened");
        return;
    }
    const std::string chunk = text_of(255);
    const int64_t chunks = UNPACED_BYTES / 255;
    int64_t total = caller_end.received.load();
    const int64_t first = total;
    const int64_t start = host_ns();
    for (auto _ : state) {
        for (int64_t i = 0; i < chunks; ++i) {
            for (size_t at = 0; at < chunk.size();) {
                const ssize_t n = send(DOOR_FD, chunk.data() + at, chunk.size() - at, 0);
                if (n > 0) {
                    at += static_cast<size_t>(n);
                } else {
                    struct pollfd pfd = {DOOR_FD, POLLOUT, 0};
                    poll(&pfd, 1, 100);
                }
            }
        }
        total += chunks * 255;
        for (int64_t got = caller_end.received.load(); got < total; got = caller_end.received.load())
            caller_end.received.wait(got);
    }
    const double seconds = static_cast<double>(host_ns() - start) / 1e9;
    write_loop_mb_per_s = static_cast<double>(total - first) / 1e6 / seconds;
    state.SetBytesProcessed(total - first);
}
BENCHMARK(BM_PlainWriteLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5)->MinTime(2.0);

// The same for a UTF-8 caller: 255-byte screen lines of box characters and text (each
// box character leaves as three bytes), reported in source bytes and in bytes on the line.
double utf8_source_mb_per_s = 0;
double utf8_line_mb_per_s = 0;

void BM_UartToSocketUtf8(benchmark::State& state) {
    if (!open_line(0)) {
        state.SkipWithError("the UART path could not be opened on a socket pair");
        return;
    }
    transport_set_utf8(1, true);
    std::string chunk;
    for (int i = 0; i < 255; ++i) chunk += i % 3 == 0 ? 'A' + i % 26 : (i % 3 == 1 ? '\xCD' : '\xC4');
    int64_t encoded = 0;
    for (char c : chunk) encoded += static_cast<uint8_t>(c) < 0x80 ? 1 : 3;
    const int64_t chunks = UNPACED_BYTES / 255;
    int64_t total = 0;
    int64_t on_line = caller_end.received.load();
    const int64_t first = on_line;
    const int64_t start = host_ns();
    for (auto _ : state) {
        for (int64_t i = 0; i < chunks; ++i) port_send(chunk);
        total += chunks * 255;
        on_line += chunks * encoded;
        port_drain();
        while (line_holds_output()) {
            platform_idle(0);
            if (line_holds_output()) give_time_slice();
        }
        for (int64_t got = caller_end.received.load(); got < on_line; got = caller_end.received.load())
            caller_end.received.wait(got);
    }
    const double seconds = static_cast<double>(host_ns() - start) / 1e9;
    transport_set_utf8(1, false);
    utf8_source_mb_per_s = static_cast<double>(total) / 1e6 / seconds;
    utf8_line_mb_per_s = static_cast<double>(on_line - first) / 1e6 / seconds;
    state.SetBytesProcessed(total);
}
BENCHMARK(BM_UartToSocketUtf8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5)->MinTime(2.0);

// The warm-up leaves out the first half second: on the machine this was tuned on,
// a first run went at about half the speed of every later one.
BENCHMARK(BM_UartToSocket)
    ->Arg(80)
    ->Arg(255)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinWarmUpTime(0.5)
    ->MinTime(2.0);

// Sends PACED_BYTES at KESBAUD=2400 once and times it on the host clock, from the first
// port_send to the last byte read on the caller's end.
void BM_UartPaced2400(benchmark::State& state) {
    if (!open_line(PACED_BAUD)) {
        state.SkipWithError("the UART path could not be opened on a socket pair");
        return;
    }
    const std::string chunk = text_of(80);
    double rate = 0;
    double steady = 0;
    for (auto _ : state) {
        const int64_t start = host_ns();
        for (int64_t sent = 0; sent < PACED_BYTES; sent += 80) port_send(chunk);
        deliver(PACED_BYTES);
        const double seconds = static_cast<double>(caller_end.last_ns - start) / 1e9;
        rate = static_cast<double>(PACED_BYTES) / seconds;
        // From the first byte on: leaves out the short burst a quiet line may send at once.
        steady = static_cast<double>(PACED_BYTES - 1) /
                 (static_cast<double>(caller_end.last_ns - caller_end.first_ns) / 1e9);
    }
    const double deviation = 100.0 * (rate - PACED_TARGET) / PACED_TARGET;
    state.counters["bytes_per_s"] = rate;
    state.counters["first_to_last_bytes_per_s"] = steady;
    state.counters["deviation_pct"] = deviation;
    std::printf("KESBAUD=%d: %lld bytes in %.3f s = %.1f bytes/s, %+.2f %% from %.0f (target within 5 %%: %s)\n",
                PACED_BAUD, static_cast<long long>(PACED_BYTES), static_cast<double>(PACED_BYTES) / rate, rate,
                deviation, PACED_TARGET, std::fabs(deviation) < 5.0 ? "met" : "MISSED");
}
BENCHMARK(BM_UartPaced2400)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Sends `total` bytes in 255-byte texts through the UART path once; false when the line
// could not be opened.
bool send_once(int64_t total) {
    if (!open_line(0)) return false;
    const std::string chunk = text_of(255);
    int64_t sent = 0;
    for (; sent + 255 <= total; sent += 255) port_send(chunk);
    if (sent < total) port_send(std::string_view(chunk).substr(0, static_cast<size_t>(total - sent)));
    deliver(total);
    close_line();
    return true;
}

int main(int argc, char** argv) {
    constexpr std::string_view SEND_BYTES = "--send-bytes=";
    if (argc == 2 && std::string_view(argv[1]).starts_with(SEND_BYTES)) {
        const int64_t total = std::atoll(argv[1] + SEND_BYTES.size());
        if (total <= 0 || !send_once(total)) {
            std::fprintf(stderr, "uart_bench: %s: no bytes sent\n", argv[1]);
            return 1;
        }
        std::printf("sent %lld bytes through the UART path\n", static_cast<long long>(total));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (write_loop_mb_per_s > 0)
        std::printf("plain write loop to the same socket, 255-byte writes: %.1f MB/s (the floor)\n",
                    write_loop_mb_per_s);
    for (const UnpacedResult& r : unpaced_results)
        if (r.mb_per_s > 0) {
            std::printf("UART path to a socket, %lld-byte texts: %.1f MB/s (target at least %.0f MB/s: %s)",
                        static_cast<long long>(r.text_size), r.mb_per_s, UNPACED_TARGET_MB,
                        r.mb_per_s >= UNPACED_TARGET_MB ? "met" : "MISSED");
            if (write_loop_mb_per_s > 0) std::printf(", %.3f of the write loop", r.mb_per_s / write_loop_mb_per_s);
            std::printf("\n");
        }
    if (utf8_source_mb_per_s > 0)
        std::printf("UART path to a socket, UTF-8 caller, 255-byte texts: %.1f MB/s of the door's bytes "
                    "(%.1f MB/s on the line; target at least %.0f MB/s: %s)\n",
                    utf8_source_mb_per_s, utf8_line_mb_per_s, UNPACED_TARGET_MB,
                    utf8_source_mb_per_s >= UNPACED_TARGET_MB ? "met" : "MISSED");
    benchmark::Shutdown();
    close_line();
    return 0;
}
