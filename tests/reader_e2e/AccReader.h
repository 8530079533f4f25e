// Reading the programs' windows as a screen reader does, from outside:
// the client object of a window (AccessibleObjectFromWindow), its children
// (AccessibleChildren) with their names, roles, states, values, default
// actions and places; and the WinEvents of a process (SetWinEventHook).
#pragma once

#include <windows.h>
#include <oleacc.h>

#include <string>
#include <vector>

namespace e2e {

struct AccItem {
    long id = 0;
    std::wstring name;
    long role = 0;
    long state = 0;
    std::wstring value;
    std::wstring action;
};

// One window's client object, read from outside (COM on the calling thread).
class Reader {
public:
    Reader() = default;
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    bool Open(HWND hWnd);
    void Close();

    AccItem Item(long id) const;
    // The children as AccessibleChildren gives them (simple elements: ids).
    std::vector<AccItem> Children() const;
    // A shown child's id by name and role; 0 when there is none.
    long IdOf(const std::wstring& name, long role) const;
    // Any child id the object knows, shown or not (a control on a hidden page).
    long FindAny(const std::wstring& name, long role) const;
    bool DoDefaultAction(long id) const;
    long Focus() const;
    // Screen rectangle of a child (CHILDID_SELF: the client).
    RECT Location(long id) const;
    bool TakeFocus(long id) const;
    bool SetValue(long id, const std::wstring& text) const;

private:
    IAccessible* m_p = nullptr;
};

std::wstring RoleText(long role);
// "[name] role" lines, for failure messages.
std::string Describe(const std::vector<AccItem>& items);
// Waits until the reader finds a shown child of that name and role.
bool WaitChild(const Reader& r, const std::wstring& name, long role, DWORD timeoutMs = 20000);

struct HeardEvent {
    DWORD event;
    HWND hWnd;
    LONG idObject;
    LONG idChild;
};

// The WinEvents of one process, heard on a thread of its own that keeps its
// messages flowing (out-of-context events arrive through them). One at a time.
class EventLog {
public:
    explicit EventLog(DWORD pid);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    // Events of the client (OBJID_CLIENT) of hWnd about one child.
    size_t Count(DWORD event, HWND hWnd, LONG idChild);
    bool WaitFor(DWORD event, HWND hWnd, LONG idChild, size_t atLeast = 1, DWORD timeoutMs = 10000);

private:
    static DWORD WINAPI Run(LPVOID p);
    static void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND hWnd, LONG idObject, LONG idChild, DWORD, DWORD);

    static EventLog* s_pLog;
    DWORD m_pid;
    HANDLE m_hReady = nullptr;
    HANDLE m_hThread = nullptr;
    DWORD m_tid = 0;
    CRITICAL_SECTION m_cs;
    std::vector<HeardEvent> m_events;
};

}  // namespace e2e
