// The Linux daemon's front end: its command line, as main read it, for the
// front end's other files (its output, its main loop).
#pragma once

#include "app/daemon_options.h"

extern DaemonOptions daemonOptions;   // set by main before the run; read by the main thread
