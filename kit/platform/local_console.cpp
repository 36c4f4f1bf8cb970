// The sysop's terminal as the PC's screen and keyboard: video memory drawn with
// ncursesw, terminal bytes decoded into BIOS keys.
#include "kit/platform/local_console.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/platform/command_processor.h"
#include "kit/platform/cp437.h"
#include "kit/platform/idle.h"
#include "kit/platform/interrupts.h"
#include "kit/platform/pc_keyboard.h"
#include "kit/platform/runtime.h"
#include "kit/platform/trace.h"

LocalConsoleState local_console = [] {
    LocalConsoleState s{};
    s.fd = -1;
    return s;
}();

// PC colour n is curses colour CURSES_OF_PC[n]: the PC counts blue, green, red, the
// terminal red, green, blue.
static const short CURSES_OF_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Scan codes of extended keys that only the decoder needs.
constexpr uint8_t SCAN_CTRL_2 = 0x03;      // Ctrl-@ (NUL) on the PC
constexpr uint8_t SCAN_SHIFT_TAB = 0x0F;
constexpr uint8_t SCAN_CTRL_F1 = 0x5E;     // Ctrl-F1..F10 are 5Eh..67h
constexpr uint8_t SCAN_ALT_F1 = 0x68;      // Alt-F1..F10 are 68h..71h

static uint64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

static void local_console_idle_work();
static int64_t local_console_due();

// ---- opening -----------------------------------------------------------------

// The device number of the terminal behind `fd`: the real terminal even when `fd` was
// opened through /dev/tty (whose own node says 5,0). 0 when `fd` is no terminal.
static dev_t terminal_device(int fd) {
    unsigned int dev = 0;
    if (ioctl(fd, TIOCGDEV, &dev) == 0) return static_cast<dev_t>(dev);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) return st.st_rdev;
    return 0;
}

// True when `caller_fd` leads to the same terminal (or file) as `tty_fd`.
static bool same_device(int tty_fd, int caller_fd) {
    if (caller_fd < 0) return false;
    struct stat mine, theirs;
    if (fstat(caller_fd, &theirs) != 0) return false;
    if (fstat(tty_fd, &mine) == 0 && mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino)
        return true;
    if (!S_ISCHR(theirs.st_mode)) return false;
    dev_t tty = terminal_device(tty_fd);
    return tty != 0 && (theirs.st_rdev == tty || terminal_device(caller_fd) == tty);
}

// ncursesw writes UTF-8 only under a UTF-8 character type; the door itself does not
// depend on the locale, so only LC_CTYPE is set.
static void use_utf8_ctype() {
    setlocale(LC_CTYPE, "");
    if (strcmp(nl_langinfo(CODESET), "UTF-8") != 0) setlocale(LC_CTYPE, "C.UTF-8");
}

static void signal_placeholder(int) {}

// ncurses installs handlers of its own for these when they are at their defaults
// (SIGINT and SIGTERM end the program after endwin). The door's own handlers decide what
// these signals mean, so ncurses must find them taken while it starts.
static const int CURSES_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGWINCH};
constexpr int CURSES_SIGNAL_COUNT = sizeof(CURSES_SIGNALS) / sizeof(CURSES_SIGNALS[0]);

static screen* start_curses(const char* term, FILE* tty) {
    struct sigaction saved[CURSES_SIGNAL_COUNT];
    struct sigaction placeholder {};
    placeholder.sa_handler = signal_placeholder;
    sigemptyset(&placeholder.sa_mask);
    for (int i = 0; i < CURSES_SIGNAL_COUNT; ++i) sigaction(CURSES_SIGNALS[i], &placeholder, &saved[i]);
    screen* s = newterm(term, tty, tty);
    for (int i = 0; i < CURSES_SIGNAL_COUNT; ++i) sigaction(CURSES_SIGNALS[i], &saved[i], nullptr);
    return s;
}

static short colour_pair(short fg, short bg) {
    LocalConsoleState& lc = local_console;
    int per_bg = lc.bright_colours ? 16 : 8;
    int n = bg * per_bg + fg;
    if (!lc.pair_zero_grey) return static_cast<short>(n + 1);
    // 64 pairs for 64 combinations: the terminal's default pair stands for grey on black.
    if (n == 7) return 0;
    if (n == 0) return 7;
    return static_cast<short>(n);
}

