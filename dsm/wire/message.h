// One message between the DSM and its SANE helper: a kind, a serial that pairs
// an answer with its request, and fields written and read back in the same
// order. Reading never goes past the bytes: a field that is not there reads as
// zero or empty and marks the message broken, so a helper that sends garbage
// is found out instead of being believed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dsm::wire {

class Message
{
public:
    static constexpr std::size_t kHeaderBytes = 8;

    Message(std::uint32_t kind, std::uint32_t serial);

    // A received message: nullopt when it is shorter than its header.
    static std::optional<Message> parse(const std::uint8_t* data, std::size_t size);

    std::uint32_t kind() const { return m_kind; }
    std::uint32_t serial() const { return m_serial; }
    void setSerial(std::uint32_t serial);

    Message& putU32(std::uint32_t value);
    Message& putI32(std::int32_t value);
    Message& putF64(double value);
    Message& putBool(bool value);
    Message& putText(std::string_view text);

    std::uint32_t takeU32();
    std::int32_t takeI32();
    double takeF64();
    bool takeBool();
    std::string takeText();

    // A field was missing or did not hold what it should.
    bool broken() const { return m_broken; }
    // Every field was read, and nothing was missing.
    bool complete() const { return !m_broken && m_read == m_bytes.size(); }

    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    Message() = default;
    const std::uint8_t* take(std::size_t size);
    void put(const void* data, std::size_t size);

    std::uint32_t m_kind = 0;
    std::uint32_t m_serial = 0;
    std::vector<std::uint8_t> m_bytes; // the header first
    std::size_t m_read = kHeaderBytes;
    bool m_broken = false;
};

} // namespace dsm::wire
