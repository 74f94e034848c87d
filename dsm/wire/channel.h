// Sending and receiving whole messages on one end of the socket pair
// (SOCK_SEQPACKET: each send arrives as one message, in order).
#pragma once

#include "dsm/wire/message.h"

#include <optional>

namespace dsm::wire {

// False when the other end is gone. Safe from several threads at once: the
// socket keeps each message whole.
bool sendMessage(int socket, const Message& message);

// Blocks for the next message. Nullopt when the other end closed, the socket
// failed, or a message came that no peer of ours sends (too large, too short):
// the conversation is over then.
std::optional<Message> receiveMessage(int socket);

} // namespace dsm::wire
