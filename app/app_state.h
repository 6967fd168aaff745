// The one process-wide state record of skyrelay, grouped by subsystem.
// Every member says what it is, which thread writes it and what guards it.
// Members shared between threads without a lock are std::atomic, so that a
// value written on one thread is seen whole on another; nothing here is
// allocated, and nothing is created or destroyed per message.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os.h"           // SocketId, ThreadId, SignalId, WakeId, LockId
#include "serial/serial_device.h"  // SerialDeviceId
#include "stats/stats.h"           // StationCounters, StatsHistory

// zlib's compress(dest, destLen, source, sourceLen), loaded from "zlib1.dll".
typedef int (*CompressFunction)(unsigned char* dest, unsigned long* destLen,
                                const unsigned char* source, unsigned long sourceLen);

// Link states: only kLinkUp means the link may carry data.
enum LinkState : int32_t {
    kLinkNeverConnected = 0,
    kLinkSocketFailed = 1,
    kLinkConnecting = 2,   // connected and being announced; the connector alone sets it
    kLinkUp = 9,
    kLinkBroken = 10,
};

// Playback states.
enum PlaybackState : int32_t {
    kPlaybackStopRequested = 0,   // the main thread asked the running playback to stop (or none ran yet)
    kPlaybackRunning = 1,
    kPlaybackEnded = 100,         // the playback thread has ended and closed its file
};

// Tray icon states, each with its icon.
enum TrayState : int32_t {
    kTrayStarting = 0,     // "ICON_1": the receiver has not been opened yet
    kTraySourceOpen = 1,   // "ICON_2": the receiver's source is open (port open, TCP source connected)
    kTraySourceDown = 2,   // "ICON_3": it could not be opened, or its connection is down
};

// Where the receiver's bytes come from.
enum SourceKind : int32_t {
    kSourceSerial = 0,     // the serial port of "init.ini"
    kSourceTcp = 1,        // a TCP connection to the address of "tcpsource.ini"
};

// States of the source: the TCP source's connection, or the serial port.
enum SourceState : int32_t {
    kSourceNotTried = 0,   // no attempt has ended yet
    kSourceConnected = 1,  // connected, or the port is open
    kSourceDown = 2,       // the last attempt failed, the connection ended, or the port was lost
};

const int kTextSize = 256;          // settings texts and the status text, with NUL
const int kLineBufferSize = 1024;   // decoder's collection buffer
const int kDisplaySlots = 30;       // slots of the display ring
const int kDisplaySlotSize = 1024;  // bytes per display slot, with NUL
const int kBatchSize = 65536;       // compression batch and frame buffers
const int kMessageLineCount = 18;   // message lines of the main window

// A short lock for small texts that one thread replaces while another
// copies them (status text, host, name). Held only for a copy, never while
// waiting for anything else, so it cannot take part in a deadlock.
struct TextLock {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
};

struct Settings {
    char comPortName[kTextSize];            // serial device name; main thread (load, serial dialog) under textLock
                                            //   (the status page's thread copies it)
    char comBaudText[kTextSize];            // line rate as typed; main thread (load, serial dialog) under textLock
    std::atomic<int32_t> binaryMode;        // receiver sends binary records; main (load, menu 113); reader reads per byte
    std::atomic<int32_t> compressEnabled;   // upstream data in compressed batches; main (load, menu 114)
    int32_t noDataDisconnect;               // carried value of "BinarComOn.ini" line 3; main only
    int32_t noDataLimit;                    // carried value of "BinarComOn.ini" line 4; main only
    std::atomic<uint16_t> upstreamPort;     // upstream server's TCP port; main (load, dialog); connector reads
    char upstreamHost[kTextSize];           // upstream host name or dotted address; main; connector copies under textLock
    std::atomic<uint16_t> tcpSourcePort;    // receiver's TCP port, 0 when it is on the serial port; main (load, dialog)
    char tcpSourceHost[kTextSize];          // receiver's host name or dotted address; main; source thread copies
                                            //   under textLock
    double latitudeSec;                     // receiver latitude, seconds of arc; main; connector reads
    double longitudeSec;                    // receiver longitude, seconds of arc; main; connector reads
    char receiverName[kTextSize];           // announced name; main; connector copies under textLock
    std::atomic<int32_t> levelThreshold;    // lowest signal level sent upstream (compared unsigned); main; reader reads
    std::atomic<int32_t> compressPeriod;    // batch period in 100 ms ticks; main; sender/playback read under the send lock
    std::atomic<int32_t> timerFrequency;    // receiver clock in Hz (read as unsigned); main; reader reads
    std::atomic<uint16_t> serverPort;       // feed server's port, 0 for no server; main (load, dialog)
    char serverHost[kTextSize];             // numeric address the feed server listens on; main; feed thread copies
                                            //   under textLock
    std::atomic<uint16_t> httpPort;         // the status page's port, 0 for no page; main (load, reload)
    char httpHost[kTextSize];               // numeric address the status page listens on; main, under textLock
    TextLock textLock;                      // guards comPortName, comBaudText, upstreamHost, tcpSourceHost,
                                            //   serverHost, httpHost and receiverName
                                            //   and receiverName
};

