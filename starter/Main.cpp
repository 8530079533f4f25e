// Entry of the starter "KeloPdfReader_<channel>.exe": checks its payload,
// unpacks the setup folder into a folder only administrators can write,
// starts the setup program from there (which takes the channel from this
// program's file name), waits for it, removes the folder and gives back the
// setup's exit code.
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "DeployCommand.h"
#include "DllGuard.h"
#include "Owners.h"
#include "Product.h"
#include "Starter.h"

// Started from a download folder, where a web page may have left a DLL named
// like a system one: before any other static initialisation.
static DllSearchGuardInstaller g_DllSearchGuard __attribute__((init_priority(101)));

namespace {

// The progress window appears only when unpacking takes longer than this;
// usually the first thing a person sees is the setup's own window.
constexpr DWORD kProgressDelayMs = 500;
constexpr UINT kProgressRange = 1000;
constexpr wchar_t kProgressClass[] = L"KeloStarterProgress";

const wchar_t kTitle[] = L"KeloPDF阅读器";
const wchar_t kDamagedText[] = L"下载的安装程序已损坏，请重新下载后再运行。";
const wchar_t kFailedText[] = L"无法准备安装文件，请检查系统盘的剩余空间后重试。";

struct UnpackJob {
    HANDLE hFile;
    starter::PayloadMark mark;
    std::wstring folder;
    volatile LONG permille;
    starter::StartResult result;
};

void CALLBACK OnProgress(void* context, uint64_t done, uint64_t total) {
    UnpackJob* job = static_cast<UnpackJob*>(context);
    const LONG permille = total == 0 ? 0 : static_cast<LONG>(done * kProgressRange / total);
    ::InterlockedExchange(&job->permille, permille);
}

DWORD WINAPI UnpackThread(LPVOID pv) {
    UnpackJob* job = static_cast<UnpackJob*>(pv);
    job->result = starter::UnpackPayload(job->hFile, job->mark, job->folder, OnProgress, job);
    return 0;
}

LRESULT CALLBACK ProgressWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CLOSE) return 0;  // unpacking cannot be stopped half-way
    return ::DefWindowProcW(hWnd, msg, wParam, lParam);
}

// A small window with a standard progress bar (read by screen readers),
// sized for the screen's DPI.
HWND CreateProgressWindow(HINSTANCE hInstance, HWND* phBar) {
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_PROGRESS_CLASS};
    typedef BOOL(WINAPI * InitFn)(const INITCOMMONCONTROLSEX*);
    const HMODULE hComctl = LoadSystemDll(L"comctl32.dll");
    InitFn pfnInit = hComctl ? reinterpret_cast<InitFn>(reinterpret_cast<void*>(
                                   ::GetProcAddress(hComctl, "InitCommonControlsEx")))
                             : NULL;
    if (pfnInit != NULL) pfnInit(&icc);

    WNDCLASSEXW wc = {sizeof(wc)};
    wc.lpfnWndProc = ProgressWndProc;
    wc.hInstance = hInstance;
    wc.hCursor = ::LoadCursorW(NULL, IDC_WAIT);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kProgressClass;
    wc.hIcon = ::LoadIconW(hInstance, MAKEINTRESOURCEW(104));
    ::RegisterClassExW(&wc);

    const HDC hdc = ::GetDC(NULL);
    const int dpi = hdc ? ::GetDeviceCaps(hdc, LOGPIXELSY) : 96;
    if (hdc) ::ReleaseDC(NULL, hdc);
    const int cx = ::MulDiv(360, dpi, 96), cy = ::MulDiv(28, dpi, 96), margin = ::MulDiv(16, dpi, 96);
    RECT rc = {0, 0, cx + 2 * margin, cy + 2 * margin};
    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    ::AdjustWindowRect(&rc, style, FALSE);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    const int x = (::GetSystemMetrics(SM_CXSCREEN) - w) / 2, y = (::GetSystemMetrics(SM_CYSCREEN) - h) / 2;
    HWND hWnd = ::CreateWindowExW(0, kProgressClass, L"KeloPDF阅读器 - 正在准备安装", style, x, y, w, h, NULL, NULL,
                                  hInstance, NULL);
    if (hWnd == NULL) return NULL;
    *phBar = ::CreateWindowExW(0, PROGRESS_CLASSW, L"正在准备安装", WS_CHILD | WS_VISIBLE, margin, margin, cx, cy,
                               hWnd, reinterpret_cast<HMENU>(1), hInstance, NULL);
    ::SendMessageW(*phBar, PBM_SETRANGE32, 0, kProgressRange);
    ::ShowWindow(hWnd, SW_SHOW);
    ::UpdateWindow(hWnd);
    return hWnd;
}

