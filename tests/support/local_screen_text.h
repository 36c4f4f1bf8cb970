// The kit's local screen read back from video memory as text, for tests: one
// row without its trailing blanks, the rows that hold something, the rows that
// contain a text, and the whole screen for failure messages.
#pragma once

#include <string>
#include <vector>

#include "kit/platform/pc_video.h"

// Row `row` (from 1) of the local screen without its trailing blanks.
inline std::string row_text(int row) {
    std::string s;
    for (int col = 0; col < VIDEO_COLUMNS; ++col)
        s += static_cast<char>(video_get(static_cast<uint8_t>(col), static_cast<uint8_t>(row - 1)).ch);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Every row of the screen up to the last one that holds something.
inline std::vector<std::string> screen_lines() {
    std::vector<std::string> rows;
    for (int r = 1; r <= video.rows; ++r) rows.push_back(row_text(r));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// How many rows of the screen contain needle.
inline int screen_count(const std::string& needle) {
    int n = 0;
    for (const std::string& row : screen_lines())
        if (row.find(needle) != std::string::npos) ++n;
    return n;
}

// Every row of the screen, trailing blanks cut, each followed by '\n'.
inline std::string screen_text() {
    std::string all;
    for (int r = 1; r <= video.rows; ++r) all += row_text(r) + "\n";
    return all;
}
