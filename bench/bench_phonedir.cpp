// Phone directory benchmark (run by hand, not a test):
//  1. Sorting a full directory of 999 entries by each of the seven orders
//     (load, bubble sort of the list, write beside and rename), next to
//     std::stable_sort of the same 999 records with the same comparison in
//     the same run.
//  2. Opening the directory screen on page 62 of that file (open, tag
//     check, page load, the whole screen drawn, Esc, close), next to one
//     fread of the whole file in the same run.
// Target for both: well under 100 ms. Figures: milliseconds (best of 5)
// and the ratio ours / peer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "phonedir/phonedir.h"
#include "platform/pckbd.h"
#include "platform/platform.h"
#include "screen/window.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string dir_path() { return std::string(plat_test_dir()) + "/ZR.DIR"; }

std::vector<PhoneEntry> make_entries()
{
    std::vector<PhoneEntry> es;
    uint32_t x = 12345;
    auto rnd = [&x] { return x = x * 1103515245u + 12345u; };
    for (int i = 0; i < PHONE_SORT_MAX; i++) {
        PhoneEntry e;
        phone_entry_init(e);
        snprintf(e.name, sizeof e.name, "%c%c%c Board %u", 'A' + rnd() % 26, 'a' + rnd() % 26, 'a' + rnd() % 26,
                 rnd() % 1000);
        snprintf(e.phone, sizeof e.phone, "555-%04u", rnd() % 10000);
        snprintf(e.date, sizeof e.date, "%2u-%02u-%02u", 1 + rnd() % 12, 1 + rnd() % 28, rnd() % 100);
        snprintf(e.comment1, sizeof e.comment1, "comment %u", rnd() % 50);
        e.calls = static_cast<int16_t>(rnd() % 200);
        e.minutes = static_cast<int32_t>(rnd() % 100000);
        e.baud = (rnd() & 1) ? 2400 : 19200;
        es.push_back(e);
    }
    return es;
}

void write_dir(const std::vector<PhoneEntry> &es)
{
    std::string b(PHONE_HEADER_SIZE, '\0');
    memcpy(&b[PHONE_TAG_OFFSET], PHONE_DIR_TAG, sizeof PHONE_DIR_TAG);
    for (const PhoneEntry &e : es)
        b.append(reinterpret_cast<const char *>(&e), sizeof e);
    while ((b.size() - PHONE_HEADER_SIZE) % PHONE_PAGE_SIZE)
        b.push_back(b.size() % PHONE_ENTRY_SIZE == PHONE_HEADER_SIZE % PHONE_ENTRY_SIZE ? 1 : 0);
    FILE *f = fopen(dir_path().c_str(), "wb");
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

template <typename F>
double best_ms(F f, const std::vector<PhoneEntry> &es)
{
    double best = 1e9;
    for (int i = 0; i < 5; i++) {
        write_dir(es);
        const auto t0 = Clock::now();
        f();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        best = std::min(best, ms);
    }
    return best;
}

} // namespace

int main()
{
    plat_test_init();
    settings_defaults(false);
    normalize_settings();
    strcpy(settings.DP, "C:");
    strcpy(settings.PD, "ZR");
    win_init();
    const std::vector<PhoneEntry> es = make_entries();

    printf("Sorting %d entries (best of 5):\n", PHONE_SORT_MAX);
    for (int order = SORT_NAME; order <= SORT_COMMENT; order++) {
        const double ours = best_ms([order] { phone_sort_file(order); }, es);
        const double peer = best_ms(
            [&es, order] {
                std::vector<PhoneEntry> v = es;
                std::stable_sort(v.begin(), v.end(), [order](const PhoneEntry &a, const PhoneEntry &b) {
                    return phone_sort_out_of_order(b, a, order);
                });
            },
            es);
        printf("  order %d: %8.2f ms   std::stable_sort %7.3f ms   ratio %6.1f\n", order, ours, peer, ours / peer);
    }

    const double open = best_ms(
        [] {
            screen_page = 62;
            screen_entry = 1;
            pckbd_push(0x011B);   // Esc
            bool connected = false;
            phone_screen(&connected);
        },
        es);
    const double read = best_ms(
        [] {
            std::vector<char> buf(1 << 20);
            FILE *f = fopen(dir_path().c_str(), "rb");
            const size_t n = fread(buf.data(), 1, buf.size(), f);
            fclose(f);
            if (n == 0)
                puts("empty");
        },
        es);
    printf("Opening the screen on page 62: %.2f ms   one fread of the file %.3f ms   ratio %.1f\n", open, read,
           open / read);
    return 0;
}
