#include "phonedir/phonedir.h"

int list_mode = 0;

int phone_screen(bool *connected)
{
    *connected = false;
    return 0;
}
