// The small seam between the tool and the operating system: claiming a name system-wide, lock files,
// the shell's "open", starting a process without a console window, the self-deletion script,
// and the console of a command-line program (echo of standard input, broken pipes).
// POSIX implementations (*_posix.cpp) and Win32 implementations (*_win32.cpp).
// This header and both implementations use only the C++ standard library (no Qt).
// All paths and names are UTF-8 text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A system-wide claim on a name, held until the object is destroyed or the process dies.
class NameClaim {
public:
    virtual ~NameClaim() = default;
};

// Claims `name` for the calling object. Returns nullptr when another process, or another
// claim object of this process, holds it already, and when the claim cannot be made at all
// (an empty name, a failing system call).
// Win32: a named mutex (backslashes in the name become '/', the only character the mutex
// namespace refuses). POSIX: an exclusive flock on a lock file in $XDG_RUNTIME_DIR (or in a
// private per-user folder below the temp folder), named from a sanitised prefix and a hash
// of the name, so any text is a safe file name. The lock is never shared with child processes.
std::unique_ptr<NameClaim> claimName(const std::string& name);

// Opens `path` with the desktop's default action for its type; a program is started.
// The started process inherits the current working folder. No shell interprets `path`.
// Returns false when nothing could be started.
bool shellOpen(const std::string& path);

// True when the desktop knows a program that opens the file at `path` (a document, not a
// program). POSIX: xdg-mime names a default application for the file's type; false also when
// xdg-mime is missing (then xdg-open is missing too). Win32: always true, as ShellExecute
// itself reports a type without a program and shellOpen then returns false.
bool hasDocumentOpener(const std::string& path);

// Starts argv[0] with the arguments argv[1..] without a console window and waits for it to
// end. Returns true when the process was started (whatever its exit status), false otherwise.
// POSIX: argv is passed as it is, no shell. Win32: a command line is built with the quoting
// rules of the C runtime, so each element arrives as one argument.
bool runProcessNoWindow(const std::vector<std::string>& argv);

// Opens the file manager on the folder of `path` with the file selected, where the desktop
// supports it (POSIX: the FileManager1 D-Bus service, else the folder is opened). Returns
// false when nothing could be started.
bool showInFileManager(const std::string& path);

// Appends `bytes` to the file at `path` (created when missing) and forces them to the disk
// before returning, so they survive a crash or a power cut right after. False when the file
// cannot be opened, or not all bytes could be written and synced.
// POSIX: O_APPEND, then fsync. Win32: FILE_APPEND_DATA, then FlushFileBuffers.
bool appendSynced(const std::string& path, const std::string& bytes);

// ---- files (platform_files_*.cpp) ----

// Opens the existing file at `path` for reading, but only when it is a regular file (links
// followed): a pipe, a device, a socket or a folder is never opened, so nothing blocks or reads
// without end. Returns a C runtime file descriptor that the caller closes, or -1; `not_regular`
// (when given) is set when the file exists but is not a regular file. Unlike the other
// functions, `path` is the name as the file system has it (POSIX: its bytes as they are).
// POSIX: stat first, then open with O_NONBLOCK and check the opened file again with fstat (the
// name may have been replaced in between); the descriptor is made blocking before it is returned.
// Win32: _wopen, then the handle must be a disk file.
int openRegularFileForReading(const std::string& path, bool* not_regular = nullptr);

// Lets only the file's owner read and write the open file `fd` (a C runtime file descriptor).
// Called before anything secret is written into it. POSIX: fchmod 0600. Win32: a protected
// access list that grants the current user full access and nobody else any.
bool restrictToOwner(int fd);

// Starts a hidden, detached script that deletes `target` once this process has let go of it:
// up to 200 tries about 100 ms apart, then the script deletes itself. With `folder_mode` the
// target is a whole folder and it is removed only when one of `folder_markers` (paths relative
// to the folder) exists in it; without a marker nothing is written or started and the result
// is false. The script is written into the folder that holds the target: "tmp.bat" on Win32,
// a uniquely named "tmp_XXXXXX.sh" on POSIX. POSIX: the script also waits until this process
// has exited before it deletes (an open file can be deleted there, so the exit is what
// "let go" means), and in folder mode checks the marker again right before removing.
bool startSelfDeletion(const std::string& target, bool folder_mode,
                       const std::vector<std::string>& folder_markers);

// Which file a name leads to: two names (or one name at two moments) lead to the same file when
// both numbers are equal. POSIX: the device and inode of stat (links followed). Win32: the
// volume's serial number and the file index of GetFileInformationByHandle.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// The identity of the file at `path`; false when there is no file there or it cannot be asked.
bool fileIdentity(const std::string& path, FileIdentity* out);

// Whether the calling user may read (and, with `write`, write) the file or folder at `path`, by
// its permissions as they are now (POSIX: access(2) with the real user; Win32: _waccess).
bool userMayAccess(const std::string& path, bool write);

// How a shared file or folder lets other users in. POSIX: the mode bits, whether the group may
// write and whether a folder hands its group to new files (setgid). Win32: access lists decide
// and nothing is reported (false for `known`).
struct SharingModes {
    bool known = false;
    unsigned mode = 0;           // the permission bits (07777)
    bool group_writable = false;
    bool setgid = false;
    unsigned long long owner = 0;  // user id
    unsigned long long group = 0;  // group id
};
bool sharingModes(const std::string& path, SharingModes* out);

