// The update lands whole or not at all. The package is unpacked and checked
// in a staging folder inside the "Update" folder (same volume) while the
// installation stays untouched; then the switch moves each replaced file
// aside into a backup folder and the new file into place, by renames, after a
// journal of every step has been flushed to disk. A failed step undoes the
// steps done, in reverse; a run that was killed is brought back to one whole
// state by Recover at the next start, from the journal.
//
// Each run stages and backs up in folders of its own ("~staging-<time>",
// "~backup-<time>", named in the journal), never in those of an earlier
// run: a file that Windows would not let an earlier run delete (a program
// or DLL still in use) stays behind without blocking the next update, and
// is deleted at the next restart. Renames and openings that another program
// refuses for a moment are tried again (FileRetry.h).
//
// Someone without administrator rights may be able to write inside the
// installation: no rename or removal acts on a path that a link crosses
// below the installation folder, looked at as the step is taken (and again
// before each retry), the journal is read only up to the size this program
// writes, and it is carried out only where nobody but the administrators
// could have written it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "ThreadHelper.h"

class CPackageFile;
class CZipManager;

class CUpdateStage {
public:
    // installDir: the installation folder without trailing backslash.
    // hStop: an event that asks the unpacking and the switch to stop between
    // entries and steps (a switch stopped part-way is undone); may be null.
    explicit CUpdateStage(const std::wstring& installDir, HANDLE hStop = nullptr);
    // The same for a worker's stop request, whose flag the unpacking reads
    // before each entry without a call into the system.
    CUpdateStage(const std::wstring& installDir, const StopSignal& stop);
    CUpdateStage(const CUpdateStage&) = delete;
    CUpdateStage& operator=(const CUpdateStage&) = delete;

    // Brings an installation left by a killed run back to one whole state:
    // rolled back, or finished when the journal shows every file in place;
    // then removes a stale staging or backup folder. Logs what it did.
    // False when a journal remains that could not be carried out.
    // Unless journalTrusted (JournalHeldByAdministrators) the journal is
    // neither carried out nor deleted: it is renamed aside, so that no later
    // start reads it, with one log line, and nothing it names is moved.
    bool Recover(bool journalTrusted);

    // Whether the journal may be believed: the journal file and the "Update"
    // folder are owned by the administrators and nobody else may change
    // either (EntryControl, FolderSecurity.h). Anyone else could have
    // written it, and the backups it names, to have files of their own
    // moved into the installation. To be asked before the folder gets its
    // protected list, which makes all that lies there the administrators'
    // whoever wrote it. False without a journal: one that a user puts there
    // after this look, while the folder is being protected, is not believed.
    bool JournalHeldByAdministrators() const;

    // Opens the package for the run (CPackageFile: held unchangeable until
    // it is closed, after the switch). Logs a failure other than a missing file.
    bool OpenPackage(CPackageFile& package) const;

    // Checks the package against itself, the installation and the free
    // space, then unpacks it into the staging folder, all through the
    // package's one handle. Nothing in the installation changes. Logs the
    // entry or file that stopped it (a package that is not open, too).
    bool Stage(const CPackageFile& package);

    // Installed files (full paths) that the switch will replace, once Stage
    // has succeeded.
    std::vector<std::wstring> ReplacedFiles() const;

    // Moves the staged files into the installation; on a failed step the
    // installation is put back as it was. Stage must have succeeded.
    bool Switch();

    // After a switch: removes the backups, the staging folder and the journal.
    // After a failure: removes what staging left (never a journal still needed).
    // Both remove the staging and backup folders of earlier runs too; what
    // cannot be deleted is scheduled for deletion at the next restart.
    void Finish();
    void Discard();
    // Removes the "Update" folder with everything in it, as far as no link
    // is met; a stop request ends the removal. What cannot be deleted is
    // scheduled for deletion at the next restart.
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

    // Names inside the "Update" folder: the beginnings of the staging and
    // backup folders' names (a package may put nothing under a name that
    // begins so), and the journal.
    static const wchar_t kStagingFolder[];
    static const wchar_t kBackupFolder[];
    static const wchar_t kJournalFile[];
    // What a journal that was not believed is renamed to.
    static const wchar_t kRefusedJournalFile[];

