// The program's state record, alone: the feed server's poll body reads the
// client table in it, and these tests link none of the core that would
// otherwise define it.
#include "app/app_state.h"

AppState app;