// Socket lifetime: a socket handle is closed only by the connector thread,
// and only while it holds the send lock (taken without waiting), so no
// sender can be using it and its handle value cannot come back as a new
// connection's while a sender still has it. The main thread breaks a link
// by shutting its socket down and retiring it; the connector closes the
// retired socket before it makes the next connection. A connection attempt
// closes its own socket when it fails or is stopped (connectStream): at
// shutdown the main thread only raises the connector's stop, it closes none.
struct UpstreamLink {
    std::atomic<SocketId> socket;           // the link's socket or kNoSocket; connector (connected) and main (break)
    std::atomic<int32_t> state;             // a LinkState; connector sets kLinkConnecting, then kLinkUp unless
                                            //   main has set kLinkBroken meanwhile (compare and set)
    std::atomic<SocketId> retiredSocket;    // shut down, waiting to be closed by the connector; main sets
    std::atomic<int32_t> dataBlocked;       // a piece could not be sent whole: no more data on this connection
                                            //   until the next one; senders set (under the send lock), connector clears
    std::atomic<int32_t> announcedCompress; // this connection was announced with ":COMPRESS"; connector
    std::atomic<SocketId> restPendingOn;    // the reader's send took part of a piece on this socket and the rest
                                            //   waits in the outbox: nothing else goes on the link first;
                                            //   kNoSocket: none. Reader sets (under the send lock), sender clears
    char statusText[kTextSize];             // status shown in the status line, code page 1251; under statusLock
    TextLock statusLock;                    // guards statusText
};

// The connector and the sender threads, started and stopped by the main
// thread (upstream/connector.cpp). The identities are noted for debug
// builds' checks of the thread rules (upstream/thread_rules.h): the main
// thread never waits for the send lock, and only the sender sends the outbox
// (a reader sends only what needs no wait, under the send lock taken
// without waiting, and only while the outbox is empty).
struct UpstreamThreads {
    ThreadId connector;                     // the connector thread, or null; main (start, stop)
    SignalId connectorStop;                 // raised to stop the connector, or null; main makes and raises it
    ThreadId sender;                        // the sender thread, or null; main (start, stop)
    std::atomic<WakeId> senderWake;         // what the sender sleeps on, null until made; main makes it,
                                            //   any thread raises it (the reader may run before it exists)
    std::atomic<int32_t> senderStopping;    // shutdown asked the sender to end; main sets, sender reads
    std::atomic<uint64_t> mainThreadId;     // identity of the main thread, 0 until noted; main at start
    std::atomic<uint64_t> senderThreadId;   // identity of the sender thread, 0 until it runs; sender as it starts
};

struct DecoderState {
    uint8_t lineBuffer[kLineBufferSize];    // text line or binary record being collected; reader thread only
    int32_t lineIndex;                      // where the next byte goes, 0..1023; reader thread only
    uint8_t lastByte;                       // binary mode: byte examined last, 0 after a doubled escape; reader only
    int32_t streamBytes;                    // binary mode: bytes of the stream since the record began; reader only
};

const int kPendingLinesSize = 16384;        // decoded lines of one read waiting for one send

