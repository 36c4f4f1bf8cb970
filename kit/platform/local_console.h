// The sysop's local console: shows PC video memory on the sysop's terminal
// (ncursesw) and turns the keys typed there into BIOS keys. Without a usable
// terminal of its own it runs headless: video memory is kept, nothing is drawn,
// no local keys come.
//
// Keys are decoded from the terminal's raw bytes here rather than through
// ncurses' key codes, so one table covers the xterm, vt220, rxvt and Linux
// console forms whatever TERM says, and an unknown sequence is dropped whole.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kit/platform/pc_video.h"

struct screen;  // ncurses' SCREEN, kept opaque so curses' macros stay out of the door

constexpr int LOCAL_REFRESH_INTERVAL_MS = 20;  // at most one unforced terminal update per this
constexpr int LOCAL_ESC_TIMEOUT_MS = 50;       // an ESC with no follower this long is the Esc key
constexpr int LOCAL_SEQUENCE_MAX = 24;         // longer escape sequences are dropped as garbage

// Where the key decoder stands in the byte stream from the terminal.
enum class KeyDecode : uint8_t {
    ground,     // between keys
    escape,     // after ESC
    csi,        // after ESC [
    ss3,        // after ESC O
    linux_fn,   // after ESC [ [ (the Linux console's F1-F5)
    string,     // inside ESC ] ... (a terminal report nobody asked for), until BEL or ESC
    utf8,       // inside a multi-byte UTF-8 character
};

struct LocalConsoleState {
    bool active;                   // a terminal is in use; false: headless
    bool suspended;                // the terminal is handed to a shell (between suspend and resume)
    bool exit_hook_registered;     // local_console_close runs at exit
    bool idle_hooks_registered;    // the idle call wakes for a pending refresh or a lone ESC and does them
    int fd;                        // the terminal, -1 when headless
    FILE* tty;                     // the same terminal as ncurses' stream
    screen* curses;                // ncurses' screen on it
    bool colour;                   // the terminal shows colours
    bool bright_colours;           // at least 16 colours: bright foregrounds as colours 8-15, else bold
    bool pair_zero_grey;           // only 64 colour pairs: grey on black uses pair 0, the terminal default
    VideoCell shadow[VIDEO_MAX_ROWS][VIDEO_COLUMNS];  // what the terminal shows now
    bool shadow_valid;             // shadow matches the terminal; false forces a full repaint
    bool cursor_shown;             // the terminal's cursor is visible
    uint32_t drawn_generation;     // video.generation at the last update
    uint32_t rung_bells;           // video.bells at the last update
    uint64_t last_refresh_ms;      // monotonic time of the last update
    uint32_t refresh_count;        // terminal updates sent so far
    uint32_t cells_drawn;          // cells handed to curses so far (rows only moved by a scroll are not drawn)
    uint32_t seen_scrolls;         // video.scrolls at the last update
    uint32_t seen_top_scrolls;     // video.top_scrolls at the last update
    bool row_stale[VIDEO_MAX_ROWS];  // the row's shadow says nothing: a scroll brought it in blank
    KeyDecode decode;              // key decoder state
    uint8_t seq_len;               // bytes of the escape sequence taken so far
    bool seq_bad;                  // the sequence is malformed: drop it at its end
    uint8_t param_count;           // numeric parameters of the sequence so far
    uint16_t params[4];            // its numeric parameters (each capped at 9999)
    uint64_t seq_last_ms;          // monotonic time the sequence's last byte was read
    char32_t utf8_value;           // UTF-8 character being assembled
    uint8_t utf8_left;             // continuation bytes still expected
    bool idle_watched;             // the idle call watches the terminal for keys (local_console_start)
    bool input_held;               // the keyboard buffer is full: the terminal keeps the rest of the keys
    bool too_small;                // the terminal has fewer rows or columns than video memory: only a notice is drawn
    bool small_notice_shown;       // that notice is on the terminal
    bool kept_off;                 // local_console_keep_off: never take the terminal, as KESCONSOLE=headless
    char trace_keys[64];           // the keys the byte being decoded made, for its trace line (KESTRACE keys)
    uint8_t trace_keys_len;        // characters in use there
    bool foreground_at_open;       // the door's process group was the terminal's foreground one when it took it
};

extern LocalConsoleState local_console;

// What the sysop's KESCONSOLE asks for.
enum class ConsoleSetting : uint8_t {
    unset,      // not set, or empty: the kind of start decides
    headless,   // "headless": never take the terminal
    terminal,   // "terminal": take the door's terminal whatever the start
    unknown,    // any other value: a setting error (the terminal is not taken)
};

// KESCONSOLE, in any case.
ConsoleSetting local_console_setting();

// Takes the controlling terminal (/dev/tty) for the local screen when there is one, TERM
// names a usable terminal (not "dumb"), KESCONSOLE is unset or "terminal" and it is not the
// caller's line `caller_fd` (-1 when the caller is not on a local descriptor). Puts it in
// raw mode (Ctrl-C arrives as key 3) and draws video memory. Returns true when a terminal
// is used, false for headless.
bool local_console_open(int caller_fd);
// local_console_open, wired into the program: keys come in through the idle call, the
// screen is redrawn when the door is idle (and, in batches, while it writes), the terminal
// is put back on every way out, faults included, and a shell started for the sysop gets
// the terminal for its run.
void local_console_start(int caller_fd);
// Keeps the terminal out of the door's hands for the whole run, as KESCONSOLE=headless
// does: for a command that reports on standard output (the set-up check). Call it first.
void local_console_keep_off();
// Gives the terminal back as it was (also run at exit); safe to call more than once.
void local_console_close();
// The terminal's descriptor to poll for local keys; -1 when headless or suspended.
int local_console_input_fd();
// Reads the bytes the terminal has waiting, without blocking, and puts the keys into the
// BIOS keyboard buffer: characters as themselves (DEL as Backspace 8, typed UTF-8 as code
// page 437), extended keys as 0 + scan code; unknown sequences are dropped. An ESC left
// alone becomes the Esc key (27) 50 ms after it came (the idle call wakes for it). No more
// is read than the buffer has room for: the rest of a paste waits in the terminal, unwatched
// by the idle call, until the door takes keys out of the buffer, so no key is lost.
void local_console_service();
// Brings the terminal up to date with video memory: changed cells, the cursor (hidden when
// the BIOS cursor is below the screen), the bell. Does nothing when video memory has not
// changed; without `force` it updates at most every 20 ms, so the door may call it after
// every write. An update held back this way is made by the idle call when it is due.
void local_console_refresh(bool force);
// Hands the terminal to a shell: its own modes back, nothing drawn, no keys read. A
// terminal with an alternate screen gets the door's text down to the cursor written again
// on its own screen, so the shell starts below what the door last said.
void local_console_suspend();
// Takes the terminal back after a shell and repaints all of it.
void local_console_resume();
// Takes the terminal's present size (after SIGWINCH, which the idle call passes on) and
// repaints all of it; a terminal smaller than video memory shows a notice saying so
// instead, until it is large enough again. The door and its caller go on meanwhile.
void local_console_follow_size();