// ---- processes and record files (platform_process_*.cpp) ----

// The calling process's id.
long long currentProcessId();

// True while a process with id `pid` exists on this machine (also when it belongs to another
// user); false once it has ended, and for ids that are not positive.
bool processAlive(long long pid);

// When the process `pid` started, as a number that differs between two processes that had the
// same id one after the other (POSIX: its start time in clock ticks since boot from /proc, with
// the boot's id mixed in; Win32: its creation time). 0 when it cannot be told.
unsigned long long processStartToken(long long pid);

// The login name of the user running the process; "" when it cannot be told.
std::string loginName();

// A file opened for appending only, kept open so that a later failure to write cannot come
// after the work it records. Each append reaches the disk (synced) before it returns.
class AppendFile {
public:
    virtual ~AppendFile() = default;
    // The file's size now.
    virtual long long size() = 0;
    // Up to `count` bytes from `offset` (a bounded read of the file's start or tail).
    virtual std::string readAt(long long offset, std::size_t count) = 0;
    // Appends every byte and syncs; false when not all bytes could be written and synced.
    virtual bool append(const std::string& bytes) = 0;
};

// Opens (creating it when missing) the file named by the file-system bytes `path` for reading
// and appending. Anything but a regular file (a folder, a FIFO, a device) is refused without
// waiting on it: nullptr with the reason in `error`.
std::unique_ptr<AppendFile> openAppendFile(const std::string& path, std::string* error);

// ---- lock files (platform_lock_*.cpp) ----

// The user's private folder for runtime files: $XDG_RUNTIME_DIR when it is usable, else a
// folder of the user's own below the temp folder (POSIX: <tmp>/trv470x-<uid>, mode 0700;
// Win32: the user's temp folder). "" when neither can be had.
std::string userRuntimeFolder();

// Creates the folder `path` and every missing folder above it, readable by the user only
// (POSIX: mode 0700). True when it exists as a folder afterwards.
bool makeUserFolders(const std::string& path);

// An exclusive lock on the file at `path` (created when missing, never following a link),
// taken without waiting. nullptr when another process, or another lock object of this process,
// holds it, or when the file cannot be opened; `error` (when given) then says which.
// POSIX: flock(LOCK_EX | LOCK_NB). Win32: LockFileEx(LOCKFILE_EXCLUSIVE_LOCK |
// LOCKFILE_FAIL_IMMEDIATELY). Either way the lock goes with the object or with the process.
std::unique_ptr<NameClaim> lockFileExclusive(const std::string& path, bool* held_elsewhere, std::string* error);

// ---- claims every user sees (platform_lock_*.cpp) ----

// The folder of the lock files shared by every process of every user on the machine. POSIX:
// <base>/trv470x-download-tool, where base is the first of /run/lock, /var/lock and /tmp that
// is a folder (not a link) writable by everyone with the sticky bit; the folder is made the same
// way (mode 1777) by whoever comes first, and is refused when it is a link, not a folder, or not
// open to everyone. Win32: "" (such claims are named mutexes, see below). "" with the reason in
// `error` when no such folder can be had.
std::string machineLockFolder(std::string* error);

// An exclusive claim on `key` (a plain file name: no '/' or '\\') that every process of every
// user on the machine sees, whatever its runtime folder; taken without waiting. nullptr when
// another process or claim object holds it (`held_elsewhere` set) or when it cannot be made
// (`error` says why).
// POSIX: flock on <machineLockFolder()>/<key>. The file is opened without following a link and
// without O_CREAT over another user's file (a sticky folder with fs.protected_regular refuses
// that), read-only and readable by everyone so that another user can lock it too, and checked
// after the lock to be still the file at that name (a holder that lets go removes its own file).
// Win32: a mutex named Global\trv470x-download-tool/<key>; one that another user made and this
// one may not open counts as held elsewhere.
std::unique_ptr<NameClaim> claimMachineWide(const std::string& key, bool* held_elsewhere, std::string* error);

// ---- console (platform_console_*.cpp) ----

// True when standard input is a terminal (a console on Win32).
bool stdinIsTerminal();

// True when standard error is a terminal (a console on Win32).
bool stderrIsTerminal();

// While an object of this class lives, what is typed on the terminal of standard input is not
// shown. Destroying it shows typed text again.
class HiddenInput {
public:
    virtual ~HiddenInput() = default;
};

// Turns the echo of standard input off. nullptr when standard input is not a terminal or its
// echo cannot be turned off. POSIX: the terminal is also put back when the process is ended by
// SIGINT, SIGTERM, SIGHUP or SIGQUIT while the echo is off.
std::unique_ptr<HiddenInput> hideStdinEcho();

// A write to a pipe whose reader has gone fails with an error instead of ending the process
// (POSIX: SIGPIPE is ignored). Nothing to do on Win32.
void ignoreBrokenPipe();

// Standard output is a pipe whose reader has gone (`| head` that has read enough), so a failed
// write there is no fault of the program.
bool stdoutReaderGone();

} // namespace platform
