// ZR.CNF of arbitrary contents: loading never crashes, never reads outside
// its fields, and never rewrites a file that exists.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/common.h"
#include "config/settings.h"
#include "core/core.h"
#include "platform/dosfs.h"
#include "platform/platform.h"

namespace {

std::string cnf_path;

bool set_up()
{
    plat_test_init();
    if (dos_mkdir("C:\\ZR") != 0)
        return false;
    copy_bounded(zrpath_dir, "C:\\ZR", sizeof zrpath_dir);
    cnf_path = std::string(plat_test_dir()) + "/ZR/ZR.CNF";
    return true;
}

std::string read_back()
{
    std::string out;
    if (FILE *f = std::fopen(cnf_path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = set_up();
    if (!ready)
        return 0;
    FILE *f = std::fopen(cnf_path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    settings_defaults(false);
    load_settings();
    // The loaded record always saves as a well-formed file.
    const std::string text = settings_file_text();
    if (text.size() < 4 || text.compare(text.size() - 2, 2, "\r\n") != 0)
        __builtin_trap();
    if (read_back() != std::string(reinterpret_cast<const char *>(data), size))
        __builtin_trap();
    return 0;
}
