/*
 * Reads a window's accessible client object from outside and records the WinEvents one process
 * raises. Reader holds one IAccessible pointer, taken by Open and released by Close or the
 * destructor. Every query names a child through an integer VARIANT: Children lists what
 * AccessibleChildren reports, IdOf searches that list, and FindAny probes ids directly. EventLog
 * starts a thread that installs an out-of-context hook and pumps messages; the static callback
 * gets no user pointer, so it finds the log through s_pLog. The callback appends to m_events and
 * Count reads it, both under m_cs.
 */
#include "AccReader.h"

#include "E2eCommon.h"

namespace e2e {

namespace {

// Takes ownership of the string and frees it; a null BSTR gives an empty string.
std::wstring TakeBstr(BSTR b) {
    std::wstring s = b ? b : L"";
    SysFreeString(b);
    return s;
}

// An integer child id needs no VariantClear. CHILDID_SELF (0) names the object itself.
VARIANT ChildId(long id) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

// Leaves the critical section on every return path.
struct Locked {
    explicit Locked(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(m_cs); }
    ~Locked() { LeaveCriticalSection(m_cs); }
    CRITICAL_SECTION* m_cs;
};

}  // namespace

// ---------------------------------------------------------------- reading

Reader::~Reader() { Close(); }

// Closing first releases any earlier object, so a Reader can be reopened on another window.
// Success needs both a succeeding HRESULT and a non-null pointer.
bool Reader::Open(HWND hWnd) {
    Close();
    return SUCCEEDED(AccessibleObjectFromWindow(hWnd, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                                reinterpret_cast<void**>(&m_p))) &&
           m_p != nullptr;
}

void Reader::Close() {
    if (m_p) m_p->Release();
    m_p = nullptr;
}

// Each property is read on its own. Anything but S_OK, including S_FALSE, leaves that field at its
// default, so an unknown child reads as an empty name with role 0.
AccItem Reader::Item(long id) const {
    AccItem it;
    it.id = id;
    const VARIANT v = ChildId(id);
    BSTR b = nullptr;
    if (m_p->get_accName(v, &b) == S_OK) it.name = TakeBstr(b);
    // Reset so that a failed call cannot pass the previous, already freed string to TakeBstr.
    b = nullptr;
    if (m_p->get_accValue(v, &b) == S_OK) it.value = TakeBstr(b);
    b = nullptr;
    if (m_p->get_accDefaultAction(v, &b) == S_OK) it.action = TakeBstr(b);
    VARIANT r;
    VariantInit(&r);
    // Only an integer role or state is taken; a role given as a string leaves 0.
    if (SUCCEEDED(m_p->get_accRole(v, &r)) && r.vt == VT_I4) it.role = r.lVal;
    VARIANT s;
    VariantInit(&s);
    if (SUCCEEDED(m_p->get_accState(v, &s)) && s.vt == VT_I4) it.state = s.lVal;
    return it;
}

std::vector<AccItem> Reader::Children() const {
    std::vector<AccItem> out;
    long n = 0;
    // A failed or zero count returns an empty list.
    if (FAILED(m_p->get_accChildCount(&n)) || n <= 0) return out;
    std::vector<VARIANT> v(static_cast<size_t>(n));
    long got = 0;
    // got may be smaller than n; only those entries are read.
    if (FAILED(AccessibleChildren(m_p, 0, n, v.data(), &got))) return out;
    for (long i = 0; i < got; ++i) {
        if (v[i].vt == VT_I4) {
            out.push_back(Item(v[i].lVal));
        } else {
            // Object children come back as interfaces and are released here. The empty row keeps
            // later items at their positions, which CheckPage compares one by one.
            VariantClear(&v[i]);
            out.push_back(AccItem{});  // not a simple element: shows as a row without name
        }
    }
    return out;
}

// Asks for ids 1 to 79 one at a time, so it also finds children that AccessibleChildren leaves
// out, such as those on a hidden page. The first match wins, and 0 means none.
long Reader::FindAny(const std::wstring& name, long role) const {
    for (long id = 1; id < 80; ++id) {
        const AccItem it = Item(id);
        if (it.name == name && it.role == role) return id;
    }
    return 0;
}

long Reader::IdOf(const std::wstring& name, long role) const {
    for (const AccItem& it : Children())
        if (it.name == name && it.role == role) return it.id;
    return 0;
}

bool Reader::DoDefaultAction(long id) const { return m_p->accDoDefaultAction(ChildId(id)) == S_OK; }

// Returns -1 when the focus is not an integer child, including VT_EMPTY when nothing in the window
// has it; 0 means the client itself.
long Reader::Focus() const {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(m_p->get_accFocus(&v)) || v.vt != VT_I4) return -1;
    return v.lVal;
}

