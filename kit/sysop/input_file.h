// The sysop's key file (Alt-I): keys read from a text file as if they were
// typed, one character per key, until the file ends or the sysop presses Alt-I
// again. The console core's key wait reads the file; this module asks for it.
#pragma once

// Alt-I: while a key file is read, stops reading it at once. Otherwise asks "Input from
// what file:" and starts reading the named file when it exists; an empty answer or a
// file that does not exist or open changes nothing.
void ask_input_file();
