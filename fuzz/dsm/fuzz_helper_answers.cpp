// Whatever a SANE helper that went wrong sends back, the DSM reads its answer
// inside the message: every record of the protocol, in any order the input
// picks, from any bytes. Input: one selector byte per record, then the message.
#include "dsm/wire/protocol.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const std::uint8_t* order = data;
    std::optional<dsm::wire::Message> message = dsm::wire::Message::parse(data + 4, size - 4);
    if (!message)
        return 0;
    for (int i = 0; i < 4 && !message->broken(); ++i) {
        switch (order[i] % 7) {
        case 0:
            dsm::wire::takeStatus(*message);
            break;
        case 1:
            dsm::wire::takeDevice(*message);
            break;
        case 2:
            dsm::wire::takeOption(*message);
            break;
        case 3:
            dsm::wire::takeParameters(*message);
            break;
        case 4:
            message->takeText();
            break;
        case 5:
            message->takeF64();
            break;
        default:
            message->takeBool();
            break;
        }
    }
    return message->complete() ? 1 : 0;
}
