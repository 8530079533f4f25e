#include "DeployCommand.h"

#include <cwchar>
#include <cwctype>

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

bool StartsWithNoCase(const wchar_t* text, const wchar_t* prefix) {
    return _wcsnicmp(text, prefix, wcslen(prefix)) == 0;
}

// A folder that the installation can be put in as it stands: a full path,
// never one relative to wherever the tool happens to start the setup.
bool IsUsableFolder(const std::wstring& folder) {
    if (folder.size() < 3) return false;
    const bool drive = iswalpha(folder[0]) && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/');
    const bool share = folder[0] == L'\\' && folder[1] == L'\\' && folder.size() > 2 && folder[2] != L'\\' &&
                       folder[2] != L'?' && folder[2] != L'.';
    if (!drive && !share) return false;
    for (size_t i = 0; i < folder.size(); ++i) {
        const wchar_t c = folder[i];
        if (c < 32 || wcschr(L"<>\"|?*", c) != nullptr) return false;
        if (c == L':' && i != 1) return false;
    }
    return true;
}

}  // namespace

DeployCommand ParseDeployCommand(const wchar_t* args, bool folderAllowed) {
    DeployCommand command;
    if (args == nullptr) return command;
    const wchar_t* p = args;
    while (true) {
        while (*p != 0 && IsBlank(*p)) ++p;
        if (*p == 0) break;
        command.given = true;
        if (folderAllowed && StartsWithNoCase(p, L"/D=")) {
            // The rest of the line, however many spaces it holds.
            std::wstring folder(p + 3);
            while (!folder.empty() && IsBlank(folder.back())) folder.pop_back();
            // Tools that quote every path are met halfway.
            if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
                folder = folder.substr(1, folder.size() - 2);
            if (!IsUsableFolder(folder)) {
                command.understood = false;
                command.notUnderstood = std::wstring(p);
                while (!command.notUnderstood.empty() && IsBlank(command.notUnderstood.back()))
                    command.notUnderstood.pop_back();
                return command;
            }
            command.folder = folder;
            break;
        }
        // One argument: up to the next blank outside quotation marks.
        const wchar_t* start = p;
        bool quoted = false;
        while (*p != 0 && (quoted || !IsBlank(*p))) {
            if (*p == L'"') quoted = !quoted;
            ++p;
        }
        const std::wstring arg(start, p);
        if (arg == L"/S" || arg == L"/s") {
            command.silent = true;
            continue;
        }
        command.understood = false;
        command.notUnderstood = arg;
        return command;
    }
    return command;
}
