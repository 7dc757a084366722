// Test entry: every test binary starts headless, on the simulated clock,
// unless a test sets up something else.
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
