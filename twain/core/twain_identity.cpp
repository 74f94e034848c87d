#include "twain/core/twain_identity.h"

#include <algorithm>
#include <cstring>

namespace twain {

namespace {
constexpr std::size_t kTextField = sizeof(TW_STR32);
}

TTwainIdentity::TTwainIdentity()
{
    std::memset(&m_identity, 0, sizeof m_identity);
    SetLanguage(-1);
    m_identity.Version.Country = TWCY_USA;
    m_identity.Version.MajorNum = 1;
    SetText(tkVersionInfo, "Application name");
    m_identity.ProtocolMajor = 1;
    m_identity.ProtocolMinor = 9;
    SetSupportedGroups(tgControl | tgImage);
    SetText(tkManufacturer, "Application manufacturer");
    SetText(tkProductFamily, "App product family");
    SetText(tkProductName, "App product name");
}

void TTwainIdentity::SetLanguage(int Value)
{
    m_identity.Version.Language = Value < 0 ? TWLG_USERLOCALE : static_cast<TW_UINT16>(Value);
}

void TTwainIdentity::SetSupportedGroups(std::uint8_t Groups)
{
    TW_UINT32 value = DG_CONTROL;
    if (Groups & tgImage)
        value |= DG_IMAGE;
    if (Groups & tgAudio)
        value |= DG_AUDIO;
    m_identity.SupportedGroups = value;
}

char* TTwainIdentity::TextField(int Kind)
{
    return const_cast<char*>(static_cast<const TTwainIdentity*>(this)->TextField(Kind));
}

const char* TTwainIdentity::TextField(int Kind) const
{
    switch (Kind) {
    case tkVersionInfo:
        return m_identity.Version.Info;
    case tkManufacturer:
        return m_identity.Manufacturer;
    case tkProductFamily:
        return m_identity.ProductFamily;
    default:
        return m_identity.ProductName;
    }
}

void TTwainIdentity::SetText(int Kind, std::string_view Text)
{
    char* field = TextField(Kind);
    std::memset(field, 0, kTextField);
    std::memcpy(field, Text.data(), std::min(Text.size(), kTextField));
}

std::string TTwainIdentity::GetText(int Kind) const
{
    const char* field = TextField(Kind);
    const auto* end = std::find(field, field + kTextField, '\0');
    return std::string(field, end);
}

} // namespace twain
