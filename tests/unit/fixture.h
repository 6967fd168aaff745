// Shared fixture for the unit tests: a fresh AppState and seam record for
// each test, and small helpers to feed bytes and read what went out.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "platform/stub_seam.h"
#include "serial/serial_reader.h"
#include "source/pipeline.h"
#include "tcpsource/tcp_source.h"

// One byte as a read of its own from the receiver.
inline void handleReceivedByte(uint8_t byte) { handleReceivedBytes(&byte, 1); }

// The receiver on a serial port that opened (a stand-in device): what is
// written to the receiver lands in seam.serial.written.
inline void openReceiverPort() { ASSERT_EQ(openSerialPort("COM1"), 1); }

// Bytes as one read from the receiver.
inline void feedOneRead(const std::string& data) {
    handleReceivedBytes(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()));
}

// The window's first further line (the source's state) as it would show now.
inline std::string sourceLine() {
    char text[kTextSize + 64];
    formatSourceLine(text, sizeof text);
    return text;
}

class FreshState : public ::testing::Test {
protected:
    void SetUp() override {
        setDefaultState();
        resetSeam();
    }
    // The upstream link as it is after a successful handshake.
    void linkUp() {
        app.link.state = kLinkUp;
        app.link.socket = 5;
    }
};

// A fresh state in an empty directory of the test's own, where the
// settings files are looked for; removed afterwards.
class InTempDirectory : public FreshState {
protected:
    void SetUp() override {
        FreshState::SetUp();
        char pattern[] = "/tmp/skyrelay-test-XXXXXX";
        directory_ = mkdtemp(pattern);
        ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
        ASSERT_EQ(chdir(directory_.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(previous_), 0);
        ASSERT_EQ(std::system(("rm -rf '" + directory_ + "'").c_str()), 0);
    }
    static void write(const char* name, const std::string& content) {
        std::ofstream(name, std::ios::binary) << content;
    }
    static std::string read(const char* name) {
        std::stringstream s;
        s << std::ifstream(name, std::ios::binary).rdbuf();
        return s.str();
    }
    std::string directory_;
    char previous_[4096];
};

// Bytes from a list of numbers, for readable wire fixtures.
inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}
