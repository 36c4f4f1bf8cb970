// Fuzz target for the DOOR32.SYS reader of another BBS's start (see other_drop_file_check.h),
// both with the handle read and with the sysop's line setting in its place.
#include "fuzz/other_drop_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_drop_file_reader([](const uint8_t* bytes, size_t n, OtherDropFile* out, DropProblem* problem) {
        return parse_door32_sys(bytes, n, out, problem, true);
    }, data, size);
    check_drop_file_reader([](const uint8_t* bytes, size_t n, OtherDropFile* out, DropProblem* problem) {
        return parse_door32_sys(bytes, n, out, problem, false);
    }, data, size);
    return 0;
}
