// File transfers: the source writes the image to a file; the layer only
// reports the file's name and format.
#include "twain/core/source_manager.h"

#include <cstring>

namespace twain {

std::uint8_t TTwainSource::FileFormatOf(TW_UINT16 Format)
{
    return Format <= TWFF_EXIF ? static_cast<std::uint8_t>(Format) : 10;
}

void TTwainSource::DeliverFileImage(const TW_STR255& FileName, TW_UINT16 Format, bool& Cancel)
{
    TW_STR255 name;
    std::memcpy(name, FileName, sizeof name);
    // A source may fill all 256 bytes; the handler gets a terminated text.
    name[sizeof name - 1] = '\0';
    if (m_manager->OnFileTransferDone)
        m_manager->OnFileTransferDone(this, Index, name, FileFormatOf(Format), Cancel);
}

} // namespace twain