// What the pipeline gathers while it handles the bytes of one read.
struct PipelineState {
    uint8_t pendingLines[kPendingLinesSize];  // lines to send, in order, until the read is handled; reader only
    int32_t pendingLength;                  // bytes in pendingLines; reader thread only
    int32_t pendingCount;                   // lines in pendingLines; reader thread only
};

// Lines waiting for the window. One writer (the reader thread) and one reader
// (the main thread's tick). Each slot is guarded by a sequence number: odd
// while the writer is copying into it, so the tick never shows a half-written
// slot even when the writer laps the ring between two ticks. The slot text is
// held in 32-bit atomic words so that the racing read is defined behaviour.
struct DisplayRing {
    std::atomic<uint32_t> slotWords[kDisplaySlots][kDisplaySlotSize / 4];  // NUL-terminated texts; reader thread writes
    std::atomic<uint32_t> slotSequence[kDisplaySlots];  // odd while a slot is being written; reader thread writes
    std::atomic<int32_t> newestSlot;        // slot written last, published after its copy; reader thread writes
    int32_t shownSlot;                      // slot last moved into the window; main thread only
};

const int kNoticeSlots = 16;                // notices that may wait for one tick
const int kNoticeSize = 64;                 // bytes per notice, with NUL

// Short texts the upstream senders leave for the window ("Compress", the
// batch sizes): a sender never waits for the main thread, so it queues the
// text and the main thread shows it on its next tick. Senders write only
// while they hold the send lock, so there is one writer at a time; a slot is
// written only after the tick has taken it (posted - taken < slots).
struct NoticeQueue {
    char text[kNoticeSlots][kNoticeSize];   // waiting notices; a sender under the send lock, then the main thread
    std::atomic<uint32_t> posted;           // notices posted so far; senders, under the send lock
    std::atomic<uint32_t> taken;            // notices shown so far; main thread
};

// The frame buffer holds the frame of any batch whole: a compressed batch
// can be slightly larger than the batch, and stuffing can double it.
const int kFrameBufferSize = 2 * kBatchSize + 64;

// A device that fails every read, or every status query, for about a
// second is gone (unplugged, its driver reset, the machine woke from sleep).
struct PortWatch {
    int32_t failing;                        // the passes since failingSince all failed
    uint32_t failingSince;                  // clock (ms) of the first failing pass of the run
};

struct BatchCompressor {
    uint8_t batchBuffer[kBatchSize];        // pending upstream bytes; under the send lock only
    int32_t batchLength;                    // pending byte count; under the send lock only
    std::atomic<int32_t> batchClock;        // ticks since the batch was sent; main advances, senders reset under the lock
    uint8_t frameBuffer[kFrameBufferSize];  // compressed batch, then its frame; under the send lock only
};

// The source's state, for the further line and the tray icon, and the
// receiver over TCP. state and connections serve the serial port too: its
// reader thread reports a lost port and its return there. Socket lifetime:
// the TCP source thread alone connects and closes its socket. Writers (commands, playback) take writeLock and
// send on the socket the record holds; the source thread empties the record
// under writeLock before it closes the socket, so no writer can be using it.
struct SourceLink {
    std::atomic<int32_t> kind;              // SourceKind of the source opened last; main thread (open)
    std::atomic<SocketId> socket;           // the connected socket or kNoSocket; source thread, under writeLock
    std::atomic<int32_t> state;             // a SourceState; source thread (main while it opens the port)
    std::atomic<uint32_t> connections;      // connections made, or ports reopened after a loss; source thread
    uint32_t connectionsGreeted;            // connections whose text-mode receiver was sent its start; main thread
    LockId writeLock;                       // lock of the writers and of the socket's close; main, at
                                            //   the first open
    SignalId stop;                          // the source thread's stop signal, made at the first open,
                                            //   cleared at each open, raised by the close; main thread
    char statusText[kTextSize];             // the connection's state as the further line shows it; under statusLock
    TextLock statusLock;                    // guards statusText
};

const int kOutboxSize = 1 << 20;            // bytes waiting for the upstream sender: 3 s at 300,000 bytes a second
const int kMaxOutboxPiece = 65536;          // the largest piece handed over at once

