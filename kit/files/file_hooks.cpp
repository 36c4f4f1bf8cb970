// The file layer's calls upward, doing nothing until start-up installs them.
#include "kit/files/file_hooks.h"

FileHooks file_hooks = {
    [](std::string_view) {},
    [](std::string_view) {},
};
