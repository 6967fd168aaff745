// The program's run: start-up in its fixed order, the main loop, and
// shutdown in its fixed order, the same for every front end.
#pragma once

// Runs the program and returns its exit code: 0 normally, when a copy
// already runs in the working folder, when zlib is missing, or when the
// front end could not be made; 417 when the library lacks "compress", 418
// when it lacks "uncompress". Main thread.
int runProgram();
