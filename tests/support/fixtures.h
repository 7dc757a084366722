// Small helpers the test fixtures share.
#pragma once
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/line.h"

// Everything the program has sent on a test line so far.
inline std::string line_take_all(int com)
{
    std::string out;
    char buf[256];
    size_t n;
    while ((n = line_test_take(com, buf, sizeof buf)) > 0)
        out.append(buf, n);
    return out;
}

// Simulated time moves in 1 ms steps until done() holds; the host's sockets
// and ptys are looked at in between, waiting for them in real time now and
// then. False when max_real_ms of real time pass first.
inline bool sim_pump_until(const std::function<bool()> &done, int max_real_ms = 8000)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0;; i++) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(max_real_ms))
            return false;
        line_wait_host(i % 16 == 15 ? 2 : 0);
        clk_sim_advance_ms(1);
    }
}

// Bytes as readable text for failure messages: controls and 80h-FFh as \xNN.
inline std::string visible(const std::string &s)
{
    std::string o;
    for (unsigned char c : s) {
        char b[8];
        if (c < 0x20 || c >= 0x7F) {
            snprintf(b, sizeof b, "\\x%02X", c);
            o += b;
        } else {
            o.push_back(char(c));
        }
    }
    return o;
}
