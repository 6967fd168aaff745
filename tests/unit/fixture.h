// Shared fixture for the unit tests: a fresh AppState and seam record for
// each test, and small helpers to feed bytes and read what went out.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "platform/stub_seam.h"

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

// Bytes from a list of numbers, for readable wire fixtures.
inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}
