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

// DAT_STATUS MSG_GET for the manager and for a source alike: hands over the
// kept condition code and clears it.
TW_UINT16 answerStatus(TW_UINT16 msg, TW_MEMREF data, TW_UINT16& condition);

} // namespace dsm
