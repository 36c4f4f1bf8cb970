// The play-count prompt and the card screen.
#include "app/cards.h"

#include "kit/door.h"

namespace {

// Where a card sits on the screen, and where its plays go.
struct CardPlace {
    int16_t left, top, right, bottom;   // the frame
    int16_t label_col, label_row;       // "CARD n" under the frame
    int16_t first_play_row;             // row of the card's first play
    int16_t title_row;                  // row of the game name inside the frame
};

constexpr CardPlace CARDS[5] = {
    {1, 3, 20, 11, 8, 12, 6, 4},
    {16, 13, 35, 21, 23, 22, 16, 14},
    {31, 3, 50, 11, 38, 12, 6, 4},
    {46, 13, 65, 21, 53, 22, 16, 14},
    {61, 3, 80, 11, 68, 12, 6, 4},
};

// The order the frames and names are drawn in: along the top row, then the bottom row.
constexpr int DRAW_ORDER[5] = {0, 2, 4, 1, 3};

// How a game looks on the cards: its name, the column of that name on each
// card, and the column its plays start at on each card.
struct GameLook {
    const char* name;        // shown in every card's title row
    int16_t name_col[5];     // by card 1..5
    int16_t play_col[5];     // by card 1..5
    const char* title;       // the prompt screen's title
    int16_t title_col;       // its column on row 8
};

constexpr GameLook LOOKS[4] = {
    {"LOTTO", {8, 23, 38, 53, 68}, {3, 18, 33, 48, 63}, "PICK LOTTO NUMBERS", 32},
    {"FANTASY 5", {6, 21, 36, 51, 66}, {4, 19, 34, 49, 64}, "PICK FANTASY 5 NUMBERS", 30},
    {"PLAY4", {8, 23, 38, 53, 68}, {7, 22, 37, 52, 67}, "PICK PLAY4 NUMBERS", 32},
    {"CA$H 3", {8, 23, 38, 53, 68}, {8, 23, 38, 53, 68}, "PICK CA$H 3  NUMBERS", 31},
};

constexpr int16_t MIN_PLAYS = 1;
constexpr int16_t START_PLAYS = 5;
constexpr int16_t COUNT_COL = 49;   // the count's two-character field on row 10
constexpr int16_t COUNT_ROW = 10;

// Code page 437 box pieces of the card frames.
constexpr char BOX_TOP_LEFT = '\xD5';
constexpr char BOX_TOP_RIGHT = '\xB8';
constexpr char BOX_BOTTOM_LEFT = '\xD4';
constexpr char BOX_BOTTOM_RIGHT = '\xBE';
constexpr char BOX_DOUBLE_EDGE = '\xCD';
constexpr char BOX_SIDE = '\xB3';
constexpr char BOX_TEE_LEFT = '\xC3';
constexpr char BOX_TEE_RIGHT = '\xB4';
constexpr char BOX_SINGLE_EDGE = '\xC4';

void text_at(int16_t col, int16_t row, std::string_view text) {
    cursor_to(static_cast<uint8_t>(col), static_cast<uint8_t>(row));
    emit_text(text);
}

void char_at(int16_t col, int16_t row, char c) {
    text_at(col, row, std::string_view(&c, 1));
}

// A run of one box character, each its own one-character text.
void edge_from(int16_t col, int16_t row, int16_t count, char c) {
    cursor_to(static_cast<uint8_t>(col), static_cast<uint8_t>(row));
    for (int16_t i = 0; i < count; ++i) emit_text(std::string_view(&c, 1));
}

// The count as its field shows it: " 9", "10".
void show_count(int16_t count) {
    char field[2] = {count < 10 ? ' ' : static_cast<char>('0' + count / 10),
                     static_cast<char>('0' + count % 10)};
    text_at(COUNT_COL, COUNT_ROW, std::string_view(field, 2));
}

// After a caller's Ctrl-K: the count again, and a blank where the "^K" mark
// ran past the field.
void redraw_count(int16_t count) {
    show_count(count);
    emit_text(" ");
}

// Reads and drops the scan code that follows an extended key's 0.
void skip_scan_code(uint8_t key) {
    if (key == KEY_EXTENDED) await_key();
}

}  // namespace

uint8_t await_key_in_waits(int waits) {
    int missed = 0;
    while (!door.call_ended && missed < waits) {
        uint8_t key = await_key_for(30000);
        if (door.call_ended) return KEY_NONE;
        if (key == KEY_ABORTED) {
            // The caller cancelled output: the "^K" mark shows where the cursor
            // stood, and the caller puts back what it covered.
            end_stopped_output();
            return KEY_ABORTED;
        }
        if (key != KEY_NONE) return key;
        // A wait a sysop key ended (a view, more time) is not one the caller missed.
        if (last_wait_ran_out()) ++missed;
    }
    return KEY_NONE;
}

