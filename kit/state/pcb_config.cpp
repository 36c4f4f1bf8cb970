// The one instance of the system configuration.
#include "kit/state/pcb_config.h"

PcbConfig pcb_config = [] {
    PcbConfig c{};
    c.archive_extension = ".ZIP";
    c.default_attributes = "0";
    return c;
}();
