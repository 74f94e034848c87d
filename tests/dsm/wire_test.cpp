// What the DSM and its SANE helper send each other: every record comes back
// as it went, and a message that is cut short or holds what no peer of ours
// sends reads as broken, never past its bytes.
#include "dsm/wire/channel.h"
#include "dsm/wire/protocol.h"
#include "dsm/wire/shared_pages.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

using dsm::wire::Kind;
using dsm::wire::Message;

// Holds values that are easy to lose on the way: an empty text at the end of a list, a fraction, a
// negative number and a range that is present.
dsm::OptionInfo sampleOption()
{
    dsm::OptionInfo option;
    option.text = true;
    option.settable = true;
    option.texts = {"Flatbed", "Automatic Document Feeder", ""};
    option.numbers = {75, 150.5, -3};
    option.range = dsm::NumberRange{0, 215.9, 0.1};
    option.unit = dsm::OptionUnit::Millimetre;
    return option;
}

// A reply as the helper writes it: every record of the protocol once.
Message sampleReply()
{
    Message reply = dsm::wire::request(Kind::Option);
    reply.setSerial(77);
    dsm::wire::putStatus(reply, SANE_STATUS_NO_DOCS);
    dsm::wire::putDevice(reply, {"test:0", "Noname", "frontend-tester", "virtual device"});
    dsm::wire::putOption(reply, sampleOption());
    // The numbers agree with each other: 2362 pixels of three 8-bit samples make 7086 bytes per
    // line.
    SANE_Parameters parameters{SANE_FRAME_RGB, SANE_TRUE, 7086, 2362, 3000, 8};
    const int jpeg = 11; // frame kinds beyond the enum's names travel as they are
    // Copied as bytes because 11 lies outside the values the enum can represent, so a plain cast
    // would be undefined.
    std::memcpy(&parameters.format, &jpeg, sizeof jpeg);
    dsm::wire::putParameters(reply, parameters);
    return reply;
}

// Reads sampleReply()'s fields back; true when all of them came whole.
bool readSample(Message& message, bool checkValues)
{
    // The records are taken in the order sampleReply() put them. Separate statements keep that
    // order fixed, which the arguments of a single call would not.
    const SANE_Status status = dsm::wire::takeStatus(message);
    const dsm::DeviceInfo device = dsm::wire::takeDevice(message);
    const dsm::OptionInfo option = dsm::wire::takeOption(message);
    const SANE_Parameters parameters = dsm::wire::takeParameters(message);
    // Callers with a shortened message pass false: its fields need not hold the sample's values,
    // and only the result matters.
    if (checkValues) {
        EXPECT_EQ(status, SANE_STATUS_NO_DOCS);
        EXPECT_EQ(device.model, "frontend-tester");
        EXPECT_EQ(device.type, "virtual device");
        const dsm::OptionInfo expected = sampleOption();
        EXPECT_EQ(option.texts, expected.texts);
        EXPECT_EQ(option.numbers, expected.numbers);
        // value_or lets a lost range be compared without dereferencing an empty optional.
        EXPECT_EQ(option.range.value_or(dsm::NumberRange{}).max, 215.9);
        EXPECT_EQ(option.unit, dsm::OptionUnit::Millimetre);
        int format = 0;
        std::memcpy(&format, &parameters.format, sizeof format);
        EXPECT_EQ(format, 11);
        EXPECT_EQ(parameters.bytes_per_line, 7086);
        EXPECT_EQ(parameters.lines, 3000);
    }
    return message.complete();
}

// Goes through the raw bytes, as a receiver would, and checks the kind and the serial besides the
// records.
TEST(WireMessage, EveryRecordComesBackAsItWent)
{
    const Message sent = sampleReply();
    std::optional<Message> received = Message::parse(sent.bytes().data(), sent.bytes().size());
    ASSERT_TRUE(received);
    EXPECT_EQ(dsm::wire::kindOf(*received), Kind::Option);
    EXPECT_EQ(received->serial(), 77u);
    EXPECT_TRUE(readSample(*received, true));
}

// Tries every length from 0 up to one byte short of the whole. Below the header size parse itself
// refuses; from there on parse succeeds, and the damage shows only when the records are read.
TEST(WireMessage, AMessageCutShortReadsAsBrokenAtEveryLength)
{
    const std::vector<std::uint8_t> whole = sampleReply().bytes();
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        // A copy of exactly that length: ASan would see a read past it.
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + length);
        std::optional<Message> received = Message::parse(cut.data(), cut.size());
        if (length < Message::kHeaderBytes) {
            EXPECT_FALSE(received);
            continue;
        }
        ASSERT_TRUE(received);
        EXPECT_FALSE(readSample(*received, false));
        EXPECT_TRUE(received->broken());
    }
}

