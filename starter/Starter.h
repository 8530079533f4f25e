// The starter: one signed file that a person downloads and starts. Its image
// carries where its payload lies in the file, how long it is and its SHA-256;
// the payload, appended after the image, is the delivered setup folder as one
// .xz stream (a list of files, see make_starter.py). The starter checks the
// whole payload against that hash before it creates anything, unpacks it into
// a fresh folder that only administrators and SYSTEM can write, starts the
// setup program from there as its child, waits for it and removes the folder.
//
// Two holes of such programs are kept shut: nothing is unpacked where the
// user (or any program of the user's) could replace it before the elevated
// setup loads it, and no DLL is taken from the starter's own folder, usually
// the user's downloads.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace starter {

// Where the payload lies in the starter's file; written into the image at
// build time by make_starter.py, which finds it by its first 16 bytes.
struct PayloadMark {
    char magic[16];
    uint64_t offset;
    uint64_t length;
    uint8_t sha256[32];
};

// The mark of this program's own image.
PayloadMark OwnPayloadMark();

// What the starter says and returns.
enum class StartResult {
    Ok,
    Damaged,      // the payload is missing, cut short, altered or not readable as a list
    NoFolder,     // the unpacking folder could not be made
    WriteFailed,  // a file could not be written (disk full, ...)
    SetupFailed,  // the setup program could not be started
};

// Exit codes of the starter when it does not get as far as the setup
// program (which otherwise gives the exit code).
constexpr DWORD kExitDamaged = 2;
constexpr DWORD kExitFailed = 1;

// Reads the payload's bytes [offset, offset + length) of the open file in
// chunks and compares their SHA-256 with the mark's. False when the file is
// shorter, a read fails or the hash differs.
bool VerifyPayload(HANDLE hFile, const PayloadMark& mark);

// A name from the payload's list that may be written below the unpacking
// folder: relative, parts separated by "\", none empty, "." or "..", no
// drive, stream (":"), wildcard or control character, no part that Windows
// takes for a device ("CON", "nul.txt", "COM1", ...) or would silently change
// (trailing dot or space).
bool IsSafeRelativeName(const std::wstring& name);

// Called now and then while unpacking, with the bytes of the payload read so far.
typedef void(CALLBACK* UnpackProgress)(void* context, uint64_t done, uint64_t total);

// Unpacks the payload (already verified) into folder, which exists and is
// empty. Each file is created new; a name the list should not hold is
// Damaged. Streams: memory does not grow with the payload.
StartResult UnpackPayload(HANDLE hFile, const PayloadMark& mark, const std::wstring& folder,
                          UnpackProgress progress = nullptr, void* context = nullptr);

// The folder's random part: fills the buffer from the system's random
// generator. Tests put a function of their own here (to make a name collide
// with an existing folder). Returns the previous one.
typedef bool (*RandomSource)(BYTE* buffer, DWORD size);
RandomSource SetRandomSource(RandomSource source);

// Creates a directory with the security descriptor given (CreateDirectoryW);
// the folder must not exist yet. Tests put a function of their own here to
// see the list the folder is created with: Wine keeps none. Returns the
// previous one.
typedef BOOL (*FolderCreator)(const std::wstring& path, SECURITY_ATTRIBUTES* sa);
FolderCreator SetFolderCreator(FolderCreator creator);

// The list the unpacking folder is created with: owned by Administrators,
// full control for SYSTEM and Administrators only, passed on to everything
// in it, nothing inherited from the temporary folder above.
constexpr wchar_t kUnpackFolderSddl[] = L"O:BAG:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// "<parent>\KeloSetup-<16 hex digits>", created with that list; a name that
// exists already is never used, another random one is tried. Empty on
// failure, with the system's error code in error.
std::wstring CreateUnpackFolder(const std::wstring& parent, DWORD* error = nullptr);

// The system's own temporary folder ("%SystemRoot%\Temp").
std::wstring SystemTempFolder();

// The arguments of a command line after the program's name, as they stand.
std::wstring ArgumentsOf(const wchar_t* commandLine);

// Starts "<folder>\KeloPdfReaderSetup.exe" with the arguments, folder as its
// working folder, waits for it and gives its exit code. False when it could
// not be started.
bool RunSetup(const std::wstring& folder, const std::wstring& arguments, DWORD* exitCode);

// Removes the folder and all in it; what is busy is left for removal at the
// next restart. True when it is gone now.
bool RemoveUnpackFolder(const std::wstring& folder);

}  // namespace starter
