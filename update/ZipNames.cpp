/*
 * Turns an archive entry's stored name into a relative Windows path and decides whether that path
 * is plain enough to write below the extraction root. DecodeStoredName picks the text: UTF-8 when
 * general purpose bit 11 is set, otherwise a Unicode path field whose CRC matches the stored
 * bytes, otherwise the ANSI code page. ApplyNameRules strips drive prefixes, leading separators
 * and up-level steps, and IsPlainRelativePath then checks each component for aliases, streams,
 * wildcards and device names. NormalizeRelative and TargetKey give the canonical form and an
 * upper-cased key; no function keeps state between calls.
 */
#include "ZipNames.h"

#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <cwchar>
#include <cwctype>

#include "PathUtils.h"

namespace zipnames {

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

bool LooksAbsolute(const std::wstring& path) {
    // A second character of ':' counts as absolute even with no separator, so a drive-relative
    // "C:x" is refused too.
    return (!path.empty() && IsSep(path[0])) || (path.size() >= 2 && path[1] == L':');
}

bool IsFullyAbsolute(const std::wstring& path) {
    return path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && IsSep(path[2]);
}

std::wstring ApplyNameRules(std::wstring name, bool* uncForm) {
    static const wchar_t* const kUpLevel[] = {L"\\..\\", L"\\../", L"/../", L"/..\\"};
    for (;;) {
        // This only ever sets the flag and never clears it, so the caller must start it at false.
        // It is checked on every pass, so "C:\\\\host" is flagged after its drive is erased.
        if (name.size() >= 2 && IsSep(name[0]) && IsSep(name[1])) *uncForm = true;
        // Prefixes are removed one per pass until none remain, e.g. "C:D:\a" becomes "D:\a", then
        // "\a", then "a".
        if (name.size() >= 2 && name[1] == L':') {
            name.erase(0, 2);
            continue;
        }
        if (!name.empty() && name[0] == L'\\') {
            name.erase(0, 1);
            continue;
        }
        if (!name.empty() && name[0] == L'/') {
            name.erase(0, 1);
            continue;
        }
        bool applied = false;
        for (const wchar_t* up : kUpLevel) {
            size_t pos = name.find(up);
            if (pos != std::wstring::npos) {
                // Erases the separator, "..", separator and everything before them. "x/y/../../z"
                // finds "/../" at 3 and becomes "../z". No pattern matches a leading "..", and
                // IsPlainComponent later refuses it.
                name.erase(0, pos + 4);
                applied = true;
                break;
            }
        }
        if (!applied) break;
    }
    // Overlong names are cut to kMaxPathChars characters rather than refused.
    if (name.size() > kMaxPathChars) name.resize(kMaxPathChars);
    return name;
}

namespace {

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
    // The comparison is ordinal and ignores case, so "con" and "Con" match a device name whatever
    // the locale.
    return CompareStringOrdinal(a.c_str(), (int)a.size(), b.c_str(), (int)b.size(), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool IsDeviceName(const std::wstring& component) {
    static const wchar_t* const kDevices[] = {
        L"CON",       L"PRN",       L"AUX",  L"NUL",       L"CONIN$",    L"CONOUT$",  L"CLOCK$", L"COM0", L"COM1",
        L"COM2",      L"COM3",      L"COM4", L"COM5",      L"COM6",      L"COM7",     L"COM8",   L"COM9", L"COM\u00B9",
        L"COM\u00B2", L"COM\u00B3", L"LPT0", L"LPT1",      L"LPT2",      L"LPT3",     L"LPT4",   L"LPT5", L"LPT6",
        L"LPT7",      L"LPT8",      L"LPT9", L"LPT\u00B9", L"LPT\u00B2", L"LPT\u00B3"};
    // Only the part before the first dot counts, with trailing spaces dropped, so "nul .txt" is
    // checked as "nul".
    std::wstring base = component.substr(0, component.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (const wchar_t* device : kDevices)
        if (EqualNoCase(base, device)) return true;
    return false;
}

bool IsPlainComponent(const std::wstring& c) {
    if (c.empty()) return false;
    // "." passes here; IsPlainRelativePath refuses it only as a file's last component, and
    // NormalizeRelative drops it.
    if (c == L".") return true;
    if (c.find_first_not_of(L'.') == std::wstring::npos) return false;  // "..", "..."
    if (c.back() == L'.' || c.back() == L' ') return false;             // Windows drops these: aliases
    for (wchar_t ch : c) {
        if (ch < 0x20 || wcschr(L":*?\"<>|", ch)) return false;  // streams, wildcards, devices
    }
    return !IsDeviceName(c);
}

bool IsPlainRelativePath(const std::wstring& rel, bool folder) {
    if (rel.empty() || LooksAbsolute(rel)) return false;
    size_t start = 0;
    std::wstring last;
    for (;;) {
        size_t end = rel.find_first_of(L"\\/", start);
        std::wstring c = rel.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        // Empty components from doubled or trailing separators pass; NormalizeRelative collapses
        // them.
        if (!c.empty() && !IsPlainComponent(c)) return false;
        last = c;
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    // A file needs a real last component, so "a\" and "a\." are allowed only for folders.
    if (!folder && (last.empty() || last == L".")) return false;
    return true;
}

void SplitTarget(const std::wstring& target, std::wstring* folderPart, std::wstring* bareName) {
    // The folder part keeps its trailing separator: "a/b.txt" gives "a/" and "b.txt", and a name
    // with no separator gives "" and the whole name.
    size_t sep = target.find_last_of(L"\\/");
    *folderPart = sep == std::wstring::npos ? std::wstring() : target.substr(0, sep + 1);
    *bareName = sep == std::wstring::npos ? target : target.substr(sep + 1);
}

std::wstring NormalizeRelative(const std::wstring& rel) {
    std::wstring out;
    size_t start = 0;
    // Using <= handles the last component after the final separator; "a//./b" yields "a\b".
    while (start <= rel.size()) {
        size_t end = rel.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) end = rel.size();
        std::wstring c = rel.substr(start, end - start);
        if (!c.empty() && c != L".") {
            if (!out.empty()) out += L'\\';
            out += c;
        }
        start = end + 1;
    }
    return out;
}

// Decoding is strict: any ill-formed sequence fails the whole name instead of substituting
// characters.
bool DecodeUtf8(const std::string& bytes, std::wstring* text) {
    text->clear();
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const unsigned char lead = (unsigned char)bytes[i];
        uint32_t cp;
        size_t more;
        if (lead < 0x80) {
            cp = lead;
            more = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            cp = lead & 0x1F;
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0F;
            more = 2;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            cp = lead & 0x07;
            more = 3;
        } else {
            return false;  // continuation byte, overlong two-byte lead, or past U+10FFFF
        }
        // n - i - 1 is the number of bytes left after the lead, so a truncated sequence cannot
        // read past the end.
        if (n - i - 1 < more) return false;
        for (size_t k = 1; k <= more; ++k) {
            const unsigned char c = (unsigned char)bytes[i + k];
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        // kLeast refuses overlong forms (E0 80 80 decodes to 0, below 0x800) and encoded
        // surrogates.
        if (cp < kLeast[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        // Characters above the BMP become a UTF-16 pair: U+1F600 leaves 0xF600, giving D83D and
        // DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *text += (wchar_t)(0xD800 + (cp >> 10));
            *text += (wchar_t)(0xDC00 + (cp & 0x3FF));
        } else {
            *text += (wchar_t)cp;
        }
        i += 1 + more;
    }
    return true;
}

namespace {

constexpr unsigned kUtf8NameFlag = 0x800;  // general purpose bit 11
constexpr unsigned kUnicodePathField = 0x7075;

// The UTF-8 name of a Unicode path field that belongs to the stored bytes;
// false when extra holds no such field.
bool FindUnicodePath(const std::string& stored, const std::vector<unsigned char>& extra, std::string* utf8) {
    // Each record is a little-endian two-byte id and two-byte size, followed by its body.
    for (size_t off = 0; off + 4 <= extra.size();) {
        const unsigned id = extra[off] | (extra[off + 1] << 8);
        const size_t size = extra[off + 2] | (extra[off + 3] << 8);
        const size_t body = off + 4;
        // A record whose size runs past the buffer ends the search with no name.
        if (size > extra.size() - body) return false;
        // Version 1 is followed by the CRC-32 of the stored name. A mismatch returns false at
        // once, so later records are not searched.
        if (id == kUnicodePathField && size >= 5 && extra[body] == 1) {
            const uint32_t crc = (uint32_t)extra[body + 1] | ((uint32_t)extra[body + 2] << 8) |
                                 ((uint32_t)extra[body + 3] << 16) | ((uint32_t)extra[body + 4] << 24);
            const uint32_t actual = (uint32_t)crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(stored.data()),
                                                    (uInt)stored.size());
            if (crc != actual) return false;
            utf8->assign(reinterpret_cast<const char*>(&extra[body + 5]), size - 5);
            return true;
        }
        off = body + size;
    }
    return false;
}

}  // namespace

bool DecodeStoredName(const std::string& stored, unsigned flags, const std::vector<unsigned char>& extra,
                      std::wstring* name) {
    name->clear();
    // With bit 11 set, the Unicode path field is never consulted.
    if (flags & kUtf8NameFlag) return DecodeUtf8(stored, name);
    std::string utf8;
    if (FindUnicodePath(stored, extra, &utf8)) return DecodeUtf8(utf8, name);
    // An empty stored name with no usable field succeeds with an empty name.
    if (stored.empty()) return true;
    *name = ToWide(CP_ACP, stored.data(), stored.size());
    // An empty conversion result is treated as a failed conversion.
    return !name->empty();
}

std::wstring TargetKey(const std::wstring& normalized) {
    std::wstring key = normalized;
    // Upper-cases in place so that names differing only in case give the same key.
    if (!key.empty()) CharUpperBuffW(&key[0], (DWORD)key.size());
    return key;
}

}  // namespace zipnames
