// Recording and playback commands of the main menu, with the common file
// dialogs, and their part of the shutdown.
#pragma once

// Menu item 201: start or stop a recording.
void onRecordCommand();
// Menu item 202: start a playback, or ask the running one to stop.
void onPlaybackCommand();
// Shutdown: stops a running playback (waiting for its thread) and closes
// the recording and playback files.
void stopRecordAndPlayback();

// A playback ended: the title and the playback menu item are restored
// (any thread; through showPlaybackEnded).
void showPlaybackIdle();
