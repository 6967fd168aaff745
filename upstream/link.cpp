// The upstream link's state changes made on the main thread. The main
// thread only ever closes the link: it sets kLinkBroken after the socket
// member is already kNoSocket, so no sender ever uses a closed socket as
// the link's (senders test the state under the send lock).
#include "upstream/link.h"

#include <cstdio>

#include "app/app_state.h"
#include "app/texts.h"
#include "platform/seam.h"

void setStatusText(const char* text) {
    std::snprintf(app.link.statusText, sizeof app.link.statusText, "%s", text);
}

void dropUpstreamLink() {
    if (app.link.state.load() != kLinkUp) return;
    closeSocket(app.link.socket.exchange(kNoSocket));
    setStatusText(kStatusLinkBroken);
    refreshStatusLine();
    app.link.state = kLinkBroken;
}
