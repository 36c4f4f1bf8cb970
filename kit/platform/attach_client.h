// The sysop's end of a door's attach socket: `PROGRAM attach NODE` (or a socket's path)
// shows a headless door's local screen, status line and all, on the sysop's terminal and
// types there as the door's local keyboard; `PROGRAM attach --list` lists the doors that
// can be attached.
//
// The door does not run in this process. Its video memory here is a mirror that the
// door's rows, cursor and bell frames fill, and the local console draws it with the
// renderer a door's own console uses; the keys the console's decoder puts into this
// process's keyboard buffer go to the door in keys frames. F6 is the detach key: it is
// never sent; the client says detach and ends, and the call goes on. The client sleeps in
// the idle call, woken by the socket, the terminal and signals only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/platform/attach_protocol.h"
#include "kit/platform/pc_keyboard.h"

constexpr uint16_t ATTACH_DETACH_KEY = static_cast<uint16_t>((SCAN_F1 + 5) << 8);  // F6
constexpr int ATTACH_CONNECT_TIMEOUT_MS = 2000;  // a door's socket takes the connection within this
constexpr int ATTACH_WELCOME_TIMEOUT_MS = 5000;  // a door answers the hello within this
constexpr int ATTACH_INFO_TIMEOUT_MS = 2000;     // a door answers a lister within this
constexpr int ATTACH_FAREWELL_MS = 500;          // the last frame (detach) may take this long to go

// Why the client stopped, or running.
enum class AttachEnd : uint8_t {
    running,          // not ended
    detached,         // the sysop pressed the detach key
    goodbye,          // the door closed the link with its goodbye (end_text)
    refused,          // the door would not take this end (end_text)
    no_answer,        // no welcome came in time
    lost,             // the link closed without a goodbye
    broken,           // the door sent what breaks the protocol (end_text says what)
    terminal_closed,  // the sysop's terminal hung up, or the process was told to end
};

struct AttachClientState {
    AttachLink link;                      // the connection to the door
    char path[ATTACH_PATH_MAX];           // the door's socket
    char node[16];                        // the node number from the socket's name, "" when it has none
    bool welcomed;                        // the door's welcome came
    AttachWant role;                      // what the welcome granted: keys, or watching only
    uint8_t rows;                         // the door's screen rows, from the welcome
    AttachEnd end;                        // why the client stopped; running until then
    char end_text[ATTACH_MAX_TEXT + 1];   // the door's goodbye or refusal, or what was broken
    bool watched;                         // the socket is a source of the idle call
    bool safe_point_added;                // attach_client_send_keys runs at every idle call's end
    uint32_t frames_taken;                // frames from the door applied so far
    uint32_t keys_sent;                   // keys queued for the door so far
    bool interrupted;                     // a signal to stop (Ctrl-C, SIGINT, SIGHUP, SIGTERM) came during a wait
};

// The one instance; only the attach_client calls write it.
extern AttachClientState attach_client;

// True when the command line asks for the attach command (its first argument is "attach").
bool attach_requested(int argc, char** argv);
// The whole command (`attach NODE`, `attach PATH`, `attach --list`): messages on standard
// output and error, the terminal taken and put back. Returns the exit status: 0 detached
// (or the door said goodbye, or the list was shown), 1 no door to attach or the link failed
// or was refused, 2 a command line it does not take.
int attach_command(int argc, char** argv);

// The socket a command-line argument names into out (room bytes): digits are a node in the
// attach directory, anything with a '/' a socket's path as it stands. False for anything
// else, or a path too long for a socket.
bool attach_target_path(const char* arg, char* out, size_t room);
// Connects to the Unix socket at path within timeout_ms: the connected socket, or -1 with
// errno saying why (ETIMEDOUT when it took too long, ENAMETOOLONG for a path too long).
int attach_connect(const char* path, int timeout_ms);

// Starts the client on a connected socket (the link owns it), for the door at path: the
// hello asking for `want` is queued and sent.
void attach_client_begin(int fd, const char* path, AttachWant want);
// Waits (sleeping) up to timeout_ms for the door's answer to the hello. True on a welcome:
// video memory takes the door's rows and is blanked. False on a refusal, a goodbye, a closed
// or broken link, no answer in time or a signal to end: end and end_text say which.
bool attach_client_await_welcome(int timeout_ms);
// Receives what the door sent and applies every whole frame: rows and the cursor into video
// memory (its generation bumped, so the renderer draws them), bells counted; a goodbye, a
// closed link or a broken frame ends the client.
void attach_client_take_frames();
// Sends the keys waiting in the keyboard buffer to the door as the local keyboard's; the
// detach key sends the keys before it, then ends the client (detached) without sending it.
// A watching end sends no keys. Runs at the end of every idle call once the client watches.
void attach_client_send_keys();
// Makes the socket a source of the idle call (read, and write while frames wait) and
// attach_client_send_keys one of its safe points.
void attach_client_watch();
// Sleeps in the idle call until the client ends; a hung-up terminal (the local console gone,
// SIGHUP, SIGTERM) ends it too. Returns why it ended.
AttachEnd attach_client_run();
// Leaves the door: a detach frame when the sysop's end chose to leave, what is queued sent
// (waiting at most ATTACH_FAREWELL_MS), the socket closed and no longer watched.
void attach_client_finish();
// What the client says when it ends: the line for the sysop written into out (room bytes)
// and the exit status (0 or 1).
int attach_client_farewell(char* out, size_t room);

// `attach --list`: one line per door of the attach directory on standard output (node, pid,
// caller, status, idle time, "attached" while a sysop is); a socket nobody answers on (a
// door that ended without removing it) is listed as stale. Returns the exit status.
int attach_list();
