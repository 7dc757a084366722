// The test binaries' side of zr_spawn: the copy of the binary it starts
// runs only this test, which runs the job and exits.
#include <gtest/gtest.h>

#include "support/xfer_peers.h"

TEST(XferPeerChild, RunsTheJobItWasGiven)
{
    if (!zr_peer_run_if_asked())
        GTEST_SKIP() << "only run as a transfer peer";
}
