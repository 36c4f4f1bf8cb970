// Wiring the floors together: the lower layers (files, errors, serial, console)
// call the higher ones only through their hook records, and this module fills
// every one of those records with the higher layers' operations. kit_start runs
// it first, before anything can call upward.
#pragma once

// Fills file_hooks, error_hooks, serial_hooks, console_hooks and sysop_key_hooks; safe to run again.
void install_kit_hooks();
