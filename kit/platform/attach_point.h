// The door's attach point: a headless door (no local console of its own) listens on a
// Unix-domain socket in the attach directory, so the sysop can attach a terminal to it
// later, watch the local screen with its status line and type the sysop's keys, detach,
// and leave the call running as it was.
//
// The directory (attach_directory) is made with mode 0700 when missing (0750 and the
// group when KESATTACHGROUP names one). A directory that is a symbolic link, not a
// directory, not owned by the door's user or writable by others is not used: the door
// says so in one line where it reports its set-up problems and runs on without an attach
// point. The socket is "node-N.sock" (or "pid-P.sock" without a node number, or when a
// live door answers on the node's name); a stale socket that no door answers on is
// replaced. It is removed on every way the door ends, and an attached sysop is told
// first (goodbye).
//
// Who may attach: a peer (SO_PEERCRED) of the door's own user, or of the group
// KESATTACHGROUP names (its primary group or one of its supplementary groups). Anyone else
// is refused and logged (AttachEvents::refused). Root is no exception.
//
// A connection must say hello within ATTACH_HELLO_TIMEOUT_MS or is closed. Wanting info,
// it gets the door's info frame and is closed, also while a sysop is attached. Wanting
// keys or watch, it becomes the attached sysop: welcome, the whole screen, the cursor,
// then only what changes, at most once per ATTACH_SEND_INTERVAL_MS. One sysop at a time:
// a second one is refused ("another sysop is attached to node N") while the first stays.
// Keys frames go into the BIOS keyboard buffer as the local keyboard's keys; when the
// buffer is full the rest wait on the socket, none lost. A detach frame, a closed socket
// or a broken frame detaches: the call goes on as before. A slow or stuck sysop's end
// never holds the door up: what it has not taken yet is owed and sent when it has room.
// Nobody attached, the attach point adds no wake-ups to the door's idle call.
// The help row shows F6=Detach while a sysop is attached; F5 runs no shell on a headless
// door (the sysop's status row says why), since its only terminal may be the caller's line.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/platform/attach_protocol.h"
#include "kit/platform/pc_video.h"

constexpr int ATTACH_SEND_INTERVAL_MS = 40;     // screen updates to the sysop at most once per this
constexpr int ATTACH_HELLO_TIMEOUT_MS = 2000;   // a new connection's hello must come within this
constexpr int ATTACH_CLOSING_MS = 2000;         // a refused or answered end has this long to take its frame
constexpr int ATTACH_CONNECTIONS = 5;           // the sysop and the connections not yet sorted out

// What the attach point reports to the floors above it and asks of them; registered from
// their start-up (attach_point_register_events). Until then nothing is described or logged.
struct AttachEvents {
    // Fills what a lister is told about the call: the caller's name, what they do now and
    // the seconds since their last key (left at UINT32_MAX: counted from the attach point's
    // opening). The node, pid and attached flag are the attach point's own.
    void (*describe)(AttachInfo* info) = nullptr;
    // The door's program name, for the welcome's description ("node N: PROGRAM").
    std::string_view (*program)() = nullptr;
    // A peer of user uid (not allowed) was refused: for the caller log.
    void (*refused)(uint32_t uid) = nullptr;
    // A sysop attached (keys: with the keyboard, else watching only), or detached.
    void (*attached)(bool keys) = nullptr;
    void (*detached)() = nullptr;
};

enum class AttachSlot : uint8_t {
    free,       // not in use
    hello,      // accepted, its hello not yet come
    closing,    // answered (info) or refused: its last frame is flushed, then it is closed
    sysop,      // the attached sysop
};

struct AttachConnection {
    AttachSlot state;
    int64_t deadline_ns;   // hello and closing: when it is closed at the latest (idle_host_ns)
    AttachLink link;       // the socket and its buffers
};

struct AttachPointState {
    bool open;                       // listening (attach_point_start succeeded)
    bool hooks_registered;           // the idle hooks and the cleanup are in place
    int listen_fd;                   // the listening socket, -1 when closed
    char path[ATTACH_PATH_MAX];      // the socket's path while open
    uint64_t socket_inode;           // its inode, so only our own socket is removed at the end
    char node[8];                    // the node number as text, "" without one
    bool group_set;                  // KESATTACHGROUP names a group
    uint32_t group;                  // that group's id
    int64_t opened_ns;               // when the attach point opened (idle_host_ns)
    int sysop;                       // index of the attached sysop in connections, -1 for none
    AttachWant role;                 // what the attached sysop was granted
    bool keys_held;                  // the keyboard buffer is full: the sysop's socket is not read
    size_t held_need;                // places the held keys frame needs in the keyboard buffer
    bool resume_due;                 // room came for the held keys: the idle call takes them now
    AttachConnection connections[ATTACH_CONNECTIONS];
    VideoCell shadow[VIDEO_MAX_ROWS][VIDEO_COLUMNS];  // the screen as the sysop's end has it
    uint8_t shadow_col;              // the cursor as the sysop's end has it
    uint8_t shadow_row;
    uint32_t seen_generation;        // video.generation when the sysop's end was last brought up to date
    uint32_t seen_bells;             // video.bells as far as bell frames have told them
    int64_t last_send_ns;            // when the last screen update was queued
    uint32_t updates_sent;           // screen updates queued so far (for tests and the bench)
};

// The one instance; written only here.
extern AttachPointState attach_point;

// Registers the handlers the record names; a member left out (null) keeps its handler.
void attach_point_register_events(const AttachEvents& handlers);
// Opens the attach point of a headless door on node `node` (digits; empty without one):
// the directory checked or made, the socket bound and listened on, the idle call watching it, the socket removed on every
// end. Does nothing when the door has a local console. A problem is told in one line and
// the door goes on without an attach point; false then.
bool attach_point_start(std::string_view node);
// Takes a connected socket as a new connection, as the listening socket's accept does: the
// peer's user is checked, then it has ATTACH_HELLO_TIMEOUT_MS to say hello. The attach point
// owns fd from here. For tests and the fuzz target, which bring a socket pair.
void attach_point_take(int fd);
// Does what is due: reads and answers every connection, flushes, sends the screen's
// changes when their time has come, closes what timed out. The idle call does this; a
// test calls it directly.
void attach_point_service();
// Sends the screen's changes at once if a sysop is attached and the link has room, whether
// or not ATTACH_SEND_INTERVAL_MS has passed (tests).
void attach_point_flush_screen();
// The local screen was written: its changes go to an attached sysop when their time has
// come, also while the door writes without an idle call between. Costs nothing unattached.
void attach_point_screen_written();
// True while a sysop is attached with the keyboard (not only watching).
bool attach_point_keys_attached();
// True while a sysop is attached, watching or with the keyboard.
bool attach_point_attached();
// Tells an attached sysop goodbye (why), closes every connection and the socket and
// removes the socket file. Runs at the end; safe to call more than once.
void attach_point_close();
