// Whole files for tests: the bytes a file holds, a file written with given
// bytes, and whether a host path is there.
#pragma once

#include <utime.h>

#include <ctime>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "kit/state/records.h"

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

// Makes or replaces the file with exactly these bytes; false when it could not be written whole.
inline bool write_file_bytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool whole = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && whole;
}

// True when something (a file, a directory) is at path.
inline bool host_path_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Sets the file's modification time to `minutes_before` minutes (less 30 seconds) before
// hh:00 local time of the given day: an idle time the door reads off the file.
inline bool set_file_time_before(const std::string& path, int year, int month, int day, int hour, int minutes_before) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = -minutes_before;
    tm.tm_sec = 30;
    tm.tm_isdst = -1;
    struct utimbuf times;
    times.actime = times.modtime = mktime(&tm);
    return utime(path.c_str(), &times) == 0;
}

// A record field's bytes within a file read whole (PCBOARD.SYS, a USERS record); what
// there is of it when the file is shorter.
inline std::string field_bytes(const std::string& file, RecordField f) {
    return file.size() < f.offset ? std::string() : file.substr(f.offset, f.width);
}
// A field's width of blanks: how a cleared text field reads.
inline std::string field_blanks(RecordField f) { return std::string(f.width, ' '); }
