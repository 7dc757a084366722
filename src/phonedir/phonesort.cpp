#include "phonedir/phonedir.h"

void phone_sort() {}
