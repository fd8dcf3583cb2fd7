// expand_fast.cpp - the fast method 1 decoder (placeholder: the plain one until the fast loop lands)
#include "expand.h"

int16_t expand_member(void)
{
    return expand_member_plain();
}
