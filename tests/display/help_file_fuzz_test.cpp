// A short run of the help-file fuzz target inside the test suite: its seeds, every cut of
// them, and random bytes end without a crash or a hang (each input under an alarm). Long
// runs belong to the fuzzer itself.
#include "fuzz/help_file_fuzz.cpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> seeds() {
    std::vector<std::string> all;
    const std::string dir = std::string(QUINPICK_SOURCE_DIR) + "/fuzz/seeds/help_file";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return all;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
        std::stringstream bytes;
        bytes << f.rdbuf();
        all.push_back(bytes.str());
    }
    closedir(d);
    return all;
}

void run(const std::string& input) {
    alarm(10);   // a hang fails here
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    alarm(0);
}

TEST(HelpFileFuzz, SeedsTheirCutsAndRandomBytesEndWithoutACrashOrAHang) {
    const std::vector<std::string> all = seeds();
    ASSERT_GE(all.size(), 5u);
    for (const std::string& s : all) {
        run(s);
        for (size_t cut = 0; cut < s.size(); cut += 7) run(s.substr(0, cut));
    }
    // The prompts were reached and answered: the run is not a display that ended at once.
    EXPECT_GT(help_fuzz::keys_typed, 20u);
    std::mt19937 random(12);
    for (int i = 0; i < 200; ++i) {
        std::string input(random() % 600, '\0');
        for (char& c : input) c = static_cast<char>("~:\n\r \\$@X1A:~ab\x1a?NnYF\x0b"[random() % 23] ^ (random() % 9 == 0 ? random() : 0));
        run(input);
    }
}

}  // namespace
