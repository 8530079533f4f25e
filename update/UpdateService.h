// The product's service around the switch. A running program keeps the
// files it was started from (and the DLLs it loaded) mapped: a switch that
// renames them away leaves the old program running beside the new files
// until the next restart. So when the service runs its program from the
// installation and the package replaces one of that program's files, the
// service is stopped before the switch (bounded, as the setup stops it) and
// started again after the switch or after its rollback. Otherwise it is
// left alone; the ending of the product's programs spares it too.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class CUpdateService {
public:
    // hStop: an event that ends the wait for the service (may be null).
    CUpdateService(const std::wstring& installDir, HANDLE hStop);
    // Starts the service again when this object stopped it and nobody did yet.
    ~CUpdateService();
    CUpdateService(const CUpdateService&) = delete;
    CUpdateService& operator=(const CUpdateService&) = delete;

    // Stops the service when it runs from the installation and one of
    // replacedFiles (full paths) is a file of its program. False when it had
    // to stop and has not within kServiceStopTimeoutMs, or a stop request
    // came first: the switch must not go on. Logs what it did and why.
    bool StopForSwitch(const std::vector<std::wstring>& replacedFiles);
    // Starts the service when StopForSwitch stopped it; once. Logged.
    void StartAgain();

private:
    // The service's program file and the modules its running process has
    // loaded, as comparable paths; those outside the installation left out.
    std::vector<std::wstring> ProgramFilesInInstallation(SC_HANDLE service, DWORD pid) const;
    bool WaitUntilStopped(SC_HANDLE service);

    std::wstring m_strInstallDir;
    HANDLE m_hStop;
    bool m_bStoppedByUs = false;
    bool m_bStarted = false;
};
