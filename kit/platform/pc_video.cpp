// Video memory and the BIOS video calls the door uses.
#include "kit/platform/pc_video.h"

#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

// Keeps a text screen in one shared state, changed either by direct cell writes or through the
// BIOS-style cursor calls. Teletype output is built from the cell, scroll, bell and cursor
// functions, and changes to the screen bump a generation number that a renderer can compare with
// the last one it saw. Calls that need the screen size set it up on first use.
VideoState video;

static void touch() { ++video.generation; }

void video_init() {
    if (video.initialised) return;
    video.initialised = true;
    video.rows = VIDEO_DEFAULT_ROWS;
    if (const char* env = getenv("KESROWS")) {
        // atoi gives 0 for text that is not a number, so the range check rejects that too: "43"
        // gives 43 rows, while "abc" or "60" keeps 25.
        int rows = atoi(env);
        if (rows >= 1 && rows <= VIDEO_MAX_ROWS) video.rows = static_cast<uint8_t>(rows);
    }
    for (auto& row : video.cells)
        for (auto& cell : row) cell = VideoCell{' ', 0x07};
    video.cursor_col = 0;
    video.cursor_row = 0;
    video.monochrome = false;
    video.ega_info = 0x60;  // EGA/VGA active, 256 KiB, as a VGA BIOS reports it
    touch();
}

void video_put(uint8_t col, uint8_t row, uint8_t ch, uint8_t attr) {
    video_init();
    if (col >= VIDEO_COLUMNS || row >= video.rows) return;
    video.cells[row][col] = VideoCell{ch, attr};
    touch();
}

void video_put_run(uint8_t col, uint8_t row, const uint8_t* chars, size_t n, uint8_t attr) {
    video_init();
    if (col >= VIDEO_COLUMNS || row >= video.rows || n == 0) return;
    if (n > static_cast<size_t>(VIDEO_COLUMNS - col)) n = VIDEO_COLUMNS - col;
    VideoCell* cell = &video.cells[row][col];
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four cells at a time: the characters spread to every other byte, the attribute
        // in the bytes between (a cell is its character, then its attribute).
        static_assert(sizeof(VideoCell) == 2 && offsetof(VideoCell, attr) == 1);
        const uint64_t attrs = 0x0100010001000100ull * attr;
        for (; i + 4 <= n; i += 4) {
            uint32_t four;
            std::memcpy(&four, chars + i, sizeof four);
            uint64_t spread = four;
            spread = (spread | spread << 16) & 0x0000FFFF0000FFFFull;
            spread = (spread | spread << 8) & 0x00FF00FF00FF00FFull;
            spread |= attrs;
            std::memcpy(cell + i, &spread, sizeof spread);
        }
    }
    for (; i < n; ++i) cell[i] = VideoCell{chars[i], attr};
    touch();
}

VideoCell video_get(uint8_t col, uint8_t row) {
    video_init();
    if (col >= VIDEO_COLUMNS || row >= video.rows) return VideoCell{' ', 0x07};
    return video.cells[row][col];
}

void video_fill(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t attr) {
    video_init();
    if (right >= VIDEO_COLUMNS) right = VIDEO_COLUMNS - 1;
    if (bottom >= video.rows) bottom = video.rows - 1;
    if (left <= right) {
        // Four blank cells at a time: a scrolled screen fills its new row at every line end.
        const VideoCell blank{' ', attr};
        const VideoCell four[4] = {blank, blank, blank, blank};
        const int count = right - left + 1;
        for (int row = top; row <= bottom; ++row) {
            VideoCell* cell = &video.cells[row][left];
            int i = 0;
            for (; i + 4 <= count; i += 4) std::memcpy(cell + i, &four, sizeof four);
            for (; i < count; ++i) cell[i] = blank;
        }
    }
    touch();
}

void video_scroll_up(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t attr) {
    video_init();
    if (right >= VIDEO_COLUMNS) right = VIDEO_COLUMNS - 1;
    if (bottom >= video.rows) bottom = video.rows - 1;
    if (top > bottom || left > right) return;
    // The renderer moves the rows it shows the same way when every scroll since its last
    // update was one of whole rows from row 0 to the same bottom row.
    if (top < bottom) {
        ++video.scrolls;
        const bool whole_rows = top == 0 && left == 0 && right == VIDEO_COLUMNS - 1;
        if (whole_rows && bottom == video.top_scroll_bottom) ++video.top_scrolls;
        if (whole_rows) video.top_scroll_bottom = bottom;
    }
    // One block move for full rows (video memory is row after row), one per row of a window.
    if (left == 0 && right == VIDEO_COLUMNS - 1) {
        std::memmove(video.cells[top], video.cells[top + 1], sizeof video.cells[0] * static_cast<size_t>(bottom - top));
    } else {
        for (int row = top; row < bottom; ++row)
            std::memmove(&video.cells[row][left], &video.cells[row + 1][left], sizeof(VideoCell) * (right - left + 1u));
    }
    video_fill(left, bottom, right, bottom, attr);
}

void video_bell() {
    ++video.bells;
    touch();
}

void bios_set_cursor(uint8_t col, uint8_t row) {
    video_init();
    video.cursor_col = col;
    video.cursor_row = row;
    touch();
}

void bios_write_char_attr(uint8_t ch, uint8_t attr) {
    video_put(video.cursor_col, video.cursor_row, ch, attr);
}

void bios_teletype(uint8_t ch) {
    video_init();
    // A cursor parked below the screen writes on its last row.
    uint8_t col = video.cursor_col < VIDEO_COLUMNS ? video.cursor_col : VIDEO_COLUMNS - 1;
    uint8_t row = video.cursor_row < video.rows ? video.cursor_row : static_cast<uint8_t>(video.rows - 1);
    bool new_line = false;
    switch (ch) {
        case '\r': col = 0; break;
        case '\n': new_line = true; break;
        case '\b': if (col > 0) --col; break;
        case '\a': video_bell(); break;
        default:
            video_put(col, row, ch, video.cells[row][col].attr);
            // A character in column 79 wraps at once, so the cursor never rests in column 80.
            if (++col == VIDEO_COLUMNS) {
                col = 0;
                new_line = true;
            }
            break;
    }
    if (new_line) {
        if (row + 1 < video.rows) {
            ++row;
        } else {
            // The attribute is read before the scroll moves the cells; after a wrap it comes from
            // column 0.
            video_scroll_up(0, 0, VIDEO_COLUMNS - 1, row, video.cells[row][col].attr);
        }
    }
    bios_set_cursor(col, row);
}

uint8_t bios_char_rows_minus_one(uint8_t dl_in) {
    video_init();
    if (video.ega_info & BIOS_EGA_INACTIVE) return dl_in;
    return static_cast<uint8_t>(video.rows - 1);
}

uint8_t bios_data_0087() {
    video_init();
    return video.ega_info;
}
