// Small helpers the test fixtures share.
#pragma once
#include <string>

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