void emit_two_digits(int16_t v) {
    char digits[6];
    int n = 0;
    if (v >= 0 && v < 10) digits[n++] = '0';
    // Plays hold small non-negative numbers; anything else still prints in full.
    int value = v;
    if (value < 0) {
        digits[n++] = '-';
        value = -value;
    }
    char reversed[6];
    int r = 0;
    do {
        reversed[r++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (r > 0) digits[n++] = reversed[--r];
    emit_text(std::string_view(digits, n));
}

int16_t ask_play_count(GameKind kind, const ShortString<8>& colour) {
    const GameLook& look = LOOKS[kind];
    erase_screen();
    emit_text(colour.view());
    text_at(look.title_col, 8, look.title);
    text_at(22, 13, "@X0BUSE @X0E+/- @X0BKEYS TO CHANGE NUMBER OF PLAYS");
    text_at(23, 14, "PRESS  @X0E<ENTER> @X0BTO START SELECTION(S)");
    text_at(28, 16, "PRESS  @X0E'Q' @X0BTO QUIT TO MENU");
    text_at(31, 10, "@X09NUMBER OF PLAYS :  5");
    int16_t count = START_PLAYS;
    for (;;) {
        cursor_to(50, COUNT_ROW);
        uint8_t key = await_key_in_waits(4);
        if (door.call_ended || key == KEY_NONE) return 0;
        switch (key) {
            case KEY_EXTENDED:
                skip_scan_code(key);
                break;
            case KEY_ABORTED:
                redraw_count(count);
                break;
            case '+':
            case '=':
                if (count < MAX_PLAYS) show_count(++count);
                break;
            case '-':
            case '_':
                if (count > MIN_PLAYS) show_count(--count);
                break;
            case 'Q':
            case 'q':
                return 0;
            case '\r':
            case '\n':
                return count;
            default:
                break;
        }
    }
}

void draw_box(int16_t left, int16_t top, int16_t right, int16_t bottom, const ShortString<8>& colour) {
    emit_text(colour.view());
    char_at(left, top, BOX_TOP_LEFT);
    char_at(left, top + 1, BOX_TEE_LEFT);
    char_at(right, top, BOX_TOP_RIGHT);
    char_at(left, bottom, BOX_BOTTOM_LEFT);
    char_at(right, bottom, BOX_BOTTOM_RIGHT);
    edge_from(left + 1, top, right - left - 1, BOX_DOUBLE_EDGE);
    edge_from(left + 1, bottom, right - left - 1, BOX_DOUBLE_EDGE);
    for (int16_t row = top + 1; row < bottom; ++row) {
        char_at(left, row, BOX_SIDE);
        char_at(right, row, BOX_SIDE);
    }
    char_at(left, top + 2, BOX_TEE_LEFT);
    char_at(right, top + 2, BOX_TEE_RIGHT);
    edge_from(left + 1, top + 2, right - left - 1, BOX_SINGLE_EDGE);
}

void show_cards(GameKind kind, const ShortString<8>& colour) {
    const GameLook& look = LOOKS[kind];
    const GameRule& rule = game_rule(kind);
    erase_screen();
    for (int card : DRAW_ORDER) {
        const CardPlace& c = CARDS[card];
        draw_box(c.left, c.top, c.right, c.bottom, "@X0E");
    }
    for (int card = 0; card < 5; ++card) {
        const CardPlace& c = CARDS[card];
        text_at(c.label_col, c.label_row, "@X0FCARD @X0C");
        char digit = static_cast<char>('1' + card);
        emit_text(std::string_view(&digit, 1));
    }
    emit_text(colour.view());
    for (int card : DRAW_ORDER) text_at(look.name_col[card], CARDS[card].title_row, look.name);
    emit_text("@X0B");
    const PlayList& list = numbers.play_list;
    for (int i = 0; i < list.count; ++i) {
        int card = i / 5;
        cursor_to(static_cast<uint8_t>(look.play_col[card]),
                  static_cast<uint8_t>(CARDS[card].first_play_row + i % 5));
        const Play& play = list.plays[i];
        for (int slot = 0; slot < rule.numbers; ++slot) {
            if (slot > 0) emit_text("-");
            if (rule.sorted) {
                emit_two_digits(play.slots[slot]);
            } else {
                char digit = static_cast<char>('0' + play.slots[slot]);
                emit_text(std::string_view(&digit, 1));
            }
        }
    }
    emit_text("@X09");
    text_at(7, 23, "PRESS @X02<ENTER> @X09FOR MAIN MENU ... PRESS @X02<PRINT SCREEN> @X09FOR A HARD COPY");
    // Keys typed while the cards were drawn must not end the screen.
    end_stopped_output();
    while (!door.call_ended && key_waiting()) {
        if (await_key() == KEY_ABORTED) end_stopped_output();
    }
    for (;;) {
        uint8_t key = await_key_in_waits(30);
        if (door.call_ended || key == KEY_NONE) return;
        if (key == KEY_EXTENDED) skip_scan_code(key);
        else if (key == '\r' || key == '\n') return;
    }
}

void pick_game(GameKind kind, const ShortString<8>& colour) {
    int16_t count = ask_play_count(kind, colour);
    if (door.call_ended || count < 1) return;
    generate_plays(kind, count);
    show_cards(kind, colour);
}
