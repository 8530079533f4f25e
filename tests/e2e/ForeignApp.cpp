// A long-running program of another vendor, for the tests that run copies of
// it under the product's program names ("Update.exe", "Uninst.exe",
// "KeloPdfReader.exe") from a folder of that vendor: one window, titled with
// its own file name, until it is closed or ended. Its version block names
// that vendor's product (ForeignApp.rc), not this one.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p; ++p)
        if (*p == L'\\') name = p + 1;

    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = L"OstvikSyncWnd";
    RegisterClassW(&wc);
    CreateWindowExW(0, wc.lpszClassName, name, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, instance,
                    nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
