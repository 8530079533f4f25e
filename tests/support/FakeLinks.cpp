/*
 * Makes chosen paths look like reparse points to the FileWalk code while a FakeLinks object lives.
 * The constructor resets the file-level state and installs FakeAttributes as the entry-attributes
 * filter, and the destructor puts the earlier filter back. Mark stores each path in a normalized
 * form, and FakeAttributes checks every queried path against those forms after logging the query.
 * All of this state is global, so every instance shares it.
 */
#include "FakeLinks.h"

#include "FileWalk.h"

namespace {

std::vector<std::wstring> g_links;
std::vector<std::wstring> g_queries;
bool g_bLimitPlainPaths = false;
EntryAttributesFilter g_pfnPrevious = nullptr;

// Normalizes a path for comparison, so "\\?\c:/a/b/" becomes "C:\A\B". Trailing backslashes are
// trimmed only above three characters, so "C:\" keeps its own.
std::wstring Comparable(std::wstring path) {
    if (path.compare(0, 4, L"\\\\?\\") == 0) path.erase(0, 4);
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    CharUpperBuffW(&path[0], static_cast<DWORD>(path.size()));
    return path;
}

DWORD FakeAttributes(const std::wstring& path, DWORD attributes) {
    g_queries.push_back(path);
    // With LimitPlainPaths on, an unprefixed path of MAX_PATH or more characters is reported as
    // missing, while the same path with "\\?\" passes through.
    if (g_bLimitPlainPaths && path.size() >= MAX_PATH && path.compare(0, 4, L"\\\\?\\") != 0)
        return INVALID_FILE_ATTRIBUTES;
    // An entry the system reports as missing stays missing, even if it was marked.
    if (attributes == INVALID_FILE_ATTRIBUTES) return attributes;
    const std::wstring key = Comparable(path);
    for (const std::wstring& link : g_links) {
        if (link == key) return attributes | FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return attributes;
}

}  // namespace

FakeLinks::FakeLinks() {
    g_links.clear();
    g_queries.clear();
    g_bLimitPlainPaths = false;
    // The filter returned here is the one the destructor restores.
    g_pfnPrevious = SetEntryAttributesFilter(&FakeAttributes);
}

FakeLinks::~FakeLinks() {
    SetEntryAttributesFilter(g_pfnPrevious);
    g_links.clear();
    g_queries.clear();
    g_bLimitPlainPaths = false;
}

void FakeLinks::Mark(const std::wstring& path) { g_links.push_back(Comparable(path)); }

void FakeLinks::LimitPlainPaths(bool bOn) { g_bLimitPlainPaths = bOn; }

std::vector<std::wstring> FakeLinks::Queries() const { return g_queries; }
