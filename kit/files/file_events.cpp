// The file layer's events, going nowhere until a floor above registers for them.
#include "kit/files/file_events.h"

#include "kit/util/events.h"

FileEvents file_events = {
    [](std::string_view) {},
    [](std::string_view) {},
};

void file_events_register(const FileEvents& handlers) {
    register_handler(file_events.diagnostic, handlers.diagnostic);
    register_handler(file_events.out_of_dos_memory, handlers.out_of_dos_memory);
}