static void setup_colours() {
    LocalConsoleState& lc = local_console;
    lc.colour = false;
    if (!has_colors() || start_color() == ERR) return;
    lc.bright_colours = COLORS >= 16;
    int per_bg = lc.bright_colours ? 16 : 8;
    if (COLOR_PAIRS > 8 * per_bg) {
        lc.pair_zero_grey = false;
    } else if (!lc.bright_colours && COLOR_PAIRS >= 64) {
        lc.pair_zero_grey = true;
    } else {
        return;  // too few pairs to show the PC's colours: drawn as a monochrome terminal
    }
    lc.colour = true;
    for (short bg = 0; bg < 8; ++bg)
        for (short fg = 0; fg < per_bg; ++fg) {
            short pair = colour_pair(fg, bg);
            if (pair != 0) init_pair(pair, fg, bg);
        }
}

ConsoleSetting local_console_setting() {
    const char* mode = getenv("KESCONSOLE");
    if (mode == nullptr || *mode == '\0') return ConsoleSetting::unset;
    if (strcasecmp(mode, "headless") == 0) return ConsoleSetting::headless;
    if (strcasecmp(mode, "terminal") == 0) return ConsoleSetting::terminal;
    return ConsoleSetting::unknown;
}

bool local_console_open(int caller_fd) {
    LocalConsoleState& lc = local_console;
    if (lc.active) return true;
    video_init();
    const ConsoleSetting setting = local_console_setting();
    if (lc.kept_off || (setting != ConsoleSetting::unset && setting != ConsoleSetting::terminal)) return false;
    const char* term = getenv("TERM");
    if (!term || !*term || strcmp(term, "dumb") == 0) return false;

    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    if (!isatty(fd) || same_device(fd, caller_fd)) {
        close(fd);
        return false;
    }
    FILE* tty = fdopen(fd, "r+");
    if (!tty) {
        close(fd);
        return false;
    }
    use_utf8_ctype();
    screen* s = start_curses(term, tty);
    if (!s) {
        fclose(tty);
        return false;
    }
    set_term(s);
    raw();
    noecho();
    nonl();
    meta(stdscr, TRUE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    // ncurses would cut an update short when a key is waiting and leave the rest for the
    // next refresh; this renderer refreshes only after video memory changed, so the rest
    // would stay undrawn. Keys are read by local_console_service anyway.
    typeahead(-1);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    setup_colours();

    lc.fd = fd;
    lc.tty = tty;
    lc.curses = s;
    lc.active = true;
    lc.suspended = false;
    lc.shadow_valid = false;
    lc.cursor_shown = true;
    lc.decode = KeyDecode::ground;
    lc.too_small = LINES < video.rows || COLS < VIDEO_COLUMNS;
    lc.small_notice_shown = false;
    lc.foreground_at_open = tcgetpgrp(fd) == getpgrp();
    // Closing this terminal must not be taken for the caller hanging up.
    interrupts_watch_terminal(fd);
    if (!lc.exit_hook_registered) {
        lc.exit_hook_registered = true;
        atexit(local_console_close);
    }
    if (!lc.idle_hooks_registered) {
        lc.idle_hooks_registered = true;
        idle_add_due_hook(local_console_due);
        idle_add_safe_point(local_console_idle_work);
    }
    local_console_refresh(true);
    return true;
}

// Lets go of the terminal: restores its modes (unless a shell has them) and frees ncurses.
static void release_terminal(bool restore) {
    LocalConsoleState& lc = local_console;
    if (restore && !lc.suspended) endwin();
    if (lc.idle_watched) idle_remove_source(lc.fd);
    lc.idle_watched = false;
    lc.input_held = false;
    keyboard.key_taken = nullptr;
    delscreen(lc.curses);
    fclose(lc.tty);
    lc.curses = nullptr;
    lc.tty = nullptr;
    lc.fd = -1;
    lc.active = false;
    lc.suspended = false;
}

void local_console_close() {
    if (!local_console.active) return;
    // The last words of the door (a hang-up's progress, a goodbye) are drawn before the
    // terminal goes back.
    local_console_refresh(true);
    release_terminal(true);
}

int local_console_input_fd() {
    const LocalConsoleState& lc = local_console;
    return lc.active && !lc.suspended ? lc.fd : -1;
}

// ---- keys --------------------------------------------------------------------

static void reset_sequence() {
    LocalConsoleState& lc = local_console;
    lc.decode = KeyDecode::ground;
    lc.seq_len = 0;
    lc.seq_bad = false;
    lc.param_count = 0;
    lc.params[0] = 0;
}

// ---- the decoder's trace (KESTRACE keys) ----
// One line per byte from the terminal: the byte in hex, the decoder's state before and
// after it, and the keys it made (" key 41" for a character, " key 00 48" for an
// extended key); a sequence that ends with no key was dropped. A sequence's time-out
// reads "-- ... (timed out)", and the keyboard buffer filling up and emptying again
// read "held" and "resumed".

static const char* decode_name(KeyDecode d) {
    static const char* const NAMES[] = {"ground", "escape", "csi", "ss3", "linux_fn", "string", "utf8"};
    return NAMES[static_cast<int>(d)];
}

// Notes a key the decoder made for the trace line of the byte that made it.
static void trace_key(uint8_t code, bool extended) {
    LocalConsoleState& lc = local_console;
    if (!trace_on(TraceChannel::keys)) return;
    char* out = lc.trace_keys + lc.trace_keys_len;
    size_t room = sizeof lc.trace_keys - lc.trace_keys_len;
    int n = extended ? std::snprintf(out, room, " key 00 %02X", code) : std::snprintf(out, room, " key %02X", code);
    if (n > 0 && static_cast<size_t>(n) < room) lc.trace_keys_len = static_cast<uint8_t>(lc.trace_keys_len + n);
}

// The trace line of one decision: `what` came (a byte in hex, or "--") in state `before`.
static void trace_decision(const char* what, KeyDecode before, const char* note) {
    LocalConsoleState& lc = local_console;
    char line[160];
    std::snprintf(line, sizeof line, "%s %s -> %s%s%s%.*s", what, decode_name(before), decode_name(lc.decode), note,
                  lc.trace_keys_len ? ":" : "", static_cast<int>(lc.trace_keys_len), lc.trace_keys);
    trace_write(TraceChannel::keys, line);
    lc.trace_keys_len = 0;
}

static void trace_byte(uint8_t b, KeyDecode before) {
    char what[4];
    std::snprintf(what, sizeof what, "%02X", b);
    trace_decision(what, before, "");
}

// An extended key (0 + scan code) into the BIOS keyboard buffer.
static void push_extended(uint8_t scan) {
    trace_key(scan, true);
    keyboard_push_extended(scan);
}

// A character typed as itself. DEL is what most terminals send for Backspace.
static void push_char(uint8_t ch) {
    if (ch == 0x7F) ch = 8;
    if (ch == 0) {
        push_extended(SCAN_CTRL_2);
        return;
    }
    trace_key(ch, false);
    keyboard_push(ch);
}

// F1..F10 (n from 1) under the modifier of an xterm-style parameter (2 Shift, 3 Alt,
// 5 Ctrl; combinations take Ctrl, then Alt, then Shift).
static void push_function_key(int n, int modifier) {
    int bits = modifier > 1 ? modifier - 1 : 0;
    uint8_t base = SCAN_F1;
    if (bits & 4)
        base = SCAN_CTRL_F1;
    else if (bits & 2)
        base = SCAN_ALT_F1;
    else if (bits & 1)
        base = SCAN_SHIFT_F1;
    push_extended(static_cast<uint8_t>(base + n - 1));
}

// The cursor keys by the final letter of ESC [ x or ESC O x; 0 for another letter.
// Modifiers on cursor keys are not told apart: Shift-Up is Up, as on the PC.
static uint8_t cursor_key_scan(char final) {
    switch (final) {
        case 'A': return SCAN_UP;
        case 'B': return SCAN_DOWN;
        case 'C': return SCAN_RIGHT;
        case 'D': return SCAN_LEFT;
        case 'H': return SCAN_HOME;
        case 'F': return SCAN_END;
        default: return 0;
    }
}

// ESC [ n ~ (vt220): editing keys and function keys. 23 and up are the shifted function
// keys of the Linux console, rxvt and the vt220 (F11..F20 standing for Shift-F1..F10);
// xterm's F11 and F12 send 23 and 24 too, and the PC keyboard the door knows has neither.
static void dispatch_tilde(int code, int modifier) {
    switch (code) {
        case 1: case 7: push_extended(SCAN_HOME); return;
        case 2: push_extended(SCAN_INSERT); return;
        case 3: push_extended(SCAN_DELETE); return;
        case 4: case 8: push_extended(SCAN_END); return;
        case 5: push_extended(SCAN_PGUP); return;
        case 6: push_extended(SCAN_PGDN); return;
        default: break;
    }
    if (code >= 11 && code <= 15) return push_function_key(code - 10, modifier);
    if (code >= 17 && code <= 21) return push_function_key(code - 11, modifier);
    if (modifier > 1) return;
    static const uint8_t SHIFTED[] = {23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
    for (int i = 0; i < 10; ++i)
        if (SHIFTED[i] == code) return push_function_key(i + 1, 2);
}

static void dispatch_csi(char final) {
    LocalConsoleState& lc = local_console;
    int first = lc.param_count > 0 ? lc.params[0] : 0;
    int modifier = lc.param_count > 1 ? lc.params[1] : 1;
    if (final == '~') return dispatch_tilde(first, modifier);
    if (lc.param_count > 0 && first != 1) return;  // ESC [ 1 ; m x is the only parameter form of these
    if (uint8_t scan = cursor_key_scan(final)) return push_extended(scan);
    if (final >= 'P' && final <= 'S') return push_function_key(final - 'P' + 1, modifier);
    if (final == 'Z' && lc.param_count == 0) push_extended(SCAN_SHIFT_TAB);
}

static void dispatch_ss3(char final) {
    LocalConsoleState& lc = local_console;
    int modifier = lc.param_count > 0 ? lc.params[0] : 1;
    if (uint8_t scan = cursor_key_scan(final)) return push_extended(scan);
    if (final >= 'P' && final <= 'S') return push_function_key(final - 'P' + 1, modifier);
    if (lc.param_count > 0) return;
    // The numeric keypad in application mode.
    if (final == 'M') return push_char(13);
    if (final == 'X') return push_char('=');
    if (final >= 'j' && final <= 'y') push_char(static_cast<uint8_t>("*+,-./0123456789"[final - 'j']));
}

// A sequence that timed out: a lone ESC is the Esc key, anything longer is dropped.
static void time_out_sequence() {
    LocalConsoleState& lc = local_console;
    KeyDecode before = lc.decode;
    if (lc.decode == KeyDecode::escape) push_char(27);
    reset_sequence();
    if (trace_on(TraceChannel::keys)) trace_decision("--", before, " (timed out)");
}

static void decode_byte(uint8_t b, uint64_t now);

// A byte that ends or breaks a sequence; `b` starts over from between keys.
static void restart_with(uint8_t b, uint64_t now) {
    reset_sequence();
    decode_byte(b, now);
}

// Digits and ';' of a parameter list; false for any other byte.
static bool take_parameter_byte(uint8_t b) {
    LocalConsoleState& lc = local_console;
    assert(lc.param_count <= 4 && "a parameter past the sequence's four");
    if (b >= '0' && b <= '9') {
        if (lc.param_count == 0) {
            lc.param_count = 1;
            lc.params[0] = 0;
        }
        uint16_t& p = lc.params[lc.param_count - 1];
        p = static_cast<uint16_t>(p * 10 + (b - '0') > 9999 ? 9999 : p * 10 + (b - '0'));
        return true;
    }
    if (b == ';') {
        if (lc.param_count == 0) {
            lc.param_count = 1;
            lc.params[0] = 0;
        }
        if (lc.param_count >= 4) {
            lc.seq_bad = true;
        } else {
            lc.params[lc.param_count++] = 0;
        }
        return true;
    }
    return false;
}

static void decode_byte(uint8_t b, uint64_t now) {
    LocalConsoleState& lc = local_console;
    if (lc.decode != KeyDecode::ground && lc.decode != KeyDecode::utf8) {
        lc.seq_last_ms = now;
        if (lc.seq_len < 255) ++lc.seq_len;
        if (lc.seq_len > LOCAL_SEQUENCE_MAX) lc.seq_bad = true;
    }
    switch (lc.decode) {
        case KeyDecode::ground:
            if (b == 27) {
                lc.decode = KeyDecode::escape;
                lc.seq_len = 1;
                lc.seq_last_ms = now;
            } else if (b < 0x80) {
                push_char(b);
            } else if (b >= 0xC2 && b <= 0xF4) {
                lc.decode = KeyDecode::utf8;
                lc.utf8_left = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
                lc.utf8_value = b & (b >= 0xF0 ? 0x07 : b >= 0xE0 ? 0x0F : 0x1F);
            }
            return;  // other high bytes are no character: dropped
        case KeyDecode::utf8:
            if ((b & 0xC0) != 0x80) return restart_with(b, now);
            lc.utf8_value = (lc.utf8_value << 6) | (b & 0x3F);
            if (--lc.utf8_left == 0) {
                int ch = unicode_to_cp437(lc.utf8_value);
                reset_sequence();
                if (ch >= 0) push_char(static_cast<uint8_t>(ch));
            }
            return;
        case KeyDecode::escape:
            if (b == '[') {
                lc.decode = KeyDecode::csi;
            } else if (b == 'O') {
                lc.decode = KeyDecode::ss3;
            } else if (b == ']') {
                lc.decode = KeyDecode::string;
            } else if (b == 27) {
                push_char(27);  // Esc pressed twice: the first one is complete
                lc.seq_len = 1;
            } else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
                push_extended(scan_for_alt_letter(static_cast<char>(b)));
                reset_sequence();
            } else if (b < 0x20) {
                push_char(27);
                restart_with(b, now);
            } else {
                reset_sequence();  // Alt with a key the PC has no Alt code for here
            }
            return;
        case KeyDecode::csi:
            if (b == '[' && lc.seq_len == 3) {
                lc.decode = KeyDecode::linux_fn;
                return;
            }
            if (take_parameter_byte(b)) return;
            if (b >= 0x40 && b <= 0x7E) {
                bool bad = lc.seq_bad;
                if (!bad) dispatch_csi(static_cast<char>(b));
                reset_sequence();
            } else if (b >= 0x20 && b <= 0x3F) {
                lc.seq_bad = true;  // private markers and intermediates: no key of ours
            } else {
                restart_with(b, now);  // a control byte breaks the sequence
            }
            return;
        case KeyDecode::ss3:
            if (b >= '0' && b <= '9') {
                take_parameter_byte(b);
                return;
            }
            if (b >= 0x40 && b <= 0x7E) {
                if (!lc.seq_bad) dispatch_ss3(static_cast<char>(b));
                reset_sequence();
            } else {
                restart_with(b, now);
            }
            return;
        case KeyDecode::linux_fn:
            if (b >= 'A' && b <= 'E') {
                push_function_key(b - 'A' + 1, 1);
                reset_sequence();
            } else if (b >= 0x40 && b <= 0x7E) {
                reset_sequence();
            } else {
                restart_with(b, now);
            }
            return;
        case KeyDecode::string:
            if (b == 27) {
                reset_sequence();
                lc.decode = KeyDecode::escape;  // ESC \ ends it; the backslash is then dropped
                lc.seq_len = 1;
                lc.seq_last_ms = now;
            } else if (b < 0x20) {
                reset_sequence();  // BEL ends it; no other control byte belongs in it
            }
            return;
    }
}

// An escape sequence has begun and not ended: a lone ESC is the Esc key once it has waited
// LOCAL_ESC_TIMEOUT_MS for a follower.
static bool sequence_pending() {
    const LocalConsoleState& lc = local_console;
    return lc.decode != KeyDecode::ground && lc.decode != KeyDecode::utf8;
}

// The terminal is gone (hung up or closed): carry on headless, so nobody polls a dead
// descriptor in a loop.
static void terminal_lost() {
    interrupts_note_terminal_lost();
    release_terminal(false);
}

// A read answered EIO: the door's group is no longer the terminal's foreground one, though
// it was when the door took the terminal. A job the sysop's shell left behind (its shell
// killed) can take the foreground after the door took it back; the terminal is the
// sysop's console all the same, so the door takes it back again. False when the terminal
// is really gone or the door never had its foreground (started in the background).
static bool reclaim_foreground() {
    LocalConsoleState& lc = local_console;
    if (!lc.foreground_at_open) return false;
    const pid_t holder = tcgetpgrp(lc.fd);
    if (holder <= 0 || holder == getpgrp()) return false;
    take_terminal_back(lc.fd, getpgrp());
    return tcgetpgrp(lc.fd) == getpgrp();
}

static void console_keys_ready(void*, short) { local_console_service(); }

// The keyboard buffer has room again: the terminal's keys are read and watched again.
static void resume_input() {
    LocalConsoleState& lc = local_console;
    if (!lc.input_held || keyboard_room() < KEYBOARD_BUFFER_SIZE / 2) return;
    lc.input_held = false;
    keyboard.key_taken = nullptr;
    if (trace_on(TraceChannel::keys)) trace_write(TraceChannel::keys, "resumed");
    if (lc.active && lc.idle_watched) idle_add_source(lc.fd, POLLIN, console_keys_ready, nullptr);
}

// The keyboard buffer is full: the terminal keeps its bytes, and the idle call stops
// watching it (it would wake at once, over and over) until keys are taken.
static void hold_input() {
    LocalConsoleState& lc = local_console;
    if (lc.input_held) return;
    lc.input_held = true;
    keyboard.key_taken = resume_input;
    if (trace_on(TraceChannel::keys)) trace_write(TraceChannel::keys, "held");
    if (lc.idle_watched) idle_add_source(lc.fd, 0, console_keys_ready, nullptr);
}

void local_console_service() {
    LocalConsoleState& lc = local_console;
    if (!lc.active || lc.suspended) return;
    uint64_t now = monotonic_ms();
    uint8_t buffer[256];
    int reclaims = 0;   // foreground taken back in this pass (bounded: a group that keeps taking it loses)
    for (;;) {
        // A byte completes at most two keys (an Esc left over and the byte's own), and a
        // lone Esc timed out below needs one more place.
        size_t room = static_cast<size_t>(keyboard_room());
        size_t fits = room > 1 ? (room - 1) / 2 : 0;
        if (fits == 0) {
            hold_input();
            break;
        }
        pollfd p{lc.fd, POLLIN, 0};
        int ready = poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if (!(p.revents & POLLIN)) {
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return terminal_lost();
            break;
        }
        size_t want = fits < sizeof buffer ? fits : sizeof buffer;
        ssize_t n = read(lc.fd, buffer, want);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0 && errno == EIO && reclaims < 3 && reclaim_foreground()) {
            ++reclaims;
            continue;
        }
        if (n <= 0) return terminal_lost();
        if (trace_on(TraceChannel::keys)) {
            for (ssize_t i = 0; i < n; ++i) {
                KeyDecode before = lc.decode;
                decode_byte(buffer[i], now);
                trace_byte(buffer[i], before);
            }
        } else {
            for (ssize_t i = 0; i < n; ++i) decode_byte(buffer[i], now);
        }
        if (n < static_cast<ssize_t>(want)) break;
    }
    // Checked after reading: the rest of a sequence that was merely slow to be read (the
    // door was busy) still joins it, since its bytes count as come now.
    if (sequence_pending() && now - lc.seq_last_ms >= static_cast<uint64_t>(LOCAL_ESC_TIMEOUT_MS))
        time_out_sequence();
}

