// expand.cpp - the decoder the extraction pass uses on this platform
#include "expand.h"

#include "platform_config.h"

int16_t expand_member(void)
{
#if defined(PL_SMALL_DATA_SEGMENT)
    return expand_member_compact();
#else
    return expand_member_window();
#endif
}
