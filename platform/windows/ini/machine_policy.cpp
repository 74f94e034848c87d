#include "platform/windows/ini/machine_policy.h"

#include "platform/windows/utf16.h"

#include <cstring>
#include <vector>

namespace platform {
namespace {

std::string rootName(HKEY root)
{
    if (root == HKEY_LOCAL_MACHINE)
        return "HKLM";
    if (root == HKEY_CURRENT_USER)
        return "HKCU";
    return "HKEY";
}

class KeyHandle
{
public:
    explicit KeyHandle(HKEY key) : m_key(key) {}
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    ~KeyHandle() { RegCloseKey(m_key); }
    HKEY get() const { return m_key; }

private:
    HKEY m_key;
};

} // namespace

app::settings::OriginSetting readMachineOrigins(HKEY root, const std::wstring& subkey)
{
    using State = app::settings::OriginSetting::State;
    app::settings::OriginSetting setting;
    setting.where = rootName(root) + "\\" + toUtf8(subkey) + "\\origins";

    HKEY opened = nullptr;
    LSTATUS status =
        RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened);
    if (status == ERROR_FILE_NOT_FOUND)
        return setting;
    if (status != ERROR_SUCCESS) {
        setting.state = State::Unreadable;
        return setting;
    }
    const KeyHandle key(opened);

    // The value may grow between the two calls; ask again until it fits.
    std::vector<BYTE> data;
    DWORD type = 0;
    for (;;) {
        DWORD size = DWORD(data.size());
        status = RegQueryValueExW(key.get(), L"origins", nullptr, &type,
                                  data.empty() ? nullptr : data.data(), &size);
        if (status == ERROR_FILE_NOT_FOUND)
            return setting;
        if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && data.empty() && size > 0)) {
            data.resize(size + sizeof(wchar_t));
            continue;
        }
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
            setting.state = State::Unreadable;
            return setting;
        }
        data.resize(size);
        break;
    }
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty())
        memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    // Stored with its terminating null, or not: both read the same.
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    setting.text = toUtf8(text);
    setting.state = State::Set;
    return setting;
}

app::settings::OriginSetting readMachineOrigins()
{
    return readMachineOrigins(HKEY_LOCAL_MACHINE, kPolicyKey);
}

} // namespace platform
