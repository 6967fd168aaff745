// Entry point of the Linux daemon: the command line, the signals the main
// loop takes (blocked here, before any thread exists, so that every thread
// inherits the mask and only the main loop's signalfd sees them), the
// settings folder, and then the run, which is the core's (app/startup.cpp).
// Also the daemon's answers to the start-up steps of platform/os.h: zlib is
// linked, and the settings folder is claimed through an abstract socket.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "app/startup.h"
#include "app/unix_daemon.h"
#include "platform/os.h"
#include "stats/stats_files.h"
#include "version.h"

DaemonOptions daemonOptions;

namespace {

const int kExitUsage = 2;
const int kExitFailure = 1;

int claimSocket = -1;   // held for the run: the folder's claim

// zlib's compress, as the program calls it.
int compressWithZlib(unsigned char* dest, unsigned long* destLen, const unsigned char* source, unsigned long sourceLen) {
    uLongf length = *destLen;
    int result = compress(dest, &length, source, sourceLen);
    *destLen = length;
    return result;
}

// The signals of the main loop, and SIGPIPE never: every send says so too.
void blockSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// The claim's name: the settings folder's real path, hashed (FNV-1a) so
// that any spelling of one folder gives one name that fits sun_path.
void claimAddress(const char* folder, sockaddr_un* address, socklen_t* length) {
    char real[PATH_MAX];
    if (!realpath(folder, real)) std::snprintf(real, sizeof real, "%s", folder);
    uint64_t hash = 1469598103934665603ull;
    for (const char* p = real; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    int n = std::snprintf(address->sun_path + 1, sizeof address->sun_path - 1, "skyrelayd-%016llx",
                          static_cast<unsigned long long>(hash));
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

// The process id of the copy that holds the claim, or 0 when it cannot be told.
long claimHolder(const sockaddr_un& address, socklen_t length) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    long pid = 0;
    ucred peer = {};
    socklen_t size = sizeof peer;
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
        pid = peer.pid;
    close(s);
    return pid;
}

int startsWithUsage(const char* error) {
    std::fprintf(stderr, "skyrelayd: %s\n%s", error, kDaemonUsage);
    return kExitUsage;
}

// The settings folder must be there: a daemon that would silently run on
// built-in settings is worse than one that says why it stopped.
int takeSettingsFolder(const char* folder) {
    struct stat st;
    if (stat(folder, &st) != 0) {
        std::fprintf(stderr, "skyrelayd: the settings folder '%s' is not a folder: %s\n", folder, std::strerror(errno));
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "skyrelayd: the settings folder '%s' is not a folder\n", folder);
        return 0;
    }
    // The files' names are joined to it after a '/': a path cut short
    // would read other files than the ones named.
    if (std::strlen(folder) + 2 > sizeof app.configDir) {
        std::fprintf(stderr, "skyrelayd: the settings folder's path is too long: '%s'\n", folder);
        return 0;
    }
    std::snprintf(app.configDir, sizeof app.configDir, "%s/", folder);
    return 1;
}

}  // namespace

int claimWorkingFolder(int* exitCode) {
    sockaddr_un address;
    socklen_t length;
    claimAddress(daemonOptions.configDir, &address, &length);
    claimSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (claimSocket >= 0 && bind(claimSocket, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        listen(claimSocket, 4) == 0)
        return 1;
    long holder = claimHolder(address, length);
    if (holder)
        std::fprintf(stderr, "skyrelayd: already running for '%s' (process %ld)\n", daemonOptions.configDir, holder);
    else
        std::fprintf(stderr, "skyrelayd: cannot claim '%s': %s\n", daemonOptions.configDir, std::strerror(errno));
    *exitCode = kExitFailure;
    return 0;
}

int loadCompressionLibrary(int*) {
    app.compress = compressWithZlib;
    return 1;
}

void freeCompressionLibrary() {}

int main(int argc, char** argv) {
    char error[256];
    if (!parseDaemonOptions(argc, argv, &daemonOptions, error, sizeof error)) return startsWithUsage(error);
    if (daemonOptions.showHelp) {
        std::fputs(kDaemonUsage, stdout);
        return 0;
    }
    if (daemonOptions.showVersion) {
        std::printf("skyrelayd %s\n", SKYRELAY_VERSION);
        return 0;
    }
    blockSignals();
    setDefaultState();
    app.settingsMayBeUtf8 = 1;
    app.settingsChecked = 1;
    // Without --lines nobody reads the display ring: lines are not offered
    // to it, and the 100 ms tick may sleep while they flow (tickIsNeeded).
    // Notices are apart from it and still print.
    app.displayEnabled = daemonOptions.lines ? 1 : 0;
    errno = 0;
    if (!takeSettingsFolder(daemonOptions.configDir)) return kExitFailure;
    if (daemonOptions.statsPath[0]) setStatsPath(daemonOptions.statsPath);
    return runProgram();
}
