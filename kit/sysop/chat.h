// The sysop's chat with the caller (F10): both sides type into one shared text,
// every key shown on both screens, the sysop's in green and the caller's in
// white, with a simple word wrap. Only the sysop's ESC ends it (or the line
// dropping); the start and the end go to the caller log.
#pragma once

// Runs one chat and returns when the sysop pressed ESC or the call is over. Does nothing
// when a chat already runs. The local display is switched on and stays on afterwards.
void sysop_chat();
