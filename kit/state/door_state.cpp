// The door-wide shared state record.
#include "kit/state/door_state.h"

DoorState door = [] {
    DoorState d{};
    d.program_name = "Kestrel";
    d.run_mode = '-';
    return d;
}();