// Data on its way upstream, handed over by the reader so that a slow or
// stalled server never holds the reader: the reader queues a copy and goes
// on, the sender thread sends it under the send lock (what needs no wait the
// reader sends itself while the ring is empty: upstream/outbox.cpp). A ring
// of pieces, each an 8-byte header (length times 4 plus its SendGate; then
// the count of lines in it) and its bytes. One writer at a time (the reader
// of the open source; a reopen waits for the old reader to end) and one
// reader (the sender), which moves tail only once a piece's send is done.
struct UpstreamOutbox {
    uint8_t ring[kOutboxSize];              // headers and bytes; reader writes before head, sender reads before it
    std::atomic<uint32_t> head;             // ring bytes written so far; reader thread
    std::atomic<uint32_t> tail;             // ring bytes sent (or given up) so far; sender thread
    std::atomic<uint32_t> droppedPieces;    // pieces dropped whole because the ring was full; reader thread
    uint8_t piece[kMaxOutboxPiece];         // the piece being sent; sender thread only
};

// Feed server states.
enum ServerState : int32_t {
    kServerOff = 0,         // no port set, or stopped
    kServerListening = 1,
    kServerBindFailed = 2,  // the port could not be taken
};

const int kFeedRingSize = 1 << 20;          // the receiver's last bytes, for the feed clients
const int kFeedClientBacklog = 524288;      // a client further behind is dropped: 1.7 s of 300,000 B/s
const int kMaxFeedClients = 100;

// The receiver's bytes on their way to the feed server's clients. The
// writers (the reader of the open source, the playback thread) copy into
// the ring under writeLock and move head; the feed thread sends each client
// the bytes from its own position on, straight from the ring. A client more
// than kFeedClientBacklog behind is dropped, so its bytes are never
// overwritten while they are still to be sent (the ring is twice that).
struct FeedRing {
    uint8_t ring[kFeedRingSize];            // bytes at positions head - size .. head; writers under writeLock
    std::atomic<uint64_t> head;             // bytes copied so far; writers under writeLock, feed thread reads
    TextLock writeLock;                     // one writer at a time (reader and playback may overlap)
    std::atomic<int32_t> clients;           // clients connected now; feed thread; writers skip the copy at 0
    std::atomic<int32_t> state;             // a ServerState; feed thread (and main when stopped)
};

// One client of the feed server.
struct FeedClient {
    SocketId socket;                        // its socket; the feed thread accepts it and alone closes it, once
    uint64_t position;                      // the next byte of the ring it is to get; feed thread only
    int32_t full;                           // its last send found its socket full: a poll-based wait asks for
                                            //   room on it (and only then); feed thread only
};

// The feed server's thread and sockets. The feed thread alone owns the
// listener and the clients: it accepts, serves and drops them and closes
// each socket once. The main thread only starts and stops the thread; the
// writers only look at `waiting` to know whether to raise its wake.
struct FeedServer {
    ThreadId thread;                        // the running feed thread or null; main thread
    SignalId stop;                          // its stop signal: made once, cleared at each start; main
    std::atomic<int32_t> waiting;           // the feed thread waits for the wake; feed thread, with a full fence
                                            //   before it looks at the ring's head; writers read after moving head
    SocketId listener;                      // the listening socket or kNoSocket; feed thread only
    FeedClient clients[kMaxFeedClients];    // the clients, in no order; feed thread only
    int32_t clientCount;                    // clients in use in `clients`; feed thread only
};

struct AppState {
    Settings settings;                      // the persisted options
    UpstreamLink link;                      // the one upstream connection
    UpstreamThreads upstreamThreads;        // the connector and the sender
    BatchCompressor batch;                  // upstream batching and framing
    DecoderState decoder;                   // receiver stream decoder
    PipelineState pipeline;                 // the read being handled
    DisplayRing display;                    // lines waiting for the window
    NoticeQueue notices;                    // senders' texts waiting for the window
    UpstreamOutbox outbox;                  // data waiting for the upstream sender
    SourceLink source;                      // the receiver's source when it is TCP
    FeedRing feed;                          // the receiver's bytes for the feed server's clients
    FeedServer feedServer;                  // the feed server's thread, listener and clients
    StationCounters counters;               // what the station did since start-up
    StatsHistory stats;                     // the counters' 10-second history, rates and uptimes
    int32_t statusPageServing;              // the status page's server listens (its thread is the library's);
                                            //   main thread

