// How a SANE status reaches the application: a TWAIN return code and the
// closest condition code of the standard.
#pragma once

#include "twain/Twain.h"

#include <sane/sane.h>

namespace dsm {

struct TwainOutcome
{
    TW_UINT16 returnCode;
    TW_UINT16 conditionCode;
};

TwainOutcome outcomeOf(SANE_Status status);

} // namespace dsm
