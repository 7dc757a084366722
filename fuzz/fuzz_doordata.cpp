// ZRDOOR.DAT of arbitrary contents, as a door program may leave it: the
// read-back never crashes, never reads outside its fields, keeps every text
// within its line length, and what it took is written back in the fixed
// layout (25 lines, a packed line of 65 columns).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/doordata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DoorData d{};
    const int taken = door_data_parse(reinterpret_cast<const char *>(data), size, d);
    if (taken < 0 || taken > 25)
        std::abort();
    for (const char *text : {d.command, d.upsince, d.password, d.xfer_start})
        if (std::strlen(text) > size_t(DOOR_TEXT_MAX))
            std::abort();
    const std::string again = door_data_format(d);
    size_t lines = 0, pos = 0, nl, last = 0;
    while ((nl = again.find("\r\n", pos)) != std::string::npos) {
        lines++;
        last = nl - pos;
        pos = nl + 2;
    }
    if (lines != 25 || last != size_t(DOOR_PACKED_LENGTH))
        std::abort();
    return 0;
}