// ---- drawing -----------------------------------------------------------------

static void draw_cell(int row, int col, VideoCell cell) {
    LocalConsoleState& lc = local_console;
    int fg = cell.attr & 0x07;
    bool bright = cell.attr & 0x08;
    int bg = (cell.attr >> 4) & 0x07;
    attr_t attrs = A_NORMAL;
    short pair = 0;
    if (cell.attr & 0x80) attrs |= A_BLINK;
    if (lc.colour) {
        short curses_fg = CURSES_OF_PC[fg];
        if (bright && lc.bright_colours)
            curses_fg = static_cast<short>(curses_fg + 8);
        else if (bright)
            attrs |= A_BOLD;
        pair = colour_pair(curses_fg, CURSES_OF_PC[bg]);
    } else {
        if (bright) attrs |= A_BOLD;
        if (bg != 0 && fg == 0) attrs |= A_REVERSE;  // dark on light, as on a monochrome screen
    }
    ++local_console.cells_drawn;
    wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(cell.ch)), 0};
    cchar_t cc;
    setcchar(&cc, text, attrs, pair, nullptr);
    mvadd_wch(row, col, &cc);
}

// On a terminal too small for the PC's screen: one notice of the sizes, drawn once.
static void show_small_notice() {
    LocalConsoleState& lc = local_console;
    if (lc.small_notice_shown) return;
    char text[120];
    snprintf(text, sizeof text, "This terminal is %dx%d; the door's screen needs %dx%d. The call goes on.", COLS, LINES,
             VIDEO_COLUMNS, video.rows);
    erase();
    attrset(A_NORMAL);
    // Broken into lines of the terminal's width at blanks (a word longer than a line is cut),
    // as many lines as fit.
    const int length = static_cast<int>(strlen(text));
    for (int row = 0, at = 0; at < length && row < LINES && COLS > 0; ++row) {
        int end = at + COLS < length ? at + COLS : length;
        if (end < length) {
            int blank = end;
            while (blank > at && text[blank] != ' ') --blank;
            if (blank > at) end = blank;
        }
        mvaddnstr(row, 0, text + at, end - at);
        at = end;
        while (at < length && text[at] == ' ') ++at;
    }
    curs_set(0);
    lc.cursor_shown = false;
    refresh();
    lc.small_notice_shown = true;
    lc.drawn_generation = video.generation;
    lc.rung_bells = video.bells;
}

