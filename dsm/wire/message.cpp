#include "dsm/wire/message.h"

#include <cmath>
#include <cstring>

namespace dsm::wire {

Message::Message(std::uint32_t kind, std::uint32_t serial) : m_kind(kind), m_serial(serial)
{
    m_bytes.resize(kHeaderBytes);
    std::memcpy(m_bytes.data(), &m_kind, 4);
    std::memcpy(m_bytes.data() + 4, &m_serial, 4);
}

std::optional<Message> Message::parse(const std::uint8_t* data, std::size_t size)
{
    if (!data || size < kHeaderBytes)
        return std::nullopt;
    Message message;
    message.m_bytes.assign(data, data + size);
    std::memcpy(&message.m_kind, data, 4);
    std::memcpy(&message.m_serial, data + 4, 4);
    return message;
}

void Message::setSerial(std::uint32_t serial)
{
    m_serial = serial;
    std::memcpy(m_bytes.data() + 4, &m_serial, 4);
}

void Message::put(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
}

const std::uint8_t* Message::take(std::size_t size)
{
    if (m_broken || size > m_bytes.size() - m_read) {
        m_broken = true;
        return nullptr;
    }
    const std::uint8_t* at = m_bytes.data() + m_read;
    m_read += size;
    return at;
}

Message& Message::putU32(std::uint32_t value)
{
    put(&value, sizeof value);
    return *this;
}

Message& Message::putI32(std::int32_t value)
{
    put(&value, sizeof value);
    return *this;
}

Message& Message::putF64(double value)
{
    put(&value, sizeof value);
    return *this;
}

Message& Message::putBool(bool value)
{
    const std::uint8_t byte = value ? 1 : 0;
    put(&byte, 1);
    return *this;
}

Message& Message::putText(std::string_view text)
{
    putU32(static_cast<std::uint32_t>(text.size()));
    put(text.data(), text.size());
    return *this;
}

std::uint32_t Message::takeU32()
{
    std::uint32_t value = 0;
    if (const std::uint8_t* at = take(sizeof value))
        std::memcpy(&value, at, sizeof value);
    return value;
}

std::int32_t Message::takeI32()
{
    std::int32_t value = 0;
    if (const std::uint8_t* at = take(sizeof value))
        std::memcpy(&value, at, sizeof value);
    return value;
}

double Message::takeF64()
{
    double value = 0;
    if (const std::uint8_t* at = take(sizeof value))
        std::memcpy(&value, at, sizeof value);
    if (!std::isfinite(value)) {
        m_broken = true;
        return 0;
    }
    return value;
}

bool Message::takeBool()
{
    const std::uint8_t* at = take(1);
    if (at && *at > 1)
        m_broken = true;
    return at && *at == 1;
}

std::string Message::takeText()
{
    const std::uint32_t size = takeU32();
    const std::uint8_t* at = take(size);
    return at ? std::string(reinterpret_cast<const char*>(at), size) : std::string();
}

} // namespace dsm::wire
