// Fuzz target for the DORINFOn.DEF reader of another BBS's start (see other_drop_file_check.h).
#include "fuzz/other_drop_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_drop_file_reader([](const uint8_t* bytes, size_t n, OtherDropFile* out, DropProblem* problem) {
        return parse_dorinfo_def(bytes, n, 1, out, problem);
    }, data, size);
    return 0;
}
