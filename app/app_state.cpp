// The process-wide state record and its start values.
// setDefaultState runs once on the main thread before any other thread exists
// (and before every unit test), so nothing can see the record while it is
// made anew.
#include "app/app_state.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "config/settings.h"

AppState app;

void lockText(TextLock& lock) {
    while (lock.busy.test_and_set(std::memory_order_acquire)) {
    }
}

void unlockText(TextLock& lock) { lock.busy.clear(std::memory_order_release); }

void copyTextLocked(TextLock& lock, char* out, int size, const char* text) {
    lockText(lock);
    std::snprintf(out, size, "%s", text);
    unlockText(lock);
}

// The record is made anew in place, which starts every member at zero (null,
// false, 0, an empty text, the first of each named state); then the few
// whose start is something else are set. Its atomics cannot be assigned as
// a whole, hence the placement. The first call skips the making: static
// storage starts as zero bytes with the members' start values applied, which
// is what the making gives, and making it would write every page of the
// record's 2.4 MB (outbox, feed ring, batch buffers), each then resident for
// the whole run whether used or not. Untouched, a buffer costs memory only
// once it is used.
void setDefaultState() {
    static bool madeBefore = false;
    if (madeBefore) {
        app.~AppState();
        new (&app) AppState();
    }
    madeBefore = true;
    setDefaultSettings();
    app.link.socket = kNoSocket;
    app.link.retiredSocket = kNoSocket;
    app.link.restPendingOn = kNoSocket;
    app.source.socket = kNoSocket;
    app.feedServer.listener = kNoSocket;
    app.displayEnabled = 1;
}
