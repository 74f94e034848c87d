// The protocol between the DSM and its SANE helper (dsm/helper), over socket
// pairs of datagrams in order (SOCK_SEQPACKET): one message a request, one
// message its answer, with the request's kind and serial. Requests go one
// after another on one pair; cancels on a pair of their own. Page bytes do
// not travel in messages: the helper reads them into a slot of the shared
// pages (shared_pages.h) and answers with how many it put there.
//
// The helper speaks first: Hello, with the protocol version and what
// sane_init said. A DSM that finds another version ends the helper.
//
// Requests and their answers (fields in order):
//   Devices                              -> status, count, DeviceInfo...
//   Open      name                       -> status, handle
//   Close     handle                     -> (nothing)
//   Option    handle, name               -> present, OptionInfo when present
//   GetText   handle, name               -> present, text
//   SetText   handle, name, text         -> done
//   GetNumber handle, name               -> present, number
//   SetNumber handle, name, number       -> done
//   Start     handle                     -> status
//   Params    handle                     -> status, SANE_Parameters
//   Read      handle, slot, maxLength    -> status, length (bytes in the slot;
//                                           as many sane_reads as fill it while
//                                           the bytes come quickly, and what
//                                           came with the status that ended
//                                           them)
//   Cancel    handle                     -> (nothing); on the socket of its
//                                           own, served at once, also while a
//                                           Start or Read of the same device
//                                           is under way
//   Exit                                 -> (nothing); then sane_exit and the end
#pragma once

#include "dsm/device/scan_device.h"
#include "dsm/wire/message.h"

#include <cstddef>
#include <cstdint>

namespace dsm::wire {

inline constexpr std::uint32_t kProtocolVersion = 1;

// The largest message either side sends or takes.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// Where the helper finds its ends: the socket of requests, the shared pages,
// and the socket of cancels (which must never wait behind a request).
inline constexpr int kHelperSocketFd = 3;
inline constexpr int kHelperPagesFd = 4;
inline constexpr int kHelperCancelFd = 5;

enum class Kind : std::uint32_t {
    Hello = 1,
    Devices,
    Open,
    Close,
    Option,
    GetText,
    SetText,
    GetNumber,
    SetNumber,
    Start,
    Params,
    Read,
    Cancel,
    Exit,
};

inline Message request(Kind kind)
{
    return Message(static_cast<std::uint32_t>(kind), 0);
}

inline Kind kindOf(const Message& message)
{
    return static_cast<Kind>(message.kind());
}

// A SANE status as it travels; out-of-range values read as an I/O error.
void putStatus(Message& message, SANE_Status status);
SANE_Status takeStatus(Message& message);

void putDevice(Message& message, const DeviceInfo& device);
DeviceInfo takeDevice(Message& message);

void putOption(Message& message, const OptionInfo& option);
OptionInfo takeOption(Message& message);

void putParameters(Message& message, const SANE_Parameters& parameters);
SANE_Parameters takeParameters(Message& message);

} // namespace dsm::wire
