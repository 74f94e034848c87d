#include "platform/posix/ini/private_profile.h"

#include "app/core/files/atomic_file.h"

// Debian's SimpleIni is a compiled library built with the ICU converter; the
// header must be read the same way. Only the narrow (byte) variant is used,
// like the ANSI profile functions.
#define SI_CONVERT_ICU
#include <SimpleIni.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace platform::ini {
namespace {

constexpr std::string_view kSignature = "\xEF\xBB\xBF"; // UTF-8

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// SimpleIni reads only blank lines, comments, "[section]" and "key=value"
// lines; anything else it skips in ways that make a rewrite unstable (a
// section line without "]" grows the file on every save) or it stops at a NUL.
// Such lines are kept, as comments, and a NUL counts as a space.
std::string sanitized(std::string_view bytes)
{
    if (bytes.starts_with(kSignature))
        bytes.remove_prefix(kSignature.size()); // not part of the first line
    std::string out;
    out.reserve(bytes.size() + 16);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = pos;
        while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;
        std::string line(bytes.substr(pos, end - pos));
        for (char& c : line)
            if (c == '\0')
                c = ' ';
        std::size_t first = 0;
        while (first < line.size() && isSpace(line[first]))
            ++first;
        bool valid = true;
        if (first < line.size() && line[first] != ';' && line[first] != '#') {
            if (line[first] == '[') {
                valid = line.find(']', first) != std::string::npos;
            } else {
                const auto eq = line.find('=', first);
                valid = eq != std::string::npos && eq > first;
            }
        }
        if (!valid)
            out.push_back(';');
        out.append(line);
        // Line ends stay as they were.
        while (end < bytes.size() && (bytes[end] == '\n' || bytes[end] == '\r'))
            out.push_back(bytes[end++]);
        pos = end;
    }
    return out;
}

// Sections and keys compare without regard to case, as on Windows; a repeated
// key keeps its first value.
std::unique_ptr<CSimpleIniA> parse(std::string_view raw)
{
    const std::string bytes = sanitized(raw);
    // Multi-key keeps every line of a repeated key, so the first value is the one
    // read (as on Windows) and a forced replacement rewrites the first in place.
    auto ini = std::make_unique<CSimpleIniA>(/*utf8*/ true, /*multiKey*/ true,
                                             /*multiLine*/ false);
    ini->SetSpaces(false);
    if (!bytes.empty() && ini->LoadData(bytes.data(), bytes.size()) < 0)
        return nullptr;
    return ini;
}

enum class LineKind { Blank, Comment, Other };

LineKind kindOf(std::string_view line)
{
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return LineKind::Blank;
    return (line[first] == ';' || line[first] == '#') ? LineKind::Comment : LineKind::Other;
}

// SimpleIni keeps the file's leading comment and every comment that stands
// before a section or key, but drops comments after the last entry. Those
// lines, when there are any, are returned to be put back at the end.
std::string trailingComments(std::string_view bytes)
{
    std::vector<std::string_view> lines;
    // Lines end in LF, CR LF or a lone CR, as SimpleIni reads them.
    for (std::size_t pos = 0; pos < bytes.size();) {
        const auto end = bytes.find_first_of("\r\n", pos);
        const auto stop = end == std::string_view::npos ? bytes.size() : end;
        lines.push_back(bytes.substr(pos, stop - pos));
        pos = stop + 1;
        if (stop < bytes.size() && bytes[stop] == '\r' && pos < bytes.size() && bytes[pos] == '\n')
            ++pos;
    }
    std::size_t leadEnd = 0;
    while (leadEnd < lines.size() && kindOf(lines[leadEnd]) == LineKind::Blank)
        ++leadEnd;
    while (leadEnd < lines.size() && kindOf(lines[leadEnd]) == LineKind::Comment)
        ++leadEnd;
    std::size_t start = leadEnd;
    for (std::size_t i = lines.size(); i > leadEnd; --i) {
        if (kindOf(lines[i - 1]) == LineKind::Other) {
            start = i;
            break;
        }
    }
    while (start < lines.size() && kindOf(lines[start]) == LineKind::Blank)
        ++start;
    std::size_t last = lines.size();
    while (last > start && kindOf(lines[last - 1]) != LineKind::Comment)
        --last;
    std::string tail;
    for (std::size_t i = start; i < last; ++i) {
        tail.append(lines[i]).push_back('\n');
    }
    return tail;
}

std::string clipped(std::string value, std::size_t maxChars)
{
    if (value.size() > maxChars)
        value.resize(maxChars);
    return value;
}

// A link to the settings file is written through, as the system functions do.
std::string resolvedForWriting(const std::string& path)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

} // namespace

std::string profileStringFromBytes(std::string_view fileBytes, const std::string& section,
                                   const std::string& key, const std::string& defaultValue,
                                   std::size_t maxChars)
{
    const auto ini = parse(fileBytes);
    const char* value = ini ? ini->GetValue(section.c_str(), key.c_str(), nullptr) : nullptr;
    return clipped(value ? std::string(value) : defaultValue, maxChars);
}

std::string getPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& path,
                                    std::size_t maxChars)
{
    std::string bytes;
    if (!app::readRegularFile(path, bytes))
        return clipped(defaultValue, maxChars);
    return profileStringFromBytes(bytes, section, key, defaultValue, maxChars);
}

SettingsFile readSettingsFile(const std::string& path, std::string& bytes)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return SettingsFile::Missing;
    return app::readRegularFile(path, bytes) ? SettingsFile::Read : SettingsFile::Unreadable;
}

bool isReadableOrMissing(const std::string& path)
{
    std::string bytes;
    return readSettingsFile(path, bytes) != SettingsFile::Unreadable;
}

bool setProfileStringInBytes(std::string_view fileBytes, const std::string& section,
                             const std::string& key, const std::string& value, std::string& out)
{
    // Everything is taken from the input before `out` is touched: they may be one string.
    const auto ini = parse(fileBytes);
    if (!ini)
        return false;
    const std::string tail = trailingComments(sanitized(fileBytes));
    if (ini->SetValue(section.c_str(), key.c_str(), value.c_str(), nullptr,
                      /*forceReplace*/ true) < 0)
        return false;
    std::string text;
    if (ini->Save(text, /*addSignature*/ false) < 0)
        return false;
    // A first entry whose name begins with the bytes of a UTF-8 signature
    // (the file's own signature was taken off before parsing) would lose them
    // to the next read: a blank line ahead keeps them in the entry.
    if (text.starts_with(kSignature))
        text.insert(0, "\n");
    if (!tail.empty()) {
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        text.append("\n\n").append(tail);
    }
    out = std::move(text);
    return true;
}

bool writePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path)
{
    const std::string target = resolvedForWriting(path);
    std::string bytes;
    bool missing = false;
    if (!app::readRegularFile(target, bytes, &missing) && !missing)
        return false;
    std::string updated;
    if (!setProfileStringInBytes(bytes, section, key, value, updated))
        return false;
    return app::replaceFileAtomically(target, updated, 0666);
}

} // namespace platform::ini
