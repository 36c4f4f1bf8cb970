// The door-wide shared state record.
#include "kit/state/door_state.h"

DoorState door = [] {
    DoorState d{};
    d.program_name = "Kestrel";
    d.run_mode = '-';
    // No caller until the drop file names one: a fatal error before it is read
    // (a bad command line, a missing PCBOARD.SYS) tells the sysop only.
    d.local_mode = true;
    return d;
}();

void set_ansi_mode(bool on) { door.ansi_mode = on; }

void set_program_name(const ShortString<20>& name) { door.program_name = name; }

void set_message_param2(const ShortString<128>& text) { door.message_params.param2 = text; }
void set_message_param3(const ShortString<128>& text) { door.message_params.param3 = text; }
void set_message_param4(const ShortString<128>& text) { door.message_params.param4 = text; }
void append_message_param3(const ShortString<128>& text) { door.message_params.param3 += text; }
void set_message_param5(uint16_t value) { door.message_params.param5 = value; }
void set_message_param6(uint16_t value) { door.message_params.param6 = value; }
void set_message_param7(int32_t value) { door.message_params.param7 = value; }
