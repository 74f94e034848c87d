#include "dsm/protocol/status_answer.h"

namespace dsm {

TW_UINT16 answerStatus(TW_UINT16 msg, TW_MEMREF data, TW_UINT16& condition)
{
    if (msg != MSG_GET) {
        condition = TWCC_BADPROTOCOL;
        return TWRC_FAILURE;
    }
    if (!data) {
        condition = TWCC_BADVALUE;
        return TWRC_FAILURE;
    }
    auto* record = static_cast<TW_STATUS*>(data);
    record->ConditionCode = condition;
    record->Reserved = 0;
    condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
}

} // namespace dsm
