// A scratch directory for tests, removed with everything in it when the test
// ends, and small helpers to make, read and list files in it.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "tests/support/file_bytes.h"

struct ScratchDir {
    std::string path;   // absolute host path of the directory; empty when none could be made

    // A new directory /tmp/kesfiles-XXXXXX.
    ScratchDir() {
        char name[] = "/tmp/kesfiles-XXXXXX";
        const char* made = mkdtemp(name);
        path = made != nullptr ? made : "";
    }
    // Takes over a directory made elsewhere (make_bbs_temp_dir's short BBS-style names).
    explicit ScratchDir(std::string made) : path(std::move(made)) {}
    ~ScratchDir() {
        if (path.empty()) return;
        nftw(path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string at(const std::string& rel) const { return path + "/" + rel; }

    void make_dir(const std::string& rel) const { mkdir(at(rel).c_str(), 0755); }

    // Makes or replaces the file rel with these bytes; false when it could not be written.
    bool write(const std::string& rel, const std::string& content) const { return write_file_bytes(at(rel), content); }

    // The file's bytes; "<missing>" when it cannot be read.
    std::string read(const std::string& rel) const { return file_bytes(at(rel), "<missing>"); }

    bool exists(const std::string& rel) const { return host_path_exists(at(rel)); }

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
