// Fuzz target for the DOOR32.SYS reader of another BBS's start (see other_drop_file_check.h).
#include "fuzz/other_drop_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_drop_file_reader(parse_door32_sys, data, size);
    return 0;
}
