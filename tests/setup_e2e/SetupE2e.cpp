/*
 * Drives the setup wizard from outside for end-to-end tests and checks what it shows. Skin XML
 * files are parsed into a tree of nodes, and Place turns that tree into rectangles of named
 * controls for a given client size, rescaled to the screen's DPI. Clicks, page detection and
 * focus-mark checks all rely on those rectangles together with pixels grabbed from the window.
 * SetupRun owns one started process, launched directly or through a launcher, and finds its window
 * by class and title, and by process id when started directly. SetupTest removes the registry keys
 * and folders both before and after each test.
 */
#include "SetupE2e.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "Outline.h"
#include "Owners.h"
#include "Product.h"

namespace e2e {

const wchar_t kSetupTitle[] = L"KeloPDF阅读器安装程序";
const wchar_t kSetupClass[] = L"SetupDlg";
const wchar_t kMsgBoxClass[] = L"MsgBoxDlg";

// ---------------------------------------------------------------- the machine

std::wstring ExpectedProgramFiles() {
    // Written out rather than asked of the shell, which the program asks too:
    // a 32-bit program on 64-bit Windows installs into "Program Files (x86)".
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    wchar_t windows[MAX_PATH] = L"";
    GetWindowsDirectoryW(windows, MAX_PATH);
    // The first two characters of the Windows folder are its drive, e.g. "C:\Windows" gives "C:".
    const std::wstring drive(windows, 2);
    return drive + (wow64 ? L"\\Program Files (x86)" : L"\\Program Files");
}

std::wstring DefaultFolder() { return ExpectedProgramFiles() + L"\\" + Product::kInstallFolderName; }

// Both keys are deleted separately, so a leftover uninstall entry is removed even when the product
// key is already gone.
void ForgetInstallation() {
    DeleteHklmTree(Product::kRegProductKey);
    DeleteHklmTree(Product::kRegUninstallKey);
}

// Leftovers of an earlier run are removed before the delivery is copied, so the wizard starts as
// on a machine without the product.
void SetupTest::SetUp() {
    ForgetInstallation();
    RemoveTree(DefaultFolder());
    m_folder = CopyDelivery(m_tag);
    ASSERT_FALSE(m_folder.empty()) << "no copy of the delivered folder";
}

// A failed ASSERT here leaves this helper only, not the calling test body.
void SetupTest::InstallAndClose(SetupRun& run) {
    run.Click(L"btnInstall");
    ASSERT_TRUE(run.WaitPage(Page::Finish, 60000)) << "no finish page, on " << PageName(run.CurrentPage());
    run.Click(L"closeBtn");
    DWORD code = 1234;
    ASSERT_TRUE(run.WaitExit(20000, &code)) << "the wizard did not end";
    EXPECT_EQ(code, 0u);
}

// The reader is ended first, because Windows cannot delete the image file of a running program.
void SetupTest::TearDown() {
    KillAll(Product::kMainExe);
    RemoveTree(m_folder);
    RemoveTree(DefaultFolder());
    ForgetInstallation();
}

// ---------------------------------------------------------------- layouts

struct Layout::Node {
    // Element name as written, e.g. "VerticalLayout"; it is empty for the document root.
    std::wstring tag;
    // Attributes with entities already decoded; when an attribute is repeated, the later value
    // wins.
    std::map<std::wstring, std::wstring> attrs;
    // Child elements in document order; Place relies on this order to lay children out along the
    // axis.
    std::vector<std::shared_ptr<Node>> kids;

