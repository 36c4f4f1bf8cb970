// The ASCII control characters the door gives a meaning to, by name, for every
// module above the platform layer (whose device models keep their own).
#pragma once

#include <cstdint>

constexpr uint8_t BEL = 7;       // sounds the bell
constexpr uint8_t BS = 8;        // backspace
constexpr uint8_t LF = 10;       // line feed
constexpr uint8_t CTRL_K = 11;   // the caller's abort of the output in progress
constexpr uint8_t CR = 13;       // carriage return, the Enter key
constexpr uint8_t CTRL_Z = 26;   // the end-of-file mark of DOS text files; a line past the end reads as this alone
constexpr uint8_t ESC = 27;      // begins an ANSI sequence
constexpr uint8_t DEL = 127;     // delete, which many terminals send for backspace
