// The BIOS teletype call: characters land at the cursor in the attribute the
// cell already has, control characters move the cursor, and the screen wraps
// and scrolls as a PC's does; the scroll of a rectangle (interrupt 10h function 06h).
#include "kit/platform/pc_video.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void teletype(const std::string& text) {
    for (char c : text) bios_teletype(static_cast<uint8_t>(c));
}

std::string row_text(uint8_t row, uint8_t from = 0, uint8_t count = 8) {
    std::string s;
    for (uint8_t col = from; col < from + count; ++col) s.push_back(static_cast<char>(video_get(col, row).ch));
    return s;
}

class Teletype : public ::testing::Test {
protected:
    void SetUp() override {
        video_init();
        video_fill(0, 0, VIDEO_COLUMNS - 1, video.rows - 1, 0x07);
        bios_set_cursor(0, 0);
    }
};

TEST_F(Teletype, ControlCharactersMoveTheCursor) {
    struct Case {
        const char* text;     // written from the top left
        const char* row0;     // the first 8 cells of row 0 after it
        const char* row1;     // ... of row 1
        uint8_t col, row;     // where the cursor ends
    };
    const Case cases[] = {
        {"AB\r\nC", "AB      ", "C       ", 1, 1},
        {"ABC\rX", "XBC     ", "        ", 1, 0},
        {"AB\bX", "AX      ", "        ", 2, 0},
        {"\b\bA", "A       ", "        ", 1, 0},        // BS stops at the first column
        {"AB\nC", "AB      ", "  C     ", 3, 1},         // LF keeps the column
    };
    for (const Case& c : cases) {
        SetUp();
        teletype(c.text);
        EXPECT_EQ(row_text(0), c.row0) << c.text;
        EXPECT_EQ(row_text(1), c.row1) << c.text;
        EXPECT_EQ(video.cursor_col, c.col) << c.text;
        EXPECT_EQ(video.cursor_row, c.row) << c.text;
    }
}

TEST_F(Teletype, KeepsTheCellsAttributeAndRingsForBel) {
    video_fill(0, 0, 9, 0, 0x1E);
    const uint32_t bells = video.bells;
    teletype("Hi\a");
    EXPECT_EQ(video_get(0, 0).ch, 'H');
    EXPECT_EQ(video_get(0, 0).attr, 0x1E);
    EXPECT_EQ(video_get(1, 0).attr, 0x1E);
    EXPECT_EQ(video.bells, bells + 1);
    EXPECT_EQ(video_get(2, 0).ch, ' ') << "BEL writes nothing";
}

TEST_F(Teletype, WrapsAtTheRightEdgeAndScrollsAtTheBottom) {
    const uint8_t last = static_cast<uint8_t>(video.rows - 1);
    bios_set_cursor(78, 0);
    teletype("xyz");
    EXPECT_EQ(video_get(79, 0).ch, 'y');
    EXPECT_EQ(video_get(0, 1).ch, 'z');

    video_put(0, 1, 'T', 0x07);   // this row moves to the top when the screen scrolls
    bios_set_cursor(0, last);
    teletype("end\r\n");
    EXPECT_EQ(video.cursor_row, last) << "the cursor stays on the last row";
    EXPECT_EQ(row_text(static_cast<uint8_t>(last - 1), 0, 3), "end");
    EXPECT_EQ(row_text(last, 0, 3), "   ");
    EXPECT_EQ(video_get(0, 0).ch, 'T');
}

TEST_F(Teletype, ACursorBelowTheScreenWritesOnTheLastRow) {
    const uint8_t last = static_cast<uint8_t>(video.rows - 1);
    bios_set_cursor(0, static_cast<uint8_t>(video.rows + 3));
    teletype("Q");
    EXPECT_EQ(video_get(0, last).ch, 'Q');
    EXPECT_EQ(video.cursor_row, last);
}

// A scroll moves the rectangle's rows up by one and blanks its last row in the attribute
// given; the cells around it, and the rows above and below, stay as they were. Each
// cell starts as its own letter and attribute, so a cell moved from the wrong place shows.
TEST_F(Teletype, ScrollUpMovesOnlyTheRectangle) {
    struct Case {
        const char* name;
        uint8_t left, top, right, bottom;
    };
    const Case cases[] = {
        {"the whole screen", 0, 0, VIDEO_COLUMNS - 1, 24},
        {"full rows in the middle", 0, 3, VIDEO_COLUMNS - 1, 10},
        {"a window", 5, 2, 40, 9},
        {"one column", 79, 0, 79, 24},
        {"one row", 10, 6, 20, 6},
    };
    auto cell_of = [](int col, int row) {
        return VideoCell{static_cast<uint8_t>('A' + (col + row) % 26), static_cast<uint8_t>((col * 7 + row) & 0x7F)};
    };
    for (const Case& c : cases) {
        for (int row = 0; row < video.rows; ++row)
            for (int col = 0; col < VIDEO_COLUMNS; ++col) video_put(col, row, cell_of(col, row).ch, cell_of(col, row).attr);
        video_scroll_up(c.left, c.top, c.right, c.bottom, 0x1E);
        int wrong = 0;
        for (int row = 0; row < video.rows; ++row) {
            for (int col = 0; col < VIDEO_COLUMNS; ++col) {
                const bool inside = col >= c.left && col <= c.right && row >= c.top && row <= c.bottom;
                VideoCell want = cell_of(col, row);
                if (inside && row == c.bottom) want = VideoCell{' ', 0x1E};
                else if (inside) want = cell_of(col, row + 1);
                const VideoCell got = video_get(col, row);
                if (got.ch != want.ch || got.attr != want.attr) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

// A run of characters lands in the cells from its column on, in one attribute, cut at the
// row's end; the cells around it keep what they had. Lengths around the four cells the
// run is copied in at a time, bytes of every value, attributes with the blink bit.
TEST_F(Teletype, ARunOfCharactersFillsItsCellsAndNoOthers) {
    for (const uint8_t col : {uint8_t{0}, uint8_t{3}, uint8_t{70}, uint8_t{76}, uint8_t{79}}) {
        for (size_t n = 0; n <= 13; ++n) {
            for (int row = 0; row < 3; ++row)
                for (int c = 0; c < VIDEO_COLUMNS; ++c) video_put(c, row, '.', 0x07);
            uint8_t chars[13];
            for (size_t i = 0; i < n; ++i) chars[i] = static_cast<uint8_t>(0xF7 + 13 * i + col);
            const uint8_t attr = static_cast<uint8_t>(0x9E + n);
            video_put_run(col, 1, chars, n, attr);
            int wrong = 0;
            for (int row = 0; row < 3; ++row) {
                for (int c = 0; c < VIDEO_COLUMNS; ++c) {
                    const bool inside = row == 1 && c >= col && static_cast<size_t>(c - col) < n;
                    const VideoCell want = inside ? VideoCell{chars[c - col], attr} : VideoCell{'.', 0x07};
                    const VideoCell got = video_get(c, row);
                    if (got.ch != want.ch || got.attr != want.attr) ++wrong;
                }
            }
            EXPECT_EQ(wrong, 0) << "column " << int{col} << ", " << n << " characters";
        }
    }
}

}  // namespace
