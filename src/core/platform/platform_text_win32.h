// Win32: UTF-8 and UTF-16 text for the wide system calls. Internal to the platform layer.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// UTF-8 to UTF-16; false when the text is not valid UTF-8 (an empty text is valid).
inline bool widenUtf8(const std::string& text, std::wstring& out)
{
    out.clear();
    if (text.empty())
        return true;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(static_cast<std::size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &out[0], n)
           == n;
}

// A file name for a wide call: false when it is empty or not valid UTF-8.
inline bool widenPath(const std::string& path, std::wstring& out)
{
    return !path.empty() && widenUtf8(path, out);
}

// UTF-16 to UTF-8 ("" when it cannot be converted).
inline std::string narrowUtf16(const wchar_t* text, int length)
{
    if (!text || length <= 0)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], n, nullptr, nullptr);
    return out;
}

} // namespace platform