// When every scroll of video memory since the last update moved whole rows from row 0 to
// one bottom row, the terminal's rows are moved the same way (curses scrolls its window,
// the shadow follows), so only the rows the scrolls brought in are drawn, not every cell
// of the rows they moved. Otherwise the cell comparison finds what changed, as always.
static void follow_scrolls(int rows) {
    LocalConsoleState& lc = local_console;
    const uint32_t moved = video.scrolls - lc.seen_scrolls;
    if (moved == 0 || moved != video.top_scrolls - lc.seen_top_scrolls || video.top_scroll_bottom >= rows) return;
    const int height = video.top_scroll_bottom + 1;
    const int n = moved < static_cast<uint32_t>(height) ? static_cast<int>(moved) : height;
    if (n < height) {
        setscrreg(0, height - 1);
        scrollok(stdscr, TRUE);
        scrl(n);
        scrollok(stdscr, FALSE);
        setscrreg(0, LINES - 1);
        std::memmove(lc.shadow[0], lc.shadow[n], sizeof lc.shadow[0] * static_cast<size_t>(height - n));
    }
    for (int row = height - n; row < height; ++row) lc.row_stale[row] = true;
}

void local_console_refresh(bool force) {
    LocalConsoleState& lc = local_console;
    if (!lc.active || lc.suspended) return;
    if (lc.too_small) return show_small_notice();
    if (lc.shadow_valid && video.generation == lc.drawn_generation && video.bells == lc.rung_bells)
        return;
    uint64_t now = monotonic_ms();
    if (!force && lc.shadow_valid && now - lc.last_refresh_ms < static_cast<uint64_t>(LOCAL_REFRESH_INTERVAL_MS))
        return;

    int rows = video.rows < LINES ? video.rows : LINES;
    int cols = VIDEO_COLUMNS < COLS ? VIDEO_COLUMNS : COLS;
    if (lc.shadow_valid) follow_scrolls(rows);
    for (int row = 0; row < rows; ++row) {
        const bool stale = !lc.shadow_valid || lc.row_stale[row];
        lc.row_stale[row] = false;
        // A row as it is shown (one a scroll only moved, most often) costs one comparison.
        if (!stale && std::memcmp(lc.shadow[row], video.cells[row], sizeof(VideoCell) * static_cast<size_t>(cols)) == 0)
            continue;
        for (int col = 0; col < cols; ++col) {
            VideoCell cell = video.cells[row][col];
            VideoCell& shown = lc.shadow[row][col];
            if (!stale && shown.ch == cell.ch && shown.attr == cell.attr) continue;
            draw_cell(row, col, cell);
            shown = cell;
        }
    }
    lc.seen_scrolls = video.scrolls;
    lc.seen_top_scrolls = video.top_scrolls;
    bool show_cursor = video.cursor_row < rows && video.cursor_col < cols;
    if (show_cursor != lc.cursor_shown || !lc.shadow_valid) curs_set(show_cursor ? 1 : 0);
    lc.cursor_shown = show_cursor;
    if (show_cursor) move(video.cursor_row, video.cursor_col);
    if (video.bells != lc.rung_bells) beep();
    refresh();

    lc.shadow_valid = true;
    lc.drawn_generation = video.generation;
    lc.rung_bells = video.bells;
    lc.last_refresh_ms = now;
    ++lc.refresh_count;
}

