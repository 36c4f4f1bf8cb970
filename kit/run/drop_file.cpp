// PCBOARD.SYS and the caller's USERS record.
#include "kit/run/drop_file.h"

#include <cstring>

#include "kit/errors/fatal.h"
#include "kit/errors/io_checks.h"
#include "kit/files/file_access.h"
#include "kit/files/memory.h"
#include "kit/run/door_run.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"
#include "kit/util/dates.h"
#include "kit/util/numbers.h"
#include "kit/util/texts.h"


namespace {

// Anything a caller's PCBOARD.SYS can hold past the record is read and dropped.
constexpr uint16_t PCBSYS_TAIL_LIMIT = 1000;

template <int N>
ShortString<N> trimmed_field(std::string_view field) {
    ShortString<N> text(field);
    trim_right(text);
    return text;
}

bool user_number_blank() {
    return field_word(pcbsys, pcbsys_fields::user_number) == pcbsys_fields::NO_CALLER_BLANKS;
}

}  // namespace

void read_pcbsys() {
    memset(pcbsys.bytes, 0, sizeof pcbsys.bytes);
    int16_t handle = open_or_fail(door_run.pcbsys_path.view(), 0, 9990);
    int32_t got = file_read(handle, pcbsys.bytes, PcbSysRecord::SIZE);
    door_run.pcbsys_length = got > 0 ? static_cast<uint16_t>(got) : 0;
    uint8_t tail[PCBSYS_TAIL_LIMIT];
    if (got == PcbSysRecord::SIZE) file_read(handle, tail, sizeof tail);
    file_close(handle);
}

bool pcbsys_names_nobody() {
    uint8_t first = field_byte(pcbsys, pcbsys_fields::full_name);
    uint16_t number = field_word(pcbsys, pcbsys_fields::user_number);
    return first <= ' ' || number == pcbsys_fields::NO_CALLER_BLANKS ||
           number == pcbsys_fields::NO_CALLER_MINUS1;
}

void check_caller() {
    read_pcbsys();
    if (pcbsys_names_nobody()) {
        if (door.run_mode == '-' || door.run_mode == 'N' || door.run_mode == 'R')
            file_delete(door_run.door_bat_path.view());
        set_message_param6(field_word(pcbsys, pcbsys_fields::user_number));
        fatal_error("Not Logged In or Invalid User Number in PCBOARD.SYS! U=$6W$");
    }
    take_pcbsys_caller();
}

void take_pcbsys_caller() {
    door.local_mode = field_byte(pcbsys, pcbsys_fields::connect_speed) == 'L';
    caller.connect_speed_text = trimmed_field<8>(field_text(pcbsys, pcbsys_fields::connect_speed));
    set_ansi_mode(field_byte(pcbsys, pcbsys_fields::graphics) == 'Y');
    caller.user_first_name = trimmed_field<20>(field_text(pcbsys, pcbsys_fields::first_name));
    caller.user_language = trimmed_field<4>(field_text(pcbsys, pcbsys_fields::language));
}

void take_local_sysop() {
    door.local_mode = true;
    set_ansi_mode(false);
    caller.connect_speed_text = "Local";
    caller.user_full_name = "SYSOP";
    caller.user_first_name = "SYSOP";
}

void write_pcbsys() {
    // The new record goes to a file of its own beside PCBOARD.SYS (the same
    // directory, so the rename never crosses file systems) and takes its place
    // only when every byte is on the disk: a full disk, a crash or a power loss
    // in the middle leaves the BBS the old drop file, whole. That file is made
    // new under a name no other process can foresee, so nothing planted in the
    // BBS's directory is ever written through.
    ShortString<64> temp;
    const int16_t handle = file_create_temp(door_run.pcbsys_path.view(), &temp);
    if (handle < 0) fatal_open_error(112);
    const uint16_t written = file_write(handle, pcbsys.bytes, door_run.pcbsys_length);
    const bool short_write = write_short();
    const bool committed = !short_write && file_commit(handle);
    file_close(handle);
    if (!committed) {
        file_delete(temp.view());
        // A failed commit shows as a DOS failure (65535), as a failed write does.
        write_failure(handle, short_write ? written : FILE_FAILED, door_run.pcbsys_length);
    }
    if (!file_replace(temp.view(), door_run.pcbsys_path.view())) {
        file_delete(temp.view());
        set_current_file_name(door_run.pcbsys_path.view());
        fatal_open_error(112);
    }
}

void load_user() {
    if (!user_number_blank()) {
        uint16_t number = field_word(pcbsys, pcbsys_fields::user_number);
        read_record(heap_view(pcb_config.users_file), static_cast<uint16_t>(number - 1), user_record.bytes,
                    UserRecord::SIZE);
    }
    caller.security_level = field_byte(user_record, user_fields::security);
    if (pcb_config.subscription_mode && field_byte(user_record, user_fields::expiry_date) != '0') {
        ShortString<6> today = today_yymmdd();
        if (field_text(user_record, user_fields::expiry_date) < today.view())
            caller.security_level = field_byte(user_record, user_fields::expired_security);
    }
    uint8_t last = field_byte(user_record, user_fields::last_conference);
    caller.current_conference =
        (last != 0 && last != 255) ? last : field_word(user_record, user_fields::last_conference_word);
    caller.user_full_name = trimmed_field<30>(field_text(pcbsys, pcbsys_fields::full_name));
}

void store_user_record() {
    if (user_number_blank()) return;
    uint16_t number = field_word(pcbsys, pcbsys_fields::user_number);
    write_record(heap_view(pcb_config.users_file), static_cast<uint16_t>(number - 1), user_record.bytes,
                 UserRecord::SIZE);
}

bool expert_mode() { return field_byte(user_record, user_fields::expert_mode) == 'Y'; }

