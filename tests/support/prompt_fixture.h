// What the prompt tests share: a local caller with an hour left and page length 24,
// what the door sent (through the debug file, which gets every byte the caller gets),
// and a scripted keyboard that types the next key each time the door idles waiting
// for one, so keys arrive one by one as a caller types them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "kit/console/colours.h"
#include "kit/console/console_io.h"
#include "kit/errors/debug_file.h"
#include "kit/files/memory.h"
#include "kit/platform/idle.h"
#include "kit/platform/pc_keyboard.h"
#include "kit/state/caller.h"
#include "kit/state/door_state.h"
#include "kit/state/records.h"
#include "tests/support/door_test_env.h"

namespace prompt_test {

struct Script {
    std::string keys;   // what the caller types, in order
    size_t next;        // the next key to type
};

inline Script script;

// The idle call: the door waits for a key, so the caller types the next one.
inline int type_next_key(struct pollfd*, unsigned long, const struct timespec*) {
    if (script.next < script.keys.size()) keyboard_push(static_cast<uint8_t>(script.keys[script.next++]));
    return 0;
}

// Turns ESC, CR, LF, BS, BEL and other control bytes into readable marks in failure messages.
inline std::string readable(const std::string& s) {
    std::string r;
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            case '\x1b': r += "\\e"; break;
            case '\r': r += "\\r"; break;
            case '\n': r += "\\n"; break;
            case '\b': r += "\\b"; break;
            case '\a': r += "\\a"; break;
            default:
                if (u < 32) r += "\\x" + std::string(1, "0123456789abcdef"[u / 16]) + "0123456789abcdef"[u % 16];
                else r += c;
        }
    }
    return r;
}

const std::string ESC = "\x1b";
const std::string YELLOW = ESC + "[0;1;33m";
const std::string GREEN = ESC + "[0;1;32m";
const std::string RED = ESC + "[0;1;31m";
const std::string PLAIN = ESC + "[0m";

class PromptTest : public door_test::DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        door.ansi_mode = true;
        door.run_mode = '-';
        set_default_colour_text("0");
        caller.security_level = 20;
        // An hour from 10:00 on the door's clock.
        set_field_word(pcbsys, pcbsys_fields::minutes_allowed, 60);
        set_field_word(pcbsys, pcbsys_fields::logon_minute, 10 * 60);
        set_field_word(pcbsys, pcbsys_fields::minutes_left, 60);
        set_field_byte(user_record, user_fields::page_length, 24);
        door.line_counter = 1;
        script = Script{};
        idle_state.poll_call = type_next_key;
        set_debug_file_name("SENT.OUT");
        debug_file_open();
        alarm(20);   // a wait that never ends fails the test here instead of hanging the suite
    }
    void TearDown() override {
        alarm(0);
        if (debug_file_is_open()) debug_file_close();
        DoorTest::TearDown();
    }
    // The caller types these keys, one each time the door waits.
    void type(const std::string& keys) { script = Script{keys, 0}; }
    // Everything sent to the caller so far.
    std::string sent() {
        debug_file_close();
        std::string s = dir.read("SENT.OUT");
        debug_file_open();
        return s;
    }
    bool all_typed() const { return script.next == script.keys.size(); }
};

}  // namespace prompt_test
