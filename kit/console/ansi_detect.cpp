// The translation step, passing texts through.
#include "kit/console/ansi_detect.h"

void translate_text(ShortString<255>&) {}