// ---- the idle call -------------------------------------------------------------

// Video memory holds what the terminal does not show yet (or a bell not rung).
static bool refresh_pending() {
    const LocalConsoleState& lc = local_console;
    if (lc.too_small) return !lc.small_notice_shown;
    return !lc.shadow_valid || video.generation != lc.drawn_generation || video.bells != lc.rung_bells;
}

// When the idle call must be back for the console: the rate-limited refresh of what the
// door wrote last, and the end of a lone ESC's wait for a follower. Without either the
// console needs nothing until its terminal has bytes.
static int64_t local_console_due() {
    const LocalConsoleState& lc = local_console;
    if (!lc.active || lc.suspended) return IDLE_NEVER;
    int64_t due_ms = INT64_MAX;
    if (refresh_pending())
        due_ms = lc.shadow_valid ? static_cast<int64_t>(lc.last_refresh_ms) + LOCAL_REFRESH_INTERVAL_MS : 0;
    if (sequence_pending()) {
        const int64_t esc_ms = static_cast<int64_t>(lc.seq_last_ms) + LOCAL_ESC_TIMEOUT_MS;
        if (esc_ms < due_ms) due_ms = esc_ms;
    }
    return due_ms == INT64_MAX ? IDLE_NEVER : due_ms * 1000000;
}

