// The update lands whole or not at all. The package is unpacked and checked
// in a staging folder inside the "Update" folder (same volume) while the
// installation stays untouched; then the switch moves each replaced file
// aside into a backup folder and the new file into place, by renames, after a
// journal of every step has been flushed to disk. A failed step undoes the
// steps done, in reverse; a run that was killed is brought back to one whole
// state by Recover at the next start, from the journal.
//
// Someone without administrator rights may be able to write inside the
// installation: no rename or removal acts on a path that a link crosses
// below the installation folder, looked at as the step is taken, and the
// journal is read only up to the size this program writes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class CPackageFile;
class CZipManager;

class CUpdateStage {
public:
    // installDir: the installation folder without trailing backslash.
    // hStop: an event that asks the unpacking and the switch to stop between
    // entries and steps (a switch stopped part-way is undone); may be null.
    explicit CUpdateStage(const std::wstring& installDir, HANDLE hStop = nullptr);
    CUpdateStage(const CUpdateStage&) = delete;
    CUpdateStage& operator=(const CUpdateStage&) = delete;

    // Brings an installation left by a killed run back to one whole state:
    // rolled back, or finished when the journal shows every file in place;
    // then removes a stale staging or backup folder. Logs what it did.
    // False when a journal remains that could not be carried out.
    bool Recover();

    // Opens the package for the run (CPackageFile: held unchangeable until
    // it is closed, after the switch). Logs a failure other than a missing file.
    bool OpenPackage(CPackageFile& package) const;

    // Checks the package against itself, the installation and the free
    // space, then unpacks it into the staging folder, all through the
    // package's one handle. Nothing in the installation changes. Logs the
    // entry or file that stopped it (a package that is not open, too).
    bool Stage(const CPackageFile& package);

    // Moves the staged files into the installation; on a failed step the
    // installation is put back as it was. Stage must have succeeded.
    bool Switch();

    // After a switch: removes the backups, the staging folder and the journal.
    // After a failure: removes what staging left (never a journal still needed).
    void Finish();
    void Discard();
    // Removes the "Update" folder with everything in it, as far as no link
    // is met; a stop request ends the removal.
    void RemoveUpdateFolder() const;

    // True while a journal says the installation may be between two states.
    bool HasJournal() const;

    // Moments of a run at which tests act on the files, as another program
    // could: after the checks (the package held), and when the unpacking has
    // ended, before the switch. The program sets no hook.
    enum class Moment { kChecked, kUnpacked };
    using MomentHook = void (*)(Moment moment, const std::wstring& installDir);
    // Not synchronised: set it while no run is going. Returns the previous hook.
    static MomentHook SetMomentHook(MomentHook hook);

    // Names inside the "Update" folder.
    static const wchar_t kStagingFolder[];
    static const wchar_t kBackupFolder[];
    static const wchar_t kJournalFile[];

private:
    // kPlaceFolder moves a staged folder that the installation lacks into
    // place whole: one rename for everything below it. kBackup moves an
    // installed file aside, kPlace a staged file into place.
    enum StepKind { kPlaceFolder, kBackup, kPlace };
    struct Step {
        StepKind kind;
        std::wstring rel;  // relative to the installation, backslashes
    };

    bool PlanChecks(const CPackageFile& package, CZipManager& zip, unsigned long long* needBytes);
    bool WriteJournal(const std::vector<Step>& steps);
    bool AppendJournalLine(const std::string& line);
    bool ReadJournal(std::vector<Step>* steps, bool* begun, bool* done) const;
    bool DoStep(const Step& step);
    // Every rename and removal below goes through these. Each looks, at that
    // moment, at every component of its paths below the installation folder
    // ("Update", "~staging" and "~backup" themselves included) and refuses
    // to act when one is a link (junction, symbolic link, mount point): that
    // would carry the step to wherever the link points. A refusal is logged
    // under func and fails the step like any failed rename.
    bool CrossesLink(const wchar_t* func, const std::wstring& path) const;
    bool Move(const wchar_t* func, const std::wstring& from, const std::wstring& to) const;
    // A rename that makes the target's missing parents (below base) only
    // when the plain rename finds none: the common case costs one call.
    bool MoveWithParents(const wchar_t* func, const std::wstring& from, const std::wstring& base,
                         const std::wstring& rel) const;
    // Removes the entry and everything below it, read-only files included;
    // what lies below a link is never reached. False when something stays.
    bool RemoveTree(const wchar_t* func, const std::wstring& path, HANDLE hStop) const;
    bool RemoveJournal(const wchar_t* func) const;
    void RemoveLeftovers(const wchar_t* func) const;
    // Looks at every path that the steps lead to, before the first is done.
    bool StepsClear(const wchar_t* func, const std::vector<Step>& steps) const;
    // Undoes steps in reverse. Unless allDone (this run did each of them),
    // each undo looks at the files first, so steps that were journalled but
    // never done, or already undone, are skipped.
    bool Undo(const std::vector<Step>& steps, bool allDone);
    bool StopRequested() const;
    void Reached(Moment moment) const;

    std::wstring At(const std::wstring& rel) const;
    std::wstring Staged(const std::wstring& rel) const;
    std::wstring BackedUp(const std::wstring& rel) const;

    std::wstring m_strInstallDir;
    std::wstring m_strUpdateDir;
    std::wstring m_strStagingDir;
    std::wstring m_strBackupDir;
    std::wstring m_strJournal;
    HANDLE m_hStop;

    // Staged files (relative names) and the folders the package needs.
    std::vector<std::wstring> m_files;
    std::vector<std::wstring> m_folders;
};
