// A scratch directory for the file tests, removed with everything in it when
// the test ends, and small helpers to make and read files in it.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include "tests/support/file_bytes.h"

struct ScratchDir {
    std::string path;   // absolute host path of the directory

    ScratchDir() {
        char name[] = "/tmp/kesfiles-XXXXXX";
        const char* made = mkdtemp(name);
        path = made != nullptr ? made : "";
    }
    ~ScratchDir() {
        if (path.empty()) return;
        nftw(path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string at(const std::string& rel) const { return path + "/" + rel; }

    void make_dir(const std::string& rel) const { mkdir(at(rel).c_str(), 0755); }

    void write(const std::string& rel, const std::string& content) const {
        FILE* f = fopen(at(rel).c_str(), "wb");
        if (f == nullptr) return;
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
    }

    // The file's bytes; "<missing>" when it cannot be read.
    std::string read(const std::string& rel) const { return file_bytes(at(rel), "<missing>"); }

    bool exists(const std::string& rel) const {
        struct stat st;
        return stat(at(rel).c_str(), &st) == 0;
    }

    // The names in directory rel exactly as they are on disk, sorted, joined by blanks.
    std::string listing(const std::string& rel) const {
        struct dirent** names = nullptr;
        int n = scandir(at(rel).c_str(), &names, nullptr, alphasort);
        std::string out;
        for (int i = 0; i < n; ++i) {
            std::string name = names[i]->d_name;
            if (name != "." && name != "..") out += (out.empty() ? "" : " ") + name;
            free(names[i]);
        }
        free(names);
        return out;
    }
};
