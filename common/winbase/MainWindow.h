// The programs' main window: how the skin is set up before it, and the
// window's first rectangle and styles. The uninstaller and the updater run
// their dialog with RunMainDialog; the setup program creates and shows its
// own with the same values, as it logs a failed creation and marks its
// start-up steps in between.
#pragma once

#include <UIlib.h>

#include <string>

namespace MainWindow {

// Window rectangle before the layout's own size takes over.
constexpr int kInitialWidth = 710;
constexpr int kInitialHeight = 470;
// WS_VISIBLE | WS_OVERLAPPEDWINDOW and WS_EX_APPWINDOW | WS_EX_STATICEDGE.
constexpr DWORD kStyle = 0x10CF0000;
constexpr DWORD kExStyle = 0x00060000;

// The library's instance, the skin folder beside the program ("UninstSkin")
// and the drop-shadow window class.
inline void StartSkin(HINSTANCE hInstance, const wchar_t* skinFolderName) {
    DuiLib::CPaintManagerUI::SetInstance(hInstance);
    DuiLib::CPaintManagerUI::SetResourcePath(DuiLib::CPaintManagerUI::GetInstancePath() + skinFolderName);
    CWndShadow::Initialize(hInstance);
}

// Creates the dialog's window centred and shown, then runs the message loop
// until the dialog, destroyed with its window, posts the quit message.
inline void RunMainDialog(DuiLib::CWindowWnd* pDlg, const std::wstring& title) {
    pDlg->Create(NULL, title.c_str(), kStyle, kExStyle, 0, 0, kInitialWidth, kInitialHeight);
    pDlg->CenterWindow();
    ::ShowWindow(pDlg->GetHWND(), SW_SHOW);
    DuiLib::CPaintManagerUI::MessageLoop();
}

}  // namespace MainWindow
