// One TW_IDENTITY record with the application's defaults.
#pragma once

#include "twain/Twain.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace twain {

// Groups a program or source supports; DG_CONTROL is always set.
enum TTwainGroup : std::uint8_t {
    tgControl = 1,
    tgImage = 2,
    tgAudio = 4,
};

// Text fields by kind number.
enum TTwainTextKind : int {
    tkVersionInfo = 0,
    tkManufacturer = 1,
    tkProductFamily = 2,
    tkProductName = 3, // any other number too
};

class TTwainIdentity
{
public:
    // Zero-fills the record, then Language -1 (0xFFFF), Country USA, version 1.0,
    // "Application name", protocol 1.9, groups control + image and the three
    // application texts.
    TTwainIdentity();

    TW_IDENTITY& Identity() { return m_identity; }
    const TW_IDENTITY& Identity() const { return m_identity; }

    // A negative language is stored as 0xFFFF (the user's locale).
    void SetLanguage(int Value);
    // DG_CONTROL always, DG_IMAGE and DG_AUDIO when in Groups (TTwainGroup bits).
    void SetSupportedGroups(std::uint8_t Groups);

    // Zero-fills the 34-byte field, then copies at most 34 characters: a text of 34
    // characters or more leaves no terminating zero.
    void SetText(int Kind, std::string_view Text);
    // The field's characters up to the first zero, at most 34.
    std::string GetText(int Kind) const;

private:
    char* TextField(int Kind);
    const char* TextField(int Kind) const;

    TW_IDENTITY m_identity;
};

} // namespace twain
