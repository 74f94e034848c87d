// DAT_STATUS for the manager and for a source alike.
#pragma once

#include "twain/Twain.h"

namespace dsm {

// MSG_GET: hands over the kept condition code and clears it.
TW_UINT16 answerStatus(TW_UINT16 msg, TW_MEMREF data, TW_UINT16& condition);

} // namespace dsm
