// A script that loops 100 000 times (ten passes of 10 000) over a variable
// command, a CASE block and a GOTO back to a label, on the headless test
// platform; the peer in the same run is bash counting the same loops with
// its own arithmetic and test. Best of three runs each; prints both times
// and the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "config/settings.h"
#include "config/startup.h"
#include "core/core.h"
#include "platform/platform.h"
#include "screen/terminal.h"
#include "screen/window.h"
#include "script/script.h"

namespace {

const char *const LOOP_SCRIPT =
    "V3 = 0\n"
    ":OUTER\n"
    "V1 = 0\n"
    "V3 ADD %3 1\n"
    ":TOP\n"
    "V1 ADD %1 1\n"
    "CASE %1\n"
    "< 010000\n"
    "GOTO TOP\n"
    "ESAC\n"
    "CASE %3\n"
    "< 000010\n"
    "GOTO OUTER\n"
    "ESAC\n"
    "WRITELN %3 %1\n";

const char *const BASH_LOOP =
    "bash -c 'j=0; while [ $j -lt 10 ]; do j=$((j+1)); i=0; "
    "while [ $i -lt 10000 ]; do i=$((i+1)); done; done'";

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double run_loop_script()
{
    std::ofstream(std::string(plat_test_dir()) + "/LOOP.SCR") << LOOP_SCRIPT;
    const auto t0 = std::chrono::steady_clock::now();
    run_script("LOOP");
    return seconds_since(t0);
}

double run_bash()
{
    const auto t0 = std::chrono::steady_clock::now();
    if (system(BASH_LOOP) != 0)
        return -1;
    return seconds_since(t0);
}

} // namespace

int main()
{
    plat_test_init();
    settings_defaults(false);
    normalize_settings();
    strcpy(settings.SP, "C:\\");
    win_init();
    term_reset();
    allocate_buffers();
    double zr = 1e9, sh = 1e9;
    for (int i = 0; i < 3; i++) {
        zr = std::min(zr, run_loop_script());
        sh = std::min(sh, run_bash());
    }
    printf("script loop, 100000 passes: zr %.3f s, bash %.3f s, zr/bash %.2f\n", zr, sh, zr / sh);
    free_buffers();
    return 0;
}
