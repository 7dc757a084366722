// Identity: an AT running DOS 6, unless a test chooses another model.
#include "platform/identity.h"

#include <atomic>

namespace {
std::atomic<uint8_t> model_byte{0xFC};
}

uint8_t bios_model_byte()
{
    return model_byte.load();
}

void bios_set_model_byte(uint8_t model)
{
    model_byte.store(model);
}

int dos_major_version()
{
    return 6;
}
