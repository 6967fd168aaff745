// The commands written to the receiver: their texts, the keys that send
// them, and the start-up and shutdown sequences of a text-mode receiver.
// Every write goes through writeReceiver, which writes to whichever source
// is open, so these never know what carries the bytes.
#pragma once

#include <cstdint>

// Receiver command values.
const int kCommandNormal = 0x12;    // start-up, keys '0' and '1'
const int kCommandKey2 = 0x13;
const int kCommandKey3 = 0x14;
const int kCommandShutdown = 0x00;

// Formats "#43-%02X\n" with `value`; returns its length.
int formatReceiverCommand(int value, char* out, int size);

// The command value typed character `ch` sends, or -1 when it sends none.
int receiverCommandForKey(int ch);

// Writes the receiver command "#43-%02X\n" with `value`.
void writeReceiverCommand(int value);

// A text-mode receiver just opened (or connected) is reset ("#00\n") and,
// about a second later, put into its normal output mode by the timer tick;
// a binary one is sent nothing. Main thread.
void startTextReceiver();

// Main thread, at each 100 ms tick: sends the normal-mode command when its
// second has come.
void advanceReceiverStart();

// At shutdown a text-mode receiver is told to stop its output.
void stopTextReceiver();
