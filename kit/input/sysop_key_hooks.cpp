// The sysop keys' calls upward, doing nothing until start-up installs them.
#include "kit/input/sysop_key_hooks.h"

SysopKeyHooks sysop_key_hooks = {
    [](int32_t) {},
};