// Unpacks on a worker thread; the window appears only once the delay passed,
// and never in an unattended run.
starter::StartResult Unpack(HINSTANCE hInstance, UnpackJob& job, bool quiet) {
    job.permille = 0;
    job.result = starter::StartResult::WriteFailed;
    AutoCloseHandle hThread(::CreateThread(NULL, 0, UnpackThread, &job, 0, NULL));
    if (!hThread) {
        UnpackThread(&job);
        return job.result;
    }
    const HANDLE hWorker = hThread.Get();
    HWND hWnd = NULL, hBar = NULL;
    const DWORD start = ::GetTickCount();
    for (;;) {
        const DWORD wait = ::MsgWaitForMultipleObjects(1, &hWorker, FALSE, 50, QS_ALLINPUT);
        if (wait == WAIT_OBJECT_0) break;
        MSG msg;
        while (::PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (!quiet && hWnd == NULL && ::GetTickCount() - start >= kProgressDelayMs) hWnd = CreateProgressWindow(hInstance, &hBar);
        if (hBar != NULL) ::SendMessageW(hBar, PBM_SETPOS, static_cast<WPARAM>(job.permille), 0);
    }
    if (hWnd != NULL) ::DestroyWindow(hWnd);
    return job.result;
}

// Says what went wrong to a person; an unattended run only ends, with the
// code deployment tools read as a failure.
int Fail(bool quiet, const wchar_t* text, DWORD windowedCode) {
    if (quiet) return kExitDeployFailed;
    ::MessageBoxW(NULL, text, kTitle, MB_OK | MB_ICONERROR);
    return static_cast<int>(windowedCode);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE /*hPrevInstance*/, LPWSTR /*lpCmdLine*/, int /*nCmdShow*/) {
    wchar_t self[MAX_PATH * 2] = {0};
    const DWORD n = ::GetModuleFileNameW(NULL, self, MAX_PATH * 2);
    // Held open until the folder is unpacked, writers refused: what was
    // checked is what is unpacked.
    AutoCloseHandle hFile(n > 0 && n < MAX_PATH * 2 ? ::CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, NULL,
                                                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL)
                                                    : INVALID_HANDLE_VALUE);
    // The setup's switches are passed on as they stand; an unattended run
    // (or one whose switches the setup will refuse) must not wait for anyone
    // here either: no progress window, no message box, and the exit code that
    // deployment tools read for a failure.
    const std::wstring arguments = starter::ArgumentsOf(::GetCommandLineW());
    const DeployCommand command = ParseDeployCommand(arguments.c_str(), true);
    const bool quiet = command.given && (!command.understood || command.silent);

    UnpackJob job = {};
    job.hFile = hFile.Get();
    job.mark = starter::OwnPayloadMark();
    if (!hFile || !starter::VerifyPayload(hFile.Get(), job.mark))
        return Fail(quiet, kDamagedText, starter::kExitDamaged);

    const std::wstring temp = starter::SystemTempFolder();
    job.folder = temp.empty() ? std::wstring() : starter::CreateUnpackFolder(temp);
    if (job.folder.empty()) return Fail(quiet, kFailedText, starter::kExitFailed);
    const starter::StartResult unpacked = Unpack(hInstance, job, quiet);
    hFile.Reset();
    if (unpacked != starter::StartResult::Ok) {
        starter::RemoveUnpackFolder(job.folder);
        const bool damaged = unpacked == starter::StartResult::Damaged;
        return Fail(quiet, damaged ? kDamagedText : kFailedText, damaged ? starter::kExitDamaged : starter::kExitFailed);
    }

    DWORD exitCode = starter::kExitFailed;
    const bool started = starter::RunSetup(job.folder, arguments, &exitCode);
    starter::RemoveUnpackFolder(job.folder);
    if (!started) return Fail(quiet, kFailedText, starter::kExitFailed);
    return static_cast<int>(exitCode);
}
