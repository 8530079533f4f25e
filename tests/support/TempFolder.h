// The tests' one private temporary folder: a fresh folder under the
// temporary folder, removed with everything in it when its owner goes.
#pragma once

#include <string>

// The temporary folder without its trailing backslash.
std::wstring TempRoot();
// A name unique to this process and call: "<tag>_<pid>_<ticks>_<n>".
std::wstring UniqueName(const std::wstring& tag);

class TempFolder {
public:
    // A folder named UniqueName(tag) under TempRoot(), created empty.
    explicit TempFolder(const std::wstring& tag);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return m_path; }
    std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};
