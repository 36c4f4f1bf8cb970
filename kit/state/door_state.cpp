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
