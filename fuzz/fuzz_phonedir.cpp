// The phone directory file from outside bytes: the open with its tag check,
// the page count, loading every page (with the forced NULs and the empty
// slots) and the listing of each entry in every column set.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "phonedir/phonedir.h"
#include "platform/platform.h"
#include "screen/window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        plat_test_init();
        settings_defaults(false);
        normalize_settings();
        win_init();
        strcpy(settings.DP, "C:");
        strcpy(settings.PD, "FUZZ");
        ready = true;
    }
    // Half the inputs get a valid header, so the pages are reached.
    std::string bytes(reinterpret_cast<const char *>(data), size);
    if (size && (data[0] & 1) && bytes.size() >= PHONE_HEADER_SIZE)
        memcpy(&bytes[PHONE_TAG_OFFSET], PHONE_DIR_TAG, sizeof PHONE_DIR_TAG);
    const std::string path = std::string(plat_test_dir()) + "/FUZZ.DIR";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);

    if (phone_dir_open(0)) {
        const int pages = phone_page_count();
        for (int p = 0; p < pages && p < 64; p++) {
            phone_page_load(p);
            for (int k = 0; k < PHONE_PAGE_ENTRIES; k++)
                for (int mode = 0; mode < 6; mode++) {
                    char row[100];
                    phone_entry_row(phone_page.entry[k], p * 16 + k + 1, mode, row, sizeof row);
                    if (strlen(row) > 78)
                        __builtin_trap();
                }
        }
        phone_dir_close();
    }
    win_close_all();
    return 0;
}