    // Runtime flags, never saved.
    std::atomic<int32_t> showRelativeTime;  // annotate '@' lines with elapsed times; main writes (key '5', menu 118)
    std::atomic<int32_t> displayEnabled;    // decoded lines are offered to the window; main writes (key '4'; the
                                            //   daemon at entry: 0 unless --lines, as nobody reads them)
    std::atomic<int32_t> relTimeBaseValid;  // the relative-time base is captured; main clears, reader sets
    int64_t receiverBase;                   // receiver timestamp of the base; reader thread only
    int64_t computerBase;                   // calendar seconds of the base; reader thread only
    std::atomic<int32_t> outputOriginal;    // server asked for raw bytes; main writes (socket events)

    // Serial port. The reader thread owns the open device's lifetime: a close
    // only empties portHandle, and the reader, seeing it empty, closes its
    // own copy and ends, so nobody ever uses a closed or reused device.
    std::atomic<SerialDeviceId> portHandle; // open port, or null; under portWriteLock: main (open, close), reader (lost, back)
    LockId portWriteLock;                   // held by writers of the port and by the close; main makes it at the first open
    SignalId readerStop;                    // stops the serial reader: a close raises it, an open clears it; main makes it
                                            //   at the first open
    std::atomic<int32_t> readerRunning;     // a reader thread is running; set by main, cleared by the reader last
    std::atomic<int32_t> portOpenCount;     // successful opens this run; main thread, or the reader reopening a lost port
    std::atomic<uint32_t> portQueueRefusals;  // opens whose driver kept its own input queue size (the port works);
                                            //   main thread, or the reader reopening a lost port
    int32_t portQueueNoticed;               // the refusal was posted as a notice (once a run); serial readers, one at a time
    int32_t receiverStartTicks;             // ticks until a text-mode receiver's start command, 0 none; main
    PortWatch portWatch;                    // the run of failing reads that tells a lost device; reader thread

    // Recording and playback.
    std::atomic<void*> recordFile;          // FILE* of the running recording, or null; main thread opens and closes
    std::atomic<int32_t> recordWriting;     // the reader is inside a record-line write; reader thread
    std::atomic<void*> playbackFile;        // FILE* of the running playback, or null; main opens, playback thread closes
    std::atomic<int32_t> playbackState;     // a PlaybackState; main and playback thread
    std::atomic<uint32_t> uiTick;           // 100 ms tick counter, clock of record files; main, playback thread
    std::atomic<int32_t> tickAsleep;        // the 100 ms timer is stopped, nothing needing it; main sets, any thread clears
    int32_t tickRunning;                    // the main loop's 100 ms timer is set; main thread only
    int32_t idleTicks;                      // ticks in a row that found nothing to do; main thread only

    // Start-up. The front ends keep their own handles (windows, fonts, the
    // library's module) in their own files: nothing here is a UI handle.
    CompressFunction compress;              // zlib's compress, or null; main thread at start-up
    int32_t settingsMayBeUtf8;              // the front end's settings texts may be UTF-8 (Linux); set at entry
    int32_t settingsChecked;                // the front end is told of settings it cannot take, which keep their
                                            //   value (Linux); else lines are taken as converted; set at entry
    char configDir[1024];                   // prefix of every settings file name: empty on Windows (the current
                                            //   directory), the --config folder and '/' on Linux; main at entry
    char startDirectory[1024];              // current directory at start-up, UTF-8, where file dialogs open; main
};

extern AppState app;

// Takes and releases a TextLock (a short spin: hold it only for a copy).
void lockText(TextLock& lock);
void unlockText(TextLock& lock);

// Copies `text` into `out` (cut to `size`) under `lock`: to replace a
// guarded text, or to take a copy of one.
void copyTextLocked(TextLock& lock, char* out, int size, const char* text);

// Puts every member of `app` to its built-in start value.
void setDefaultState();
