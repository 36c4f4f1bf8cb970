// The whole content of a file, for tests that check what the door wrote.
#pragma once

#include <cstdio>
#include <string>

// The file's bytes; `missing` when it cannot be read.
inline std::string file_bytes(const std::string& path, const char* missing = "") {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return missing;
    std::string content;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
    std::fclose(f);
    return content;
}
