#include "phonedir/phonedir.h"

int phone_screen(bool *connected)
{
    *connected = false;
    return 0;
}

void phone_sort() {}
