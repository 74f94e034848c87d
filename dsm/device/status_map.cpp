#include "dsm/device/status_map.h"

namespace dsm {

TwainOutcome outcomeOf(SANE_Status status)
{
    switch (status) {
    case SANE_STATUS_GOOD:
    case SANE_STATUS_EOF:
        return {TWRC_SUCCESS, TWCC_SUCCESS};
    case SANE_STATUS_CANCELLED:
        return {TWRC_CANCEL, TWCC_SUCCESS};
    case SANE_STATUS_JAMMED:
        return {TWRC_FAILURE, TWCC_PAPERJAM};
    case SANE_STATUS_COVER_OPEN:
        return {TWRC_FAILURE, TWCC_CHECKDEVICEONLINE};
    case SANE_STATUS_NO_DOCS:
        return {TWRC_FAILURE, TWCC_OPERATIONERROR};
    case SANE_STATUS_DEVICE_BUSY:
        return {TWRC_FAILURE, TWCC_MAXCONNECTIONS};
    case SANE_STATUS_ACCESS_DENIED:
        return {TWRC_FAILURE, TWCC_DENIED};
    case SANE_STATUS_NO_MEM:
        return {TWRC_FAILURE, TWCC_LOWMEMORY};
    case SANE_STATUS_INVAL:
        return {TWRC_FAILURE, TWCC_BADVALUE};
    case SANE_STATUS_IO_ERROR:
    case SANE_STATUS_UNSUPPORTED:
    default:
        return {TWRC_FAILURE, TWCC_BUMMER};
    }
}

} // namespace dsm
