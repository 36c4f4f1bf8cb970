// DOS path joining and splitting, and the file-name wildcard match.
#include "kit/util/paths.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Failure messages show ShortStrings as text.
template <int N>
void PrintTo(const ShortString<N>& s, std::ostream* os) { *os << '"' << s.view() << '"'; }

// Only the name is upper-cased, so a host directory keeps its case. A closing slash or backslash
// counts as the separator. An empty directory still gets a backslash, which makes the result a
// root path and not a relative one.
TEST(JoinPath, OneBackslashBetweenTheDirectoryAsGivenAndTheNameUpperCase) {
    struct Case { const char* dir; const char* name; const char* want; };
    const Case cases[] = {
        {"C:\\PCB", "$DOOR.CMD", "C:\\PCB\\$DOOR.CMD"},
        {"C:\\PCB\\", "x.dat", "C:\\PCB\\X.DAT"},
        {"", "$door.res", "\\$DOOR.RES"},
        {"c:\\pcb", "$$logoff.bat", "c:\\pcb\\$$LOGOFF.BAT"},
        {"/tmp/Bbs/node1", "pcboard.sys", "/tmp/Bbs/node1\\PCBOARD.SYS"},
        {"/tmp/Bbs/", "users", "/tmp/Bbs/USERS"},
        {"C:", "A", "C:\\A"},
    };
    for (const Case& c : cases) EXPECT_EQ(join_path(c.dir, c.name), c.want) << c.dir << " + " << c.name;
}

TEST(JoinPath, ResultKeepsFiftyCharacters) {
    // 43 characters plus the backslash leave room for 6 of the name. The rest, extension included,
    // is dropped, so a long directory can yield a different file name.
    std::string dir = "C:\\" + std::string(40, 'd');   // 43 characters
    ShortString<50> r = join_path(ShortString<50>(dir), "abcdefghijkl.txt");
    EXPECT_EQ(r.length(), 50);
    EXPECT_EQ(std::string(r.view()), "C:\\" + std::string(40, 'd') + "\\ABCDEF");
}

// In contrast to join_path, the first part is upper-cased too, and a separator appears only if the
// caller passes one. 30 + 30 + 1 characters are cut to 50.
TEST(ConcatPath, NoSeparatorUpperCaseCut) {
    EXPECT_EQ(concat_path("c:\\pcb", "\\", "endpcb"), "C:\\PCB\\ENDPCB");
    EXPECT_EQ(concat_path("a", "", "b"), "AB");
    EXPECT_EQ(concat_path(std::string(30, 'a').c_str(), std::string(30, 'b').c_str(), "c").length(), 50);
}

// The last backslash is dropped but a colon is kept. C:A.ZIP and C:\A.ZIP therefore both give C:,
// and \A.ZIP gives the same empty text as a bare name.
TEST(PathDirectory, UpToTheLastBackslashOrColon) {
    struct Case { const char* in; const char* want; };
    const Case cases[] = {
        {"C:\\FILES\\A.ZIP", "C:\\FILES"}, {"A.ZIP", ""},         {"C:A.ZIP", "C:"},
        {"C:\\A.ZIP", "C:"},               {"\\A.ZIP", ""},        {"\\DIR\\SUB\\", "\\DIR\\SUB"},
        {"", ""},                          {"D:\\X.Y\\NAME", "D:\\X.Y"},
    };
    for (const Case& c : cases) EXPECT_EQ(path_directory(c.in), c.want) << c.in;
}

// The directory is removed when the path begins with a slash or backslash, or with a letter and a
// colon. The case of the name is kept.
TEST(PathFileName, NameOfDosPathsOthersUnchanged) {
    struct Case { const char* in; const char* want; };
    const Case cases[] = {
        {"C:\\FILES\\A.ZIP", "A.ZIP"},
        {"C:/FILES/A.ZIP", "A.ZIP"},          // slashes count as backslashes
        {"\\FILES\\A.ZIP", "A.ZIP"},
        {"/files/a.zip", "a.zip"},
        {"C:A.ZIP", "A.ZIP"},
        {"A.ZIP", "A.ZIP"},
        {"FILES\\A.ZIP", "FILES\\A.ZIP"},     // a relative path stays whole
        {"FILES/A.ZIP", "FILES/A.ZIP"},       // ... with its slashes
        {"AB", "AB"},
        {"A\\", ""},                          // short: the part after the directory
        {"1:\\X", "1:\\X"},                   // first character not above "@"
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(path_file_name(c.in), c.want) << c.in;
}

// The extension is cut at the last dot of the name alone, so ARC.TAR.GZ keeps .TAR and the dot in
// C:\DIR.X\FILE does no harm. A name that is only an extension gives an empty text.
TEST(PathBaseName, WithoutDirectoryAndExtension) {
    struct Case { const char* in; const char* want; };
    const Case cases[] = {
        {"C:\\FILES\\A.ZIP", "A"}, {"README", "README"}, {"C:\\DIR.X\\FILE", "FILE"},
        {"C:ARC.TAR.GZ", "ARC.TAR"}, {"QUINPICK.CNF", "QUINPICK"}, {"", ""}, {".CNF", ""},
        // Host paths split at slashes too, mixed with backslashes in either order.
        {"/tmp/UART.CNF", "UART"}, {"/srv/bbs.d/door", "door"}, {"C:\\DOORS/Q.CNF", "Q"}, {"/X\\Y.CNF", "Y"},
        {"/tmp/", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(path_base_name(c.in), c.want) << c.in;
}

// Callers have to pass the pattern in upper case, since only the name is converted. A star must
// try several lengths: in A*C against ABBC it takes both Bs. *.* follows DOS and also matches
// names without a dot, and even an empty one.
TEST(WildcardMatch, PatternsAgainstNames) {
    struct Case { const char* pattern; const char* name; bool want; };
    const Case cases[] = {
        {"*.ZIP", "A.ZIP", true},      {"*.ZIP", "A.ARC", false},     {"?.ZIP", "AB.ZIP", false},
        {"?.ZIP", "A.ZIP", true},      {"A?.TXT", "AB.TXT", true},    {"A?.TXT", "A.TXT", false},
        {"*B", "B", true},             {"*B", "AB", true},            {"*B", "ABC", false},
        {"*.*", "ANYTHING.AT", true},  {"*.*", "NODOT", true},        {"*.*", "", true},
        {"*.", "NODOT", true},         {"*.", "A.B", false},          {"*.", "ABCDEFGH.X", false},
        {"*.", "ABCDEFGHI.X", true},   // its "." is at position 10
        {"A*C", "ABBC", true},         {"A*C", "ABBD", false},        {"*A*", "BAB", true},
        {"??", "A", false},            {"?", "", false},              {"", "", true},
        {"", "A", false},              {"EXACT.TXT", "EXACT.TXT", true},
        {"EXACT.TXT", "EXACT.TX", false},
        {"*.ZIP", "a.zip", true},      // the name is upper-cased
        {"*.zip", "A.ZIP", false},     // the pattern is not
        {"*.ZIP", "ABCDEFGH.ZIPX", true},   // only the first 12 characters of the name count
        {"A*", "A", true},             // a final star also matches nothing
        {"PRIVATE*", "PRIVATE", true}, {"PRIVATE*", "PRIVATE.DOC", true},
        {"A*B*", "AB", true},          {"*", "", true},               {"A**", "A", true},
        {"*A", "", false},
    };
    // The message shows pattern and name because the bare true or false would not tell which case
    // failed.
    for (const Case& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.want) << c.pattern << " vs " << c.name;
}
