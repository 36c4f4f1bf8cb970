// The sysop's shell (F5): the command processor runs interactively on the
// sysop's terminal while the caller waits, told so by a caller-log line that
// both screens show. The caller's line stays open; the local console is handed
// to the shell and taken back, and drawn whole again, when it ends.
#pragma once

// Runs the sysop's shell and comes back when it ends (exits or is killed): the door's
// directory is restored (a failure there is a run-time error), the local screen cleared
// and the output in progress cancelled, so it starts again cleanly.
void sysop_shell();
