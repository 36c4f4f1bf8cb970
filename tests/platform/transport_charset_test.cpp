// A line for a UTF-8 caller: the door's code page 437 bytes leave as their glyphs in UTF-8
// (text, line ends and ANSI sequences untouched), the caller's UTF-8 comes back as code
// page 437 where the PC has the glyph, and KESCHARSETn / KESCHARSET choose per line.
#include "kit/platform/transport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string sent(int com) {
    uint8_t buf[8192];
    const int32_t n = memory_line_read_sent(com, buf, sizeof buf);
    return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

void give(int com, const std::string& bytes) {
    ASSERT_EQ(transport_give(com, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    transport_pump(com);
}

std::string received(int com, const std::string& from_caller) {
    memory_line_inject(com, from_caller.data(), static_cast<int32_t>(from_caller.size()));
    transport_pump(com);
    uint8_t buf[8192];
    const int32_t n = transport_take(com, buf, sizeof buf);
    return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

TEST(LineCharset, Cp437BytesLeaveAsTheirUtf8Glyphs) {
    memory_line_attach(1);
    transport_set_utf8(1, true);
    give(1, "\x1B[1;33m\xC9\xCD\xBB Hi\r\n\xB0\xE1\x9C\xFF");
    EXPECT_EQ(sent(1), "\x1B[1;33m\u2554\u2550\u2557 Hi\r\n\u2591\u00DF\u00A3\u00A0");
    // Every byte from 80h up, in one give larger than the line's buffer holds once encoded.
    std::string all;
    for (int round = 0; round < 20; ++round)
        for (int b = 0x80; b <= 0xFF; ++b) all += static_cast<char>(b);
    int32_t taken = 0;
    std::string out;
    while (taken < static_cast<int32_t>(all.size())) {
        const int32_t n = transport_give(1, reinterpret_cast<const uint8_t*>(all.data()) + taken,
                                         static_cast<int32_t>(all.size()) - taken);
        transport_pump(1);
        out += sent(1);
        ASSERT_GT(n, 0) << "the line takes more once its buffer went out";
        taken += n;
    }
    // Decoding what went out gives every glyph back in order: nothing cut or doubled, also
    // where the two reads cut a glyph.
    memory_line_attach(2);
    transport_set_utf8(2, true);
    const std::string first_part = received(2, out.substr(0, 3000));
    const std::string back = first_part + received(2, out.substr(3000));
    ASSERT_EQ(out.size(), 20u * 318u);   // the 128 glyphs: 66 of two bytes in UTF-8, 62 of three
    ASSERT_EQ(back.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(back[i], all[i]) << "at " << i;
}

TEST(LineCharset, TheCallersUtf8BecomesCodePage437) {
    memory_line_attach(1);
    transport_set_utf8(1, true);
    EXPECT_EQ(received(1, "abc\r"), "abc\r");
    EXPECT_EQ(received(1, "\xC3\xA9\xE2\x95\x94"), "\x82\xC9");   // é and a double corner
    // A character cut between two reads is finished by the second.
    EXPECT_EQ(received(1, "x\xE2\x95"), "x");
    EXPECT_EQ(received(1, "\x94y"), "\xC9y");
    // Characters the PC has no glyph for, broken sequences and stray bytes are dropped.
    EXPECT_EQ(received(1, "\xE2\x82\xAC!\xF0\x9F\x98\x80?\xC3(\x80\xFF."), "!?(.");
    // Switched off, the caller's bytes pass as they are again.
    transport_set_utf8(1, false);
    EXPECT_EQ(received(1, "\xC3\xA9"), "\xC3\xA9");
    give(1, "\xC9");
    EXPECT_EQ(sent(1), "\xC9");
}

TEST(LineCharset, ChosenPerLineOrForAll) {
    struct Case {
        const char* all;
        const char* line1;
        LineCharset expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, LineCharset::cp437}, {"utf8", nullptr, LineCharset::utf8},
        {"auto", nullptr, LineCharset::detect}, {"utf8", "cp437", LineCharset::cp437},
        {"cp437", "auto", LineCharset::detect}, {"latin1", nullptr, LineCharset::cp437},
        {nullptr, "UTF-8", LineCharset::utf8}, {nullptr, "Auto", LineCharset::detect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.all ? c.all : "-") + " / " + (c.line1 ? c.line1 : "-"));
        if (c.all) setenv("KESCHARSET", c.all, 1);
        else unsetenv("KESCHARSET");
        if (c.line1) setenv("KESCHARSET1", c.line1, 1);
        else unsetenv("KESCHARSET1");
        EXPECT_EQ(transport_charset_setting(1), c.expected);
    }
}

}  // namespace
