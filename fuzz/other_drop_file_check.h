// What the fuzz targets of the other BBSes' drop files share: any bytes as the file's
// contents go through the reader, which must end with an answer, reading only the bytes it
// was given (the input sits at the end of an exact-size heap block), and on success hand
// back values inside their documented ranges; a file turned away always says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kit/run/other_drop_files.h"

using DropFileReader = bool (*)(const uint8_t* bytes, size_t n, OtherDropFile* out, DropProblem* problem);

inline void check_drop_file_reader(DropFileReader read, const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(bytes.get(), data, size);
    OtherDropFile drop;
    DropProblem problem;
    if (read(bytes.get(), size, &drop, &problem)) {
        if (drop.comm_type > DROP_COMM_TELNET) __builtin_trap();
        if (drop.com_port < 0 || drop.com_port > 8) __builtin_trap();
        if (drop.minutes_left < 0 || drop.node < 0) __builtin_trap();
        if (drop.full_name.empty() || drop.full_name.length() > 25) __builtin_trap();
        for (char c : drop.full_name.view())
            if (static_cast<uint8_t>(c) < 0x20) __builtin_trap();
        if (drop.comm_type == DROP_COMM_LOCAL && (drop.com_port != 0 || drop.baud != 0)) __builtin_trap();
    } else if (problem.empty()) {
        __builtin_trap();
    }
}
