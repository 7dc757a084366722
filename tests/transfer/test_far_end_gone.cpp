// A sender whose far end has gone: on a tcp line the first send after the
// far end reset the connection fails, and that alone must drop the carrier
// (the connection is then closed and no longer polled), so the sender ends
// with the carrier loss instead of waiting on a line that will never answer.
#include "core/core_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "common/common.h"
#include "platform/line.h"
#include "platform/pckbd.h"
#include "serial/serial.h"
#include "support/cable.h"
#include "support/fixtures.h"
#include "transfer/transfer.h"

namespace {

class FarEndGone : public CoreTest {};

TEST_F(FarEndGone, TheSendThatFindsItDropsTheCarrierAndEndsTheSender)
{
    int port_no = 0;
    const int lfd = cable_listen(&port_no);
    ASSERT_GE(lfd, 0);
    com_close();
    const std::string desc = "tcp:127.0.0.1:" + std::to_string(port_no);
    ASSERT_EQ(line_configure(1, desc.c_str()), 0);
    settings.CM = 1;
    // A slow line: what the far end sent first stays queued in the line
    // throughout, so the connection is not polled for input (where a reset
    // would be seen too); only the sender's send can find it.
    port.baud = port.line_speed = 300;
    port.data_bits = 8;
    port.stop_bits = 1;
    port.parity = 0;
    com_open();
    int far = -1;
    ASSERT_TRUE(sim_pump_until([&] {
        if (far < 0)
            far = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK);
        return far >= 0 && com_carrier();
    }));
    close(lfd);
    // The receiver's start requests, more than the line holds.
    const std::string requests(12288, 'C');
    ASSERT_EQ(write(far, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
    for (int i = 0; i < 20; i++) {
        line_wait_host(2);
        clk_sim_advance_ms(1);
    }
    // Gone with a reset.
    linger lg{1, 0};
    setsockopt(far, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(far);
    EXPECT_TRUE(com_carrier());

    std::ofstream(host("UP.BIN"), std::ios::binary) << std::string(300, 'u');
    set_directory("C:\\");
    xfer_reset_options();
    xfer_apply_preset('T', 'D');
    long total = 0;
    ASSERT_EQ(build_transmit_list("UP.BIN", &total), 1);
    // The carrier-loss alarm sounds until a key, as does a Continue?
    // question: a user answers N now and then.
    std::atomic<bool> done{false};
    std::thread user([&] {
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (pckbd_room() == PCKBD_QUEUE_SIZE)
                pckbd_push(0x316E);
        }
    });
    send_files();
    done.store(true);
    user.join();
    transmit_list_free();
    EXPECT_FALSE(com_carrier());
    EXPECT_EQ(com_online.load(), 0) << "the sender ended with the carrier loss";
    EXPECT_EQ(transfer_result, 1);
}

}  // namespace
