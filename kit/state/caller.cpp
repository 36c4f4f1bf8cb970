// The one instance of the caller's derived values, and the values computed from the records.
#include "kit/state/caller.h"

#include "kit/state/records.h"
#include "kit/util/dates.h"
#include "kit/util/numbers.h"

CallerState caller;

uint16_t kbytes_left() {
    const int16_t allowed_k = static_cast<int16_t>(field_word(pcbsys, pcbsys_fields::kbytes_allowed));
    int64_t used = mbf_double_value(user_record.bytes + user_fields::bytes_today.offset);
    if (allowed_k == 32767) used = 0;
    const uint16_t extra_k = field_word(user_record, user_fields::extra_kbytes);
    // In 64 bits: a damaged record's byte count (negative, or near 2 GB) against
    // a negative allowance would leave 32 bits and wrap to a huge allowance.
    const int64_t allowed = (static_cast<int64_t>(allowed_k) + extra_k) * 1024;
    const int64_t left = (allowed - used) / 1024;
    if (left < 0) return 0;
    if (left >= 65535) return 65535;
    return static_cast<uint16_t>(left);
}

int16_t minutes_online() {
    int16_t now = static_cast<int16_t>(now_minutes());
    int16_t logon = static_cast<int16_t>(field_word(pcbsys, pcbsys_fields::logon_minute));
    int16_t online = static_cast<int16_t>(now - logon);
    if (now < logon) online = static_cast<int16_t>(online + 1440);
    return online;
}