    std::wstring Attr(const wchar_t* name) const {
        auto it = attrs.find(name);
        return it == attrs.end() ? std::wstring() : it->second;
    }
};

namespace {

typedef std::shared_ptr<Layout::Node> NodePtr;

// Decodes the five predefined XML entities in one pass, so "&amp;lt;" becomes "&lt;" and is not
// decoded twice. Unknown entities are copied through unchanged.
std::wstring Unescape(const std::wstring& s) {
    static const struct {
        const wchar_t* from;
        wchar_t to;
    } kEntities[] = {{L"&quot;", L'"'}, {L"&apos;", L'\''}, {L"&lt;", L'<'}, {L"&gt;", L'>'}, {L"&amp;", L'&'}};
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        bool done = false;
        for (const auto& e : kEntities) {
            const size_t n = wcslen(e.from);
            if (s.compare(i, n, e.from) == 0) {
                out += e.to;
                i += n;
                done = true;
                break;
            }
        }
        if (!done) out += s[i++];
    }
    return out;
}

// Elements and attributes of the skins' XML (no text content is needed).
NodePtr ParseXml(const std::wstring& s) {
    // The document root is a tag-less node, and the stack always keeps it at its bottom, so a
    // stray closing tag cannot pop it.
    NodePtr doc = std::make_shared<Layout::Node>();
    std::vector<NodePtr> stack{doc};
    size_t i = 0;
    // Text between tags is never read, because the scan jumps from one '<' to the next.
    while ((i = s.find(L'<', i)) != std::wstring::npos) {
        if (s.compare(i, 4, L"<!--") == 0) {
            i = s.find(L"-->", i);
            if (i == std::wstring::npos) break;
            i += 3;
            continue;
        }
        if (s.compare(i, 2, L"<?") == 0) {
            i = s.find(L"?>", i);
            if (i == std::wstring::npos) break;
            i += 2;
            continue;
        }
        if (s.compare(i, 2, L"</") == 0) {
            // Closing tags are not matched by name: each one ends whatever element is innermost.
            if (stack.size() > 1) stack.pop_back();
            i = s.find(L'>', i);
            if (i == std::wstring::npos) break;
            ++i;
            continue;
        }
        ++i;
        NodePtr node = std::make_shared<Layout::Node>();
        while (i < s.size() && !iswspace(s[i]) && s[i] != L'/' && s[i] != L'>') node->tag += s[i++];
        bool selfClosing = false;
        // Reads attributes up to '>'. A '/' anywhere inside the tag marks the element as
        // self-closing, so it is not pushed as a parent.
        while (i < s.size()) {
            while (i < s.size() && iswspace(s[i])) ++i;
            if (s[i] == L'/') {
                selfClosing = true;
                ++i;
                continue;
            }
            if (s[i] == L'>') {
                ++i;
                break;
            }
            std::wstring name;
            while (i < s.size() && s[i] != L'=' && !iswspace(s[i]) && s[i] != L'>' && s[i] != L'/') name += s[i++];
            while (i < s.size() && (iswspace(s[i]) || s[i] == L'=')) ++i;
            if (i < s.size() && (s[i] == L'"' || s[i] == L'\'')) {
                const wchar_t q = s[i++];
                const size_t end = s.find(q, i);
                // An unterminated quote ends attribute reading, but the node is still added with
                // the attributes read so far.
                if (end == std::wstring::npos) break;
                node->attrs[name] = Unescape(s.substr(i, end - i));
                i = end + 1;
            }
        }
        stack.back()->kids.push_back(node);
        if (!selfClosing) stack.push_back(node);
    }
    return doc;
}

// Fields that are missing or unparsable stay 0, so an empty string gives an all-zero rectangle.
RECT ParseRect(const std::wstring& v) {
    RECT rc = {0, 0, 0, 0};
    swscanf(v.c_str(), L"%ld,%ld,%ld,%ld", &rc.left, &rc.top, &rc.right, &rc.bottom);
    return rc;
}

bool IsFloat(const Layout::Node& n) { return n.Attr(L"float") == L"true"; }

// width and height override the extent taken from pos. A 0 on an axis means the control is
// stretched on that axis.
SIZE FixedSize(const Layout::Node& n) {
    SIZE sz = {0, 0};
    const std::wstring pos = n.Attr(L"pos");
    if (!pos.empty()) {
        const RECT rc = ParseRect(pos);
        sz.cx = rc.right - rc.left;
        sz.cy = rc.bottom - rc.top;
    }
    if (!n.Attr(L"width").empty()) sz.cx = _wtoi(n.Attr(L"width").c_str());
    if (!n.Attr(L"height").empty()) sz.cy = _wtoi(n.Attr(L"height").c_str());
    return sz;
}

// These tags define resources, not controls, so they take no space and get no rectangle.
bool IsControl(const Layout::Node& n) {
    return n.tag != L"Font" && n.tag != L"Default" && n.tag != L"Image" && n.tag != L"Include";
}

// Records the rectangle of a named node. Only the three layout kinds go on to place their
// children.
void Place(const Layout::Node& n, RECT rc, std::map<std::wstring, RECT>& out) {
    const std::wstring name = n.Attr(L"name");
    if (!name.empty()) out[name] = rc;
    const bool vertical = n.tag == L"VerticalLayout";
    const bool horizontal = n.tag == L"HorizontalLayout";
    const bool fill = n.tag == L"TabLayout" || n.tag == L"Container";
    if (!vertical && !horizontal && !fill) return;

    const RECT inset = ParseRect(n.Attr(L"inset"));
    const RECT inner = {rc.left + inset.left, rc.top + inset.top, rc.right - inset.right, rc.bottom - inset.bottom};
    const int childPadding = _wtoi(n.Attr(L"childpadding").c_str());
    const int avail = vertical ? inner.bottom - inner.top : inner.right - inner.left;

    // First pass: the space taken by fixed sizes, paddings and gaps, and the number of children
    // with no size along the axis. Floating children are left out.
    int fixed = 0, adjustables = 0, count = 0;
    for (const NodePtr& k : n.kids) {
        if (!IsControl(*k) || IsFloat(*k)) continue;
        const SIZE sz = FixedSize(*k);
        const RECT pad = ParseRect(k->Attr(L"padding"));
        const int along = vertical ? sz.cy : sz.cx;
        if (along == 0) ++adjustables;
        fixed += along + (vertical ? pad.top + pad.bottom : pad.left + pad.right);
        ++count;
    }
    if (count > 1) fixed += (count - 1) * childPadding;
    // Example: avail 401, one fixed child of 100, two flexible children and childpadding 10 give
    // fixed 120, expand 140 and remain 1. The last flexible child therefore gets 141.
    const int expand = adjustables > 0 ? std::max(0, (avail - fixed) / adjustables) : 0;
    const int remain = adjustables > 0 ? std::max(0, avail - fixed - expand * adjustables) : 0;

    int cursor = vertical ? inner.top : inner.left;
    int adjustable = 0;
    for (const NodePtr& k : n.kids) {
        if (!IsControl(*k)) continue;
        const SIZE sz = FixedSize(*k);
        // Floating children sit at pos relative to the parent's outer rectangle, ignoring inset
        // and the running cursor.
        if (IsFloat(*k)) {
            const RECT pos = ParseRect(k->Attr(L"pos"));
            Place(*k, RECT{rc.left + pos.left, rc.top + pos.top, rc.left + pos.left + sz.cx, rc.top + pos.top + sz.cy},
                  out);
            continue;
        }
        // TabLayout and Container give every non-floating child the whole inner rectangle, so they
        // all overlap.
        if (fill) {
            Place(*k, inner, out);
            continue;
        }
        const RECT pad = ParseRect(k->Attr(L"padding"));
        if (vertical) {
            int cy = sz.cy;
            if (cy == 0) cy = expand + (++adjustable == adjustables ? remain : 0);
            // On the cross axis, a size of 0 fills the inner width minus the child's own padding.
            const int cx = sz.cx == 0 ? inner.right - inner.left - pad.left - pad.right : sz.cx;
            Place(*k, RECT{inner.left + pad.left, cursor + pad.top, inner.left + pad.left + cx, cursor + pad.top + cy},
                  out);
            cursor += cy + pad.top + pad.bottom + childPadding;
        } else {
            int cx = sz.cx;
            if (cx == 0) cx = expand + (++adjustable == adjustables ? remain : 0);
            const int cy = sz.cy == 0 ? inner.bottom - inner.top - pad.top - pad.bottom : sz.cy;
            Place(*k, RECT{cursor + pad.left, inner.top + pad.top, cursor + pad.left + cx, inner.top + pad.top + cy},
                  out);
            cursor += cx + pad.left + pad.right + childPadding;
        }
    }
}

// Only the first control of each Window element is placed, and it fills the whole client size.
std::map<std::wstring, RECT> Compute(const NodePtr& doc, int cx, int cy) {
    std::map<std::wstring, RECT> out;
    for (const NodePtr& w : doc->kids) {
        if (w->tag != L"Window") continue;
        for (const NodePtr& k : w->kids)
            if (IsControl(*k)) {
                Place(*k, RECT{0, 0, cx, cy}, out);
                break;
            }
    }
    return out;
}

}  // namespace