TEST(WireMessage, ValuesNoPeerSendsAreRefused)
{
    // One damaged message: write fills it, read takes the value back and checks what stands in for
    // it, and broken tells whether the message must be marked afterwards.
    struct Case
    {
        const char* name;
        std::function<void(Message&)> write;
        std::function<void(Message&)> read;
        bool broken;
    };
    const Case cases[] = {
        {"a number that is not a number",
         [](Message& m) { m.putF64(std::numeric_limits<double>::quiet_NaN()); },
         [](Message& m) { EXPECT_EQ(m.takeF64(), 0); }, true},
        {"a status SANE does not have", [](Message& m) { m.putU32(999); },
         [](Message& m) { EXPECT_EQ(dsm::wire::takeStatus(m), SANE_STATUS_IO_ERROR); }, false},
        {"a text longer than the message", [](Message& m) { m.putU32(1000).putU32(0x41414141); },
         [](Message& m) { EXPECT_EQ(m.takeText(), ""); }, true},
        {"a list of a billion entries",
         [](Message& m) { m.putBool(false).putBool(false).putU32(0).putU32(1000000000); },
         [](Message& m) { EXPECT_LE(dsm::wire::takeOption(m).texts.size(), 1u); }, true},
    };
    // An odd value and a broken message are different things. Status 999 is four well-formed
    // bytes, so it turns into an I/O error and the message stays intact; a text that claims 1000
    // bytes with only four behind it gives an empty string and breaks the message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message sent(0, 0);
        c.write(sent);
        std::optional<Message> received = Message::parse(sent.bytes().data(), sent.bytes().size());
        ASSERT_TRUE(received);
        c.read(*received);
        EXPECT_EQ(received->broken(), c.broken);
    }
    // A boolean byte other than 0 or 1.
    const std::uint8_t two[] = {0, 0, 0, 0, 0, 0, 0, 0, 2};
    std::optional<Message> received = Message::parse(two, sizeof two);
    ASSERT_TRUE(received);
    // The returned value is ignored; what counts is that the message is marked as broken.
    received->takeBool();
    EXPECT_TRUE(received->broken());
}

// SOCK_SEQPACKET keeps the boundaries between messages, so each send below reaches the other end
// as one record and a wrong size can be told from a partial read.
TEST(WireChannel, OnlyWholeMessagesOfOurSizeCome)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    ASSERT_TRUE(dsm::wire::sendMessage(ends[0], sampleReply()));
    std::optional<Message> received = dsm::wire::receiveMessage(ends[1]);
    ASSERT_TRUE(received);
    EXPECT_TRUE(readSample(*received, true));

    // Too large, or shorter than a header: the conversation is over.
    const std::vector<char> huge(dsm::wire::kMaxMessageBytes + 1, 'x');
    // One byte over the limit is the smallest size that must be refused. The send is asserted to
    // go out whole, so the refusal comes from the receiver.
    ASSERT_EQ(::send(ends[0], huge.data(), huge.size(), 0), static_cast<ssize_t>(huge.size()));
    EXPECT_FALSE(dsm::wire::receiveMessage(ends[1]));
    ASSERT_EQ(::send(ends[0], "abc", 3, 0), 3);
    EXPECT_FALSE(dsm::wire::receiveMessage(ends[1]));

    // The other end gone.
    ::close(ends[0]);
    // With the peer closed, receiving meets the end of the stream and sending has nobody to reach.
    // Both must report it by their result; a SIGPIPE would end the test process.
    EXPECT_FALSE(dsm::wire::receiveMessage(ends[1]));
    EXPECT_FALSE(dsm::wire::sendMessage(ends[1], sampleReply()));
    ::close(ends[1]);
}

// Writes through one mapping and reads through the other. dup gives adopt a descriptor of its own,
// apart from the one that made holds.
TEST(WireSharedPages, BothSidesSeeTheSameBytesAndAWrongSizeIsRefused)
{
    std::optional<dsm::wire::SharedPages> made = dsm::wire::SharedPages::create();
    ASSERT_TRUE(made);
    std::optional<dsm::wire::SharedPages> adopted =
        dsm::wire::SharedPages::adopt(::dup(made->fd()));
    ASSERT_TRUE(adopted);
    // The last byte of slot 1 is used, so the mapping has to reach to the end of that slot.
    adopted->slot(1)[dsm::wire::SharedPages::kSlotBytes - 1] = 0x5A;
    EXPECT_EQ(made->slot(1)[dsm::wire::SharedPages::kSlotBytes - 1], 0x5A);

    const int small = ::memfd_create("small", MFD_CLOEXEC);
    ASSERT_GE(small, 0);
    // Touching a mapping beyond the end of its file raises SIGBUS, so a file of the wrong size has
    // to be refused before its pages are used.
    ASSERT_EQ(::ftruncate(small, 4096), 0);
    EXPECT_FALSE(dsm::wire::SharedPages::adopt(small));
}

} // namespace
