// What the file layer reports to the floors above it: a diagnostic line (a failed DOS
// call, an advisory such as a heap that runs low) and the last words before the door
// halts because DOS memory gave out. The file layer cannot show or log anything itself;
// the floor that can registers for these from its own start-up (file_events_register).
// Until then the events go nowhere.
#pragma once

#include <string_view>

struct FileEvents {
    void (*diagnostic)(std::string_view line) = nullptr;          // one line of what went wrong, without its line end
    void (*out_of_dos_memory)(std::string_view text) = nullptr;   // DOS memory gave out; the door halts right after (sysop's screen)
};

// The one instance; written only by file_events_register.
extern FileEvents file_events;

// Registers the handlers the record names; a member left out (null) keeps its handler.
void file_events_register(const FileEvents& handlers);
