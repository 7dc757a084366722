// Identity: the BIOS model byte at F000:FFFE (FCh, an AT; tests may choose
// FDh, a PCjr) and the DOS version (6).
#pragma once
#include <cstdint>

uint8_t bios_model_byte();
void bios_set_model_byte(uint8_t model);
int dos_major_version();