std::unique_ptr<Layout> Layout::Load(const std::wstring& fileName) { return Load(L"SetupSkin", fileName); }

std::unique_ptr<Layout> Layout::Load(const std::wstring& skin, const std::wstring& fileName) {
    std::wstring dir = KELO_SETUP_SKIN_DIR;
    // Keeps the folder that holds the configured skin folder, e.g. "/src/ui/SetupSkin" becomes
    // "/src/ui/UninstSkin" for skin "UninstSkin".
    dir = dir.substr(0, dir.find_last_of(L'/') + 1) + skin;
    for (wchar_t& c : dir)
        if (c == L'/') c = L'\\';
    // The source tree as Wine shows the Unix root.
    const std::wstring path = L"Z:" + dir + L"\\" + fileName;
    const std::string bytes = ReadFileBytes(path);
    // An unreadable or empty file gives nullptr, not an empty layout.
    if (bytes.empty()) return nullptr;
    std::unique_ptr<Layout> layout(new Layout);
    layout->m_root = ParseXml(FromCodePage(bytes, CP_UTF8));
    return layout;
}

namespace {

// The layout at the screen's DPI, as the programs scale it: computed in
// layout units for the client size taken back to 96 DPI, then scaled.
std::map<std::wstring, RECT> ComputeAtScreenDpi(const std::shared_ptr<Layout::Node>& root, int cx, int cy) {
    const int dpi = static_cast<int>(ScreenDpi());
    if (dpi == 96) return Compute(root, cx, cy);
    // Example at 144 DPI: a 600-pixel-wide client is laid out as 400 units, and a control edge at
    // 100 units ends up at pixel 150.
    std::map<std::wstring, RECT> rects = Compute(root, MulDiv(cx, 96, dpi), MulDiv(cy, 96, dpi));
    for (auto& r : rects)
        r.second = RECT{MulDiv(r.second.left, dpi, 96), MulDiv(r.second.top, dpi, 96), MulDiv(r.second.right, dpi, 96),
                        MulDiv(r.second.bottom, dpi, 96)};
    return rects;
}

}  // namespace