    // Folders of this run, empty until Stage has named them (or Recover
    // has read them from a journal).
    const std::wstring& StagingDir() const { return m_strStagingDir; }
    const std::wstring& BackupDir() const { return m_strBackupDir; }

private:
    // kPlaceFolder moves a staged folder that the installation lacks into
    // place whole: one rename for everything below it. kBackup moves an
    // installed file aside, kPlace a staged file into place.
    enum StepKind { kPlaceFolder, kBackup, kPlace };
    struct Step {
        StepKind kind;
        std::wstring rel;  // relative to the installation, backslashes
    };

    // Reads the package's entries through zip and checks them against each
    // other, the installation and the free space; keeps the files and
    // folders to stage. Logs what stops it.
    bool PlanChecks(const CPackageFile& package, CZipManager& zip);
    // Unpacks every entry into the staging folder; what was unpacked is
    // removed again on a failure (a stop request leaves it for the next start).
    bool Unpack(CZipManager& zip);
    // Names this run's staging and backup folders after the time, with a
    // counter when a folder of that name is still there.
    bool NameRunFolders();
    void SetRunFolders(const std::wstring& stagingName, const std::wstring& backupName);
    // Staging and backup folders of any run found in the "Update" folder (names).
    std::vector<std::wstring> RunFolders() const;
    bool WriteJournal(const std::vector<Step>& steps);
    bool AppendJournalLine(const std::string& line);
    // Also gives the names of the run's folders that the journal records.
    bool ReadJournal(std::vector<Step>* steps, bool* begun, bool* done, std::wstring* stagingName,
                     std::wstring* backupName) const;
    // The journal's bytes; false when it cannot be read or is longer than
    // this program writes.
    bool ReadJournalText(std::string* text) const;
    // False for anything that this program did not write.
    static bool ParseJournal(const std::string& text, std::vector<Step>* steps, bool* begun, bool* done,
                             std::wstring* stagingName, std::wstring* backupName);
    bool DoStep(const Step& step);
    // Every rename and removal below goes through these. Each looks, at that
    // moment, at every component of its paths below the installation folder
    // ("Update", "~staging" and "~backup" themselves included) and refuses
    // to act when one is a link (junction, symbolic link, mount point): that
    // would carry the step to wherever the link points. A refusal is logged
    // under func and fails the step like any failed rename.
    bool CrossesLink(const wchar_t* func, const std::wstring& path) const;
    // A rename refused for a moment is tried again (FileRetry.h); hStop ends
    // the tries: the switch's own steps give way to a stop request, the
    // steps that undo never do.
    bool Move(const wchar_t* func, const std::wstring& from, const std::wstring& to, HANDLE hStop) const;
    // A rename that makes the target's missing parents (below base) only
    // when the plain rename finds none: the common case costs one call.
    bool MoveWithParents(const wchar_t* func, const std::wstring& from, const std::wstring& base,
                         const std::wstring& rel, HANDLE hStop) const;
    // Removes the entry and everything below it, read-only files included;
    // what lies below a link is never reached. A file or folder that cannot
    // be deleted is scheduled for deletion at the next restart (files before
    // the folders that hold them). False when something stays.
    bool RemoveTree(const wchar_t* func, const std::wstring& path, HANDLE hStop) const;
    bool RemoveJournal(const wchar_t* func) const;
    // Renames the journal to a free name beside it ("update.journal.refused",
    // then "-2" and on); logs the one line of the refusal either way.
    bool SetJournalAside(const wchar_t* func) const;
    // For the journal's openings: its path looked at again before every try.
    std::function<bool()> JournalWayCheck(const wchar_t* func) const;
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
    std::wstring m_strStagingName;
    std::wstring m_strBackupName;
    std::wstring m_strStagingDir;
    std::wstring m_strBackupDir;
    std::wstring m_strJournal;
    HANDLE m_hStop;
    const StopSignal* m_pStop = nullptr;

    // Staged files (relative names) and the folders the package needs.
    std::vector<std::wstring> m_files;
    std::vector<std::wstring> m_folders;
};
