// The BIOS keystroke queue, the Insert toggle and the key names.
#include <gtest/gtest.h>

#include <string>

#include "platform/pckbd.h"
#include "platform/platform.h"

// Checks the keystroke queue by pushing keys of known value and reading them back, then the Insert
// bit that a push can flip, and the names given to key codes. The queue and shift state are
// reached without a handle and so outlive a test, which is why each test starts from
// plat_test_init and a cleared shift state.
struct KeyQueue : ::testing::Test {
    void SetUp() override
    {
        plat_test_init();
        pckbd_set_shift_state(0);
    }
};

TEST_F(KeyQueue, FirstInFirstOutAndAFullQueueDropsTheNewest)
{
    EXPECT_EQ(pckbd_peek(), 0);
    EXPECT_EQ(pckbd_room(), PCKBD_QUEUE_SIZE);
    // Pushes three more keys than fit. The reads below expect 0x1E00 upwards without a gap, so the
    // last three pushed are the ones lost.
    for (int i = 0; i < PCKBD_QUEUE_SIZE + 3; i++)
        pckbd_push(uint16_t(0x1E00 + i));
    EXPECT_EQ(pckbd_room(), 0);
    for (int i = 0; i < PCKBD_QUEUE_SIZE; i++) {
        ASSERT_EQ(pckbd_peek(), 1);
        EXPECT_EQ(pckbd_read(), 0x1E00 + i);
    }
    EXPECT_EQ(pckbd_peek(), 0);
    // Wrapping round the ring keeps the order.
    for (int round = 0; round < 3; round++) {
        // Each round empties the queue again, so the next one starts 20 places further on. Needs a
        // queue of at least 20, or pushes would be dropped.
        for (int i = 0; i < 20; i++)
            pckbd_push(uint16_t(i + 1));
        for (int i = 0; i < 20; i++)
            EXPECT_EQ(pckbd_read(), i + 1);
    }
    pckbd_push(0x011B);
    pckbd_flush();
    EXPECT_EQ(pckbd_peek(), 0);
}

TEST_F(KeyQueue, InsertTogglesItsShiftBit)
{
    pckbd_set_shift_state(KBD_NUM);
    pckbd_push(0x5200);
    // Nothing has been read yet: the toggle happens on the push, and the key still goes into the
    // queue.
    EXPECT_EQ(pckbd_shift_state(), KBD_NUM | KBD_INSERT);
    pckbd_push(0x5300);     // Del does not
    pckbd_push(0x5200);
    EXPECT_EQ(pckbd_shift_state(), KBD_NUM);
    EXPECT_EQ(pckbd_read(), 0x5200);
}

TEST_F(KeyQueue, Names)
{
    struct { uint16_t key; const char *name; } names[] = {
        {0x3B00, "F1"}, {0x4400, "F10"}, {0x5400, "Shift-F1"}, {0x5E00, "Ctrl-F1"},
        {0x6800, "Alt-F1"}, {0x7100, "Alt-F10"}, {0x8500, "F11"}, {0x8800, "Shift-F12"},
        {0x8C00, "Alt-F12"}, {0x7200, "Ctrl-PrtSc"}, {0x2D00, "Alt-X"}, {0x1000, "Alt-Q"},
        {0x3200, "Alt-M"}, {0x7800, "Alt-1"}, {0x8100, "Alt-0"}, {0x8200, "Alt--"},
        {0x8300, "Alt-="}, {0x5100, "PgDn"}, {0x4900, "PgUp"}, {0x7500, "Ctrl-End"},
        {0x7700, "Ctrl-Home"}, {0x8400, "Ctrl-PgUp"}, {0x7600, "Ctrl-PgDn"},
        {0x7300, "Ctrl-Left"}, {0x0F00, "Shift-Tab"}, {0x5200, "Ins"}, {0x5300, "Del"},
        {0x011B, "Esc"}, {0x1C0D, "Enter"}, {0x0F09, "Tab"}, {0x0E08, "Backspace"},
        {0x0E7F, "Ctrl-Backspace"}, {0x1E01, "Ctrl-A"}, {0x2C1A, "Ctrl-Z"},
        {0x240A, "Ctrl-J"}, {0x2B1C, "Ctrl-\\"}, {0x3920, "Space"}, {0x1E61, "a"},
        {0x1E41, "A"}, {0x0D3D, "="}, {0x0082, "\x82"}, {0x0300, "Ctrl-@"},
        {0xFF00, "Key FF00h"},
    };
    for (auto n : names)
        EXPECT_EQ(std::string(pckbd_key_name(n.key)), n.name) << std::hex << n.key;
}
