// Control commands, one per line (from stdin with --control-stdin):
// original, text, close, reset, stall, junk, send, quit. Each ends in a
// "done" or "error" event that names the command as it was typed.
#pragma once

void takeControlInput(const char* data, int length);
void endControlInput();   // runs a last line that had no newline
