// A reload of the settings (the daemon's SIGHUP): every settings file read
// again, and what changed applied as the dialogs' OK applies it.
#pragma once

// Reads every settings file again and applies what changed: a new serial
// port or TCP source reopens the source, a new upstream server or a change
// of compression breaks the link (the connector reconnects and announces),
// a new feed port or address restarts the feed server, a new status page
// port or address makes the page listen anew, and the other values
// apply as they are taken (the threshold to the next record, the period to
// the next batch). Logs the files whose values changed. Main thread.
void reloadSettings();
