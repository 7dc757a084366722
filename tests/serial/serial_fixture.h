// The serial driver on the emulated UART with the test far end and the
// simulated clock: settings filled in by hand, rings of the test's own.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/settings.h"
#include "core/core.h"
#include "platform/clock.h"
#include "platform/line.h"
#include "platform/pckbd.h"
#include "platform/platform.h"
#include "platform/uart.h"
#include "serial/serial.h"
#include "serial/timer.h"

class SerialTest : public ::testing::Test {
protected:
    static inline uint8_t rx_buf[RX_RING_ALLOC];
    static inline uint8_t tx_buf[TX_RING_ALLOC];

    void SetUp() override
    {
        plat_test_init();
        std::memset(&settings, 0, sizeof settings);
        settings.CM = 1;
        settings.XO = 17;
        settings.XF = 19;
        for (char *b : {settings.CS, settings.SR, settings.FC, settings.FD})
            std::strcpy(b, "FALSE");
        settings.BL = 250;
        settings.TL = 1000;
        settings.BA = 2400;
        settings.LB = 300;
        settings.MB = 115200;
        settings.DA = 8;
        settings.ST = 1;
        const uint16_t bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
        std::memcpy(com_base_table, bases, sizeof bases);
        rx_ring = rx_buf;
        tx_ring = tx_buf;
        com_online = 0;
        carrier_seen = false;
        carrier_at_last_tick = 0;   // no carrier change for the idle tick to act on
        com_watch_xoff_off();
        open_at(9600, 8, 0, 1);
    }

    void TearDown() override
    {
        com_watch_xoff_off();
        com_close();
    }

    // (Re)open with these values remembered, so no modem string goes out.
    void open_at(uint32_t baud, int data_bits, int parity, int stop_bits)
    {
        com_close();
        port = PortSettings{baud, baud, stop_bits, data_bits, parity, ""};
        last_baud = baud;
        last_format_index = (data_bits - 7) * 4 + parity;
        com_open();
        ASSERT_TRUE(com_is_open);
        far_end();
    }

    static int com() { return com_port.com; }

    // Everything the far end has received so far.
    static std::string far_end()
    {
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = line_test_take(com(), buf, sizeof buf)) > 0)
            s.append(buf, n);
        return s;
    }

    static void inject(const std::string &bytes) { line_test_inject(com(), bytes.data(), bytes.size()); }

    static void set_lines(bool dcd, bool cts) { line_test_set_modem_status(com(), dcd, cts, true, false); }

    static uint64_t now() { return clk_mono_ms(); }

    // The divisor latch, read back through DLAB.
    static uint16_t divisor_at(uint16_t base)
    {
        irq_disable();
        uint8_t lcr = port_in(base + 3);
        port_out(base + 3, lcr | 0x80);
        uint16_t d = static_cast<uint16_t>(port_in(base) | port_in(base + 1) << 8);
        port_out(base + 3, lcr);
        irq_enable();
        return d;
    }

    static uint8_t lcr_at(uint16_t base) { return port_in(base + 3); }

    static std::string take_all()
    {
        std::string s;
        while (com_rx_count() > 0)
            s.push_back(static_cast<char>(com_take_byte()));
        return s;
    }
};
