// Recording and playback as the user starts and stops them: the menu's two
// commands and their part of the shutdown. The front end asks for the file
// and shows the title and menu; these decide. Main thread.
#pragma once

// Start or stop a recording (refused while a playback runs).
void onRecordCommand();
// Start a playback (refused while a recording runs), or ask the running
// one to stop.
void onPlaybackCommand();
// Shutdown: stops a running playback (waiting for its thread to say it has
// ended) and closes the recording and playback files.
void stopRecordAndPlayback();