// Rectangles are recomputed on every call, so these results always match the size passed in.
bool Layout::Has(const std::wstring& name, int cx, int cy) {
    const auto rects = ComputeAtScreenDpi(m_root, cx, cy);
    return rects.find(name) != rects.end();
}

RECT Layout::Rect(const std::wstring& name, int cx, int cy) {
    const auto rects = ComputeAtScreenDpi(m_root, cx, cy);
    auto it = rects.find(name);
    // A name not in the layout gives all -1, so Center reports (-1, -1) for it.
    return it == rects.end() ? RECT{-1, -1, -1, -1} : it->second;
}

POINT Layout::Center(const std::wstring& name, int cx, int cy) {
    const RECT rc = Rect(name, cx, cy);
    return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}

// ---------------------------------------------------------------- remote tree view

namespace {
// Size of the block allocated in the tree's process; it holds the TVITEMW at its start and the
// text after it.
const size_t kRemoteBytes = 4096;
const size_t kTextOffset = 512;  // the text buffer after the TVITEMW
}  // namespace

RemoteTree::RemoteTree(HWND hTree) : m_hTree(hTree) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hTree, &pid);
    // Tree view messages carry pointers that are read in the owner's process, so the item and its
    // text buffer must live in that process's memory.
    m_hProcess = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (m_hProcess)
        m_pRemote = VirtualAllocEx(m_hProcess, nullptr, kRemoteBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

RemoteTree::~RemoteTree() {
    if (m_pRemote) VirtualFreeEx(m_hProcess, m_pRemote, 0, MEM_RELEASE);
    if (m_hProcess) CloseHandle(m_hProcess);
}

HTREEITEM RemoteTree::Root() const {
    return reinterpret_cast<HTREEITEM>(SendMessageW(m_hTree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
}

std::vector<HTREEITEM> RemoteTree::Children(HTREEITEM item) const {
    // Expanding first makes the tree view fill in children that it only creates on demand.
    SendMessageW(m_hTree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
    std::vector<HTREEITEM> out;
    HTREEITEM c =
        reinterpret_cast<HTREEITEM>(SendMessageW(m_hTree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
    while (c) {
        out.push_back(c);
        c = reinterpret_cast<HTREEITEM>(SendMessageW(m_hTree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(c)));
    }
    return out;
}

std::wstring RemoteTree::Text(HTREEITEM item) const {
    if (!m_pRemote) return std::wstring();
    BYTE* remote = static_cast<BYTE*>(m_pRemote);
    TVITEMW tv = {};
    tv.mask = TVIF_TEXT | TVIF_HANDLE;
    tv.hItem = item;
    tv.pszText = reinterpret_cast<LPWSTR>(remote + kTextOffset);
    // 1791 characters fit after offset 512 in the 4096-byte block, one fewer leaving room for the
    // terminator.
    tv.cchTextMax = static_cast<int>((kRemoteBytes - kTextOffset) / sizeof(wchar_t)) - 1;
    const wchar_t empty = 0;
    // The buffer is cleared first, so a failed TVM_GETITEMW reads back as an empty string and not
    // as the previous item's text.
    WriteProcessMemory(m_hProcess, remote + kTextOffset, &empty, sizeof(empty), nullptr);
    WriteProcessMemory(m_hProcess, remote, &tv, sizeof(tv), nullptr);
    SendMessageW(m_hTree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote));
    wchar_t text[1024] = L"";
    // One character less than the local buffer is read, so text[1023] stays zero and the result is
    // terminated even for longer texts.
    ReadProcessMemory(m_hProcess, remote + kTextOffset, text, sizeof(text) - sizeof(wchar_t), nullptr);
    return text;
}

void RemoteTree::Select(HTREEITEM item) const {
    SendMessageW(m_hTree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
}

HTREEITEM RemoteTree::Selected() const {
    return reinterpret_cast<HTREEITEM>(SendMessageW(m_hTree, TVM_GETNEXTITEM, TVGN_CARET, 0));
}

// ---------------------------------------------------------------- pictures

namespace {

bool IsTeal(DWORD p) {
    // Example: 0x00209AA0 has r 32, g 154 and b 160, so green exceeds 120, leads red by 122 and
    // blue is above 90, and the pixel counts as teal.
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return g > 120 && g - r > 70 && b > 90;
}

}  // namespace

Pixels Pixels::Grab(HWND hWnd) {
    Pixels p;
    RECT rc = {};
    GetClientRect(hWnd, &rc);
    POINT tl = {0, 0};
    ClientToScreen(hWnd, &tl);
    // Client coordinates are moved to the screen, because the pixels are taken from the screen and
    // not from the window.
    OffsetRect(&rc, tl.x, tl.y);
    p.m_px = GrabScreen(rc);
    p.m_cx = rc.right - rc.left;
    p.m_cy = rc.bottom - rc.top;
    // When the capture fails, the size is zero, so At returns 0 and the shares come out as 0.0.
    if (p.m_px.empty()) p.m_cx = p.m_cy = 0;
    return p;
}

DWORD Pixels::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_cx || y >= m_cy) return 0;
    return m_px[static_cast<size_t>(y) * m_cx + x];
}

double Pixels::TealShare(const RECT& rc) const {
    int total = 0, teal = 0;
    for (int y = rc.top; y < rc.bottom; ++y)
        for (int x = rc.left; x < rc.right; ++x) {
            // Only pixels inside the picture are counted, so a rectangle partly off the window is
            // judged by its visible part.
            if (x < 0 || y < 0 || x >= m_cx || y >= m_cy) continue;
            ++total;
            if (IsTeal(At(x, y))) ++teal;
        }
    return total ? static_cast<double>(teal) / total : 0.0;
}

double Pixels::OutlineShare(const RECT& rc, DWORD colour) const {
    return OutlineShareOf(rc, colour, [this](int x, int y) { return At(x, y); });
}

std::wstring FocusMarkedControl(HWND hWnd, Layout& layout, const std::vector<std::wstring>& names) {
    const Pixels px = Pixels::Grab(hWnd);
    const RECT rcClient = {0, 0, px.Width(), px.Height()};
    std::wstring found;
    for (const std::wstring& name : names) {
        if (!layout.Has(name, px.Width(), px.Height())) continue;
        RECT rc = layout.Rect(name, px.Width(), px.Height());
        // The mark's lines are a pixel wide at 96 DPI, scaled like the rest.
        const int line = std::max(1, MulDiv(1, static_cast<int>(ScreenDpi()), 96));
        // Growing by two lines, clipping to the client and shrinking by one puts the outline
        // checked one line outside the control. At the window edge it is one line inside the
        // client instead.
        InflateRect(&rc, 2 * line, 2 * line);
        IntersectRect(&rc, &rc, &rcClient);
        InflateRect(&rc, -line, -line);
        if (px.OutlineShare(rc, 0x202020) > 0.9) {
            // The search stops at a second marked control and reports that case rather than either
            // name.
            if (!found.empty()) return L"(more than one)";
            found = name;
        }
    }
    return found;
}

bool WaitFocusMark(HWND hWnd, Layout& layout, const std::vector<std::wstring>& names, const std::wstring& name,
                   std::wstring* seen, DWORD timeoutMs) {
    std::wstring last;
    // Checked every 50 ms; last always holds the most recent reading, even on success.
    const bool ok = WaitFor([&] { return (last = FocusMarkedControl(hWnd, layout, names)) == name; }, timeoutMs, 50);
    if (seen) *seen = last;
    return ok;
}

int Pixels::TealRun(int x0, int y) const {
    int n = 0;
    while (x0 + n < m_cx && IsTeal(At(x0 + n, y))) ++n;
    return n;
}

// ---------------------------------------------------------------- the setup program

std::wstring CopyDelivery(const std::wstring& tag) {
    const std::wstring dir = NewTempDir(L"kelo_setup_" + tag);
    // An empty string signals failure, whether the temporary folder or the copy failed.
    if (dir.empty() || !CopyTree(DeliveryDir(), dir)) return std::wstring();
    return dir;
}

const char* PageName(Page page) {
    switch (page) {
    case Page::Folder:
        return "folder";
    case Page::License:
        return "licence";
    case Page::Progress:
        return "progress";
    case Page::Finish:
        return "finish";
    default:
        return "unknown";
    }
}

// Each layout is loaded on first use and kept for the rest of the process.
Layout& SetupLayout() {
    static std::unique_ptr<Layout> s_layout = Layout::Load(L"SetupDlg.xml");
    return *s_layout;
}

Layout& MsgBoxLayout() {
    static std::unique_ptr<Layout> s_layout = Layout::Load(L"MsgBoxDlg.xml");
    return *s_layout;
}

Layout& UninstLayout() {
    static std::unique_ptr<Layout> s_layout = Layout::Load(L"UninstSkin", L"UninstDlg.xml");
    return *s_layout;
}

void ClickControl(HWND hWnd, Layout& layout, const std::wstring& name, DWORD afterMs) {
    const SIZE sz = ClientSize(hWnd);
    // The failure is non-fatal, so the test goes on and the click is still posted.
    if (!layout.Has(name, sz.cx, sz.cy)) ADD_FAILURE() << "the layout has no control " << ToGbk(name);
    PostClick(hWnd, layout.Center(name, sz.cx, sz.cy), afterMs);
}

double TealShareOf(HWND hWnd, Layout& layout, const std::wstring& name) {
    const SIZE sz = ClientSize(hWnd);
    RECT rc = layout.Rect(name, sz.cx, sz.cy);
    // The 4-pixel inset skips the button's rounded corners, where the background shows through.
    InflateRect(&rc, -4, -4);
    return Pixels::Grab(hWnd).TealShare(rc);
}

Page SetupPageOf(HWND hWnd) {
    if (!IsWindow(hWnd)) return Page::Unknown;
    HWND hEdit = FindChild(hWnd, L"Edit");
    // The order matters: the path edit is checked before the licence's rich edit, and only when
    // neither is visible does the button colour decide between the last two pages.
    if (hEdit && IsWindowVisible(hEdit)) return Page::Folder;
    HWND hRich = FindChild(hWnd, L"RichEdit");
    if (hRich && IsWindowVisible(hRich)) return Page::License;
    // Pages 2 and 3 differ in the finish button, drawn in teal.
    return TealShareOf(hWnd, SetupLayout(), L"btnStartExe") > 0.5 ? Page::Finish : Page::Progress;
}

bool WaitSetupPage(HWND hWnd, Page page, DWORD timeoutMs) {
    return WaitFor([&] { return SetupPageOf(hWnd) == page; }, timeoutMs, 100);
}

SetupRun::SetupRun(const std::wstring& folder) : m_folder(folder) {}

SetupRun::~SetupRun() {
    // A run started through a launcher has no own process, so the setup is also ended by its pid;
    // it is ended before the launcher.
    m_proc.Kill();
    if (m_pid && !m_proc.IsRunning()) {
        const AutoCloseHandle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, m_pid));
        if (h) {
            TerminateProcess(h.Get(), 1);
            WaitForSingleObject(h.Get(), 10000);
        }
    }
    m_launcher.Kill();
}

bool SetupRun::Start(const std::wstring& workDir) {
    if (!m_proc.Start(m_folder + L"\\" + Product::kSetupExe, L"", workDir.empty() ? m_folder : workDir)) return false;
    m_pid = m_proc.Pid();
    // The pid narrows the window search to this run's process, so another setup window on the
    // desktop is not taken.
    m_hWnd = WaitForVisibleWindow(kSetupClass, kSetupTitle, m_pid, 30000, kSetupPollMs);
    return m_hWnd != nullptr;
}

bool SetupRun::StartThrough(const std::wstring& launcherExe) {
    const std::wstring setupExe = m_folder + L"\\" + Product::kSetupExe;
    if (!m_launcher.Start(launcherExe, L"\"" + setupExe + L"\"", m_folder)) return false;
    // The setup is a child of the launcher, so its pid is not known in advance; any process's
    // window is accepted and the pid is taken from it.
    m_hWnd = WaitForVisibleWindow(kSetupClass, kSetupTitle, 0, 30000, kSetupPollMs);
    if (!m_hWnd) return false;
    GetWindowThreadProcessId(m_hWnd, &m_pid);
    return true;
}

bool SetupRun::StartProgram(const std::wstring& exe, const std::wstring& args, const std::wstring& workDir) {
    if (!m_launcher.Start(exe, args, workDir)) return false;
    // This waits longer than the other starts because the starter unpacks the setup folder first.
    m_hWnd = WaitForVisibleWindow(kSetupClass, kSetupTitle, 0, 60000, kSetupPollMs);
    if (!m_hWnd) return false;
    GetWindowThreadProcessId(m_hWnd, &m_pid);
    return true;
}

HWND SetupRun::PathEdit() const { return FindChild(m_hWnd, L"Edit"); }

std::wstring SetupRun::PathText() const { return WindowText(PathEdit()); }

void SetupRun::Click(const wchar_t* control) { ClickControl(m_hWnd, SetupLayout(), control); }

void SetupRun::TypePath(const std::wstring& text) { TypeInto(PathEdit(), text); }

Page SetupRun::CurrentPage() const { return SetupPageOf(m_hWnd); }

bool SetupRun::WaitPage(Page page, DWORD timeoutMs) { return WaitSetupPage(m_hWnd, page, timeoutMs); }

double SetupRun::TealShareOf(const wchar_t* control) const { return e2e::TealShareOf(m_hWnd, SetupLayout(), control); }

int SetupRun::ProgressFill() const {
    const SIZE sz = ClientSize(m_hWnd);
    const RECT rc = SetupLayout().Rect(L"instProgress", sz.cx, sz.cy);
    // The lower half of the bar has no highlight.
    return Pixels::Grab(m_hWnd).TealRun(rc.left, rc.bottom - 2);
}

namespace {

// Every control of the wizard and of the message box that the keyboard reaches.
const std::vector<std::wstring>& WizardTabStops() {
    static const std::vector<std::wstring> names = {L"editPath",    L"btnSelPath", L"btnInstall",   L"ckOk",
                                                    L"btnProtocal", L"btnBack",    L"editProtocal", L"btnStartExe",
                                                    L"minBtn",      L"closeBtn"};
    return names;
}

// The pages put their buttons in the same places: only the shown page's count.
std::vector<std::wstring> BoxTabStops(int page) {
    // The message box shows one of four button pages; any page number above 2 gets the last set.
    switch (page) {
    case 0:
        return {L"btnNo", L"btnYes", L"closeBtn"};
    case 1:
        return {L"btnSingleYes", L"closeBtn"};
    case 2:
        return {L"btnCancel", L"btnOk", L"closeBtn"};
    default:
        return {L"btnSingleOk", L"closeBtn"};
    }
}

}  // namespace

bool SetupRun::Key(UINT vk, bool shift) { return TypeKey(m_hWnd, vk, shift); }

std::wstring SetupRun::FocusMarked() const {
    // Controls of hidden pages lie where the shown page has others: only
    // the shown page's are looked for.
    std::vector<std::wstring> names;
    const Page page = CurrentPage();
    for (const std::wstring& n : WizardTabStops()) {
        // Controls belonging to a page are kept only while that page is shown; minBtn and closeBtn
        // are always kept.
        const bool onFolder =
            n == L"editPath" || n == L"btnSelPath" || n == L"btnInstall" || n == L"ckOk" || n == L"btnProtocal";
        const bool onLicence = n == L"btnBack" || n == L"editProtocal";
        const bool onFinish = n == L"btnStartExe";
        if ((onFolder && page != Page::Folder) || (onLicence && page != Page::License) ||
            (onFinish && page != Page::Finish))
            continue;
        names.push_back(n);
    }
    return FocusMarkedControl(m_hWnd, SetupLayout(), names);
}

bool SetupRun::WaitFocusMark(const std::wstring& name, std::wstring* seen) const {
    std::wstring last;
    // Checked every 50 ms for 5 seconds.
    const bool ok = WaitFor([&] { return (last = FocusMarked()) == name; }, 5000, 50);
    if (seen) *seen = last;
    return ok;
}

std::wstring SetupRun::FocusMarkedInBox(HWND hBox, int page) const {
    return FocusMarkedControl(hBox, MsgBoxLayout(), BoxTabStops(page));
}

bool SetupRun::WaitFocusMarkInBox(HWND hBox, int page, const std::wstring& name, std::wstring* seen) const {
    return e2e::WaitFocusMark(hBox, MsgBoxLayout(), BoxTabStops(page), name, seen);
}

bool SetupRun::Screenshot(const std::wstring& name) const {
    // In place: a message box of the setup must stay above its window.
    return SaveScreenshot(m_hWnd, name, 24, 400, Raise::InPlace);
}

HWND SetupRun::MessageBox() const {
    // Only boxes of this run's process count, and only once they are visible.
    HWND h = FindTopWindow(kMsgBoxClass, nullptr, m_pid);
    return h && IsWindowVisible(h) ? h : nullptr;
}

HWND SetupRun::WaitMessageBox(DWORD timeoutMs) const {
    HWND h = nullptr;
    WaitFor([&] { return (h = MessageBox()) != nullptr; }, timeoutMs, kSetupPollMs);
    // The box is sized to its text after it was created, before its message loop runs.
    if (h && !WaitAnswers(h, timeoutMs)) return nullptr;
    return h;
}

void SetupRun::ClickInMessageBox(HWND hBox, const wchar_t* control) const {
    ClickControl(hBox, MsgBoxLayout(), control);
}

HWND SetupRun::WaitFolderBrowser(DWORD timeoutMs) const {
    HWND h = nullptr;
    const bool shown = WaitFor(
        [&] {
            // "#32770" is the standard dialog class. The dialog counts as shown only once its
            // SysTreeView32 child exists, so callers can read the tree right away.
            return (h = FindTopWindow(L"#32770", nullptr, m_pid)) != nullptr && IsWindowVisible(h) &&
                   FindChild(h, L"SysTreeView32") != nullptr;
        },
        timeoutMs, kSetupPollMs);
    return shown ? h : nullptr;
}

bool SetupRun::WaitExit(DWORD timeoutMs, DWORD* pExitCode) {
    DWORD code = STILL_ACTIVE;
    // A directly started process is waited on through its handle; otherwise the process is opened
    // by the pid taken from its window.
    if (m_proc.Pid()) {
        code = m_proc.WaitExit(timeoutMs);
    } else if (m_pid) {
        const AutoCloseHandle h(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, m_pid));
        if (h && WaitForSingleObject(h.Get(), timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(h.Get(), &code);
    }
    if (pExitCode) *pExitCode = code;
    // On a timeout, or when the process cannot be opened, the code stays STILL_ACTIVE and the
    // result is false.
    return code != STILL_ACTIVE;
}

size_t InstallLogSize() { return ReadFileBytes(LogPath(Product::kInstallLog)).size(); }

std::wstring InstallLogSince(size_t from) {
    const std::string bytes = ReadFileBytes(LogPath(Product::kInstallLog));
    // An offset at or past the end gives an empty string; the remaining bytes are decoded with the
    // ANSI code page.
    if (from >= bytes.size()) return std::wstring();
    return FromCodePage(bytes.substr(from), CP_ACP);
}

}  // namespace e2e
