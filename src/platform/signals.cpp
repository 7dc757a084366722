// Signal handling. Handlers only set flags and wake the sleeper: the main
// loop does the work. The crash signals put the host terminal back first,
// then die of the same signal so the exit status (and a core) stay honest.
#include "platform/signals.h"

#include <atomic>
#include <csignal>

#include "platform/display.h"
#include "platform/platform.h"

namespace {

std::atomic<int> shutdown_sig{0};
std::atomic<bool> resize_flag{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "signal handlers need lock-free flags");

void on_shutdown(int sig) { sig_request_shutdown(sig); }

void on_resize(int)
{
    resize_flag.store(true);
    plat_wake();
}

void on_crash(int sig)
{
    // SA_RESETHAND has put the default action back: once restored, raise it.
    disp_emergency_restore();
    raise(sig);
}

void catch_signal(int sig, void (*fn)(int), int flags)
{
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

} // namespace

void sig_install()
{
    catch_signal(SIGINT, SIG_IGN, 0);
    catch_signal(SIGQUIT, SIG_IGN, 0);
    catch_signal(SIGTERM, on_shutdown, SA_RESTART);
    catch_signal(SIGHUP, on_shutdown, SA_RESTART);
    catch_signal(SIGWINCH, on_resize, SA_RESTART);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        catch_signal(sig, on_crash, SA_RESETHAND | SA_NODEFER);
}

void sig_request_shutdown(int sig)
{
    int none = 0;
    shutdown_sig.compare_exchange_strong(none, sig);
    plat_wake();
}

bool sig_shutdown_requested() { return shutdown_sig.load() != 0; }

void sig_test_forget_shutdown() { shutdown_sig.store(0); }

int sig_exit_code()
{
    const int sig = shutdown_sig.load();
    return sig == SIG_USER_LEAVE ? 0 : 128 + sig;
}
int sig_shutdown_signal() { return shutdown_sig.load(); }
bool sig_take_resize() { return resize_flag.exchange(false); }
