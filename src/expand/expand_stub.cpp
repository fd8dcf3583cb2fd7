// expand_stub.cpp - placeholder until the dictionary expander lands
#include "expand.h"

#include "feed.h"

int16_t expand_member(void)
{
    member_crc = 0;
    while (feed_byte() >= 0) {
    }
    return 0;
}