// Width and height become the right and bottom edges: x 100 with width 180 gives left 100 and
// right 280.
RECT Reader::Location(long id) const {
    long x = 0, y = 0, w = 0, h = 0;
    m_p->accLocation(&x, &y, &w, &h, ChildId(id));
    return RECT{x, y, x + w, y + h};
}

bool Reader::TakeFocus(long id) const { return m_p->accSelect(SELFLAG_TAKEFOCUS, ChildId(id)) == S_OK; }

bool Reader::SetValue(long id, const std::wstring& text) const {
    BSTR b = SysAllocString(text.c_str());
    const HRESULT hr = m_p->put_accValue(ChildId(id), b);
    SysFreeString(b);
    return hr == S_OK;
}

std::wstring RoleText(long role) {
    wchar_t buf[128] = L"";
    GetRoleTextW(static_cast<DWORD>(role), buf, 128);
    return buf;
}

std::string Describe(const std::vector<AccItem>& items) {
    std::wstring s;
    for (const AccItem& it : items) s += L"\n  [" + it.name + L"] " + RoleText(it.role);
    return ToGbk(s);
}

// Polls IdOf every 100 ms.
bool WaitChild(const Reader& r, const std::wstring& name, long role, DWORD timeoutMs) {
    return e2e::WaitFor([&] { return r.IdOf(name, role) != 0; }, timeoutMs, 100);
}

// ---------------------------------------------------------------- hearing

EventLog* EventLog::s_pLog = nullptr;

// s_pLog is set before the thread starts, so no early event meets a null pointer. The wait makes
// the hook and the queue exist before the caller acts.
EventLog::EventLog(DWORD pid) : m_pid(pid) {
    InitializeCriticalSection(&m_cs);
    s_pLog = this;
    m_hReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hThread = CreateThread(nullptr, 0, Run, this, 0, &m_tid);
    WaitForSingleObject(m_hReady, 5000);
}

// WM_QUIT ends the thread's message loop, after which the thread unhooks; s_pLog is cleared only
// then.
EventLog::~EventLog() {
    PostThreadMessageW(m_tid, WM_QUIT, 0, 0);
    WaitForSingleObject(m_hThread, 5000);
    CloseHandle(m_hThread);
    CloseHandle(m_hReady);
    s_pLog = nullptr;
    DeleteCriticalSection(&m_cs);
}

// Only events on the client object count.
size_t EventLog::Count(DWORD event, HWND hWnd, LONG idChild) {
    Locked lock(&m_cs);
    size_t n = 0;
    for (const HeardEvent& e : m_events)
        if (e.event == event && e.hWnd == hWnd && e.idObject == OBJID_CLIENT && e.idChild == idChild) ++n;
    return n;
}

bool EventLog::WaitFor(DWORD event, HWND hWnd, LONG idChild, size_t atLeast, DWORD timeoutMs) {
    return e2e::WaitFor([&] { return Count(event, hWnd, idChild) >= atLeast; }, timeoutMs, 50);
}

// The range spans object creation to value changes, which covers show, hide, focus, state and name
// changes. Thread id 0 hooks every thread of m_pid.
DWORD WINAPI EventLog::Run(LPVOID p) {
    EventLog* self = static_cast<EventLog*>(p);
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_VALUECHANGE, nullptr, OnEvent, self->m_pid,
                                         0, WINEVENT_OUTOFCONTEXT);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists now
    // The destructor's PostThreadMessageW needs this queue, so readiness is signalled only after
    // it exists.
    SetEvent(self->m_hReady);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    if (hook) UnhookWinEvent(hook);
    return 0;
}

// Runs on the hook thread whenever its loop dispatches.
void CALLBACK EventLog::OnEvent(HWINEVENTHOOK, DWORD event, HWND hWnd, LONG idObject, LONG idChild, DWORD, DWORD) {
    EventLog* self = s_pLog;
    if (self == nullptr) return;
    Locked lock(&self->m_cs);
    self->m_events.push_back(HeardEvent{event, hWnd, idObject, idChild});
}

}  // namespace e2e