// What local_console_due asked the idle call back for.
static void local_console_idle_work() {
    LocalConsoleState& lc = local_console;
    if (!lc.active || lc.suspended) return;   // a resize meanwhile waits for the resume
    if (interrupts_take_resize()) local_console_follow_size();
    if (sequence_pending() && monotonic_ms() - lc.seq_last_ms >= static_cast<uint64_t>(LOCAL_ESC_TIMEOUT_MS))
        time_out_sequence();
    local_console_refresh(false);
}

// ---- shell ------------------------------------------------------------------

// The text of the PC's screen down to the cursor, as plain UTF-8 lines: what the shell
// starts below. Only a terminal with an alternate screen needs it, since leaving that hides
// the door's screen; another terminal keeps showing it.
static void write_screen_text() {
    const LocalConsoleState& lc = local_console;
    const char* enter_alternate = tigetstr("smcup");
    if (enter_alternate == nullptr || enter_alternate == reinterpret_cast<char*>(-1) || !*enter_alternate) return;
    int last_row = video.cursor_row < video.rows ? video.cursor_row : video.rows - 1;
    char line[VIDEO_COLUMNS * 3 + 2];
    for (int row = 0; row <= last_row; ++row) {
        int end = VIDEO_COLUMNS;
        if (row == last_row) end = video.cursor_col < VIDEO_COLUMNS ? video.cursor_col : VIDEO_COLUMNS;
        while (end > 0 && (video.cells[row][end - 1].ch == ' ' || video.cells[row][end - 1].ch == 0)) --end;
        size_t n = 0;
        for (int col = 0; col < end; ++col) {
            char32_t c = cp437_to_unicode(video.cells[row][col].ch);
            if (c < 0x80) {
                line[n++] = static_cast<char>(c);
            } else if (c < 0x800) {
                line[n++] = static_cast<char>(0xC0 | (c >> 6));
                line[n++] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                line[n++] = static_cast<char>(0xE0 | (c >> 12));
                line[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                line[n++] = static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        if (row < last_row) {
            line[n++] = '\r';
            line[n++] = '\n';
        }
        for (size_t done = 0; done < n;) {
            ssize_t w = write(lc.fd, line + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return;
            done += static_cast<size_t>(w);
        }
    }
}

void local_console_suspend() {
    LocalConsoleState& lc = local_console;
    if (!lc.active || lc.suspended) return;
    local_console_refresh(true);   // what the door wrote last is on the terminal
    def_prog_mode();
    endwin();
    write_screen_text();
    lc.suspended = true;
}

void local_console_resume() {
    LocalConsoleState& lc = local_console;
    if (!lc.active || !lc.suspended) return;
    lc.suspended = false;
    reset_prog_mode();
    clearok(curscr, TRUE);  // the shell has written over the screen
    lc.shadow_valid = false;
    interrupts_take_resize();
    local_console_follow_size();   // the sysop may have resized the window meanwhile
}

void local_console_follow_size() {
    LocalConsoleState& lc = local_console;
    if (!lc.active || lc.suspended) return;
    winsize size{};
    if (ioctl(lc.fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        resizeterm(size.ws_row, size.ws_col);
        lc.too_small = size.ws_row < video.rows || size.ws_col < VIDEO_COLUMNS;
    }
    lc.small_notice_shown = false;
    erase();   // a larger terminal keeps nothing of the old picture beside the PC's screen
    clearok(curscr, TRUE);
    lc.shadow_valid = false;
    local_console_refresh(true);
}

void local_console_keep_off() { local_console.kept_off = true; }

void local_console_start(int caller_fd) {
    // local_console_open has the idle call redraw the screen when it is idle (and, in
    // batches, while the door writes) and time out a lone Esc.
    local_console_open(caller_fd);
    int fd = local_console_input_fd();
    if (fd >= 0) {
        idle_add_source(fd, POLLIN, console_keys_ready, nullptr);
        local_console.idle_watched = true;
    }
    runtime_add_cleanup(local_console_close);
    command_set_console_hooks(local_console_suspend, local_console_resume);
}
