// The few services of the host that differ between POSIX and Windows: loading
// the module, Ctrl-C, the terminal, and file operations the standard library
// lacks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fxhost {

// Loads a shared module by path; null and a reason when it cannot be loaded.
void* LoadSharedModule(const std::filesystem::path& path, std::string& error);
void* FindModuleSymbol(void* module, const char* name);
// The file of the connectivity library a loaded module uses; empty when unknown.
std::filesystem::path ConnectivityLibraryOf(void* module);

// The folder of the running program.
std::filesystem::path ProgramFolder();

// The command line as UTF-8 words. Windows hands main() its words in the ANSI
// code page, which loses every character outside it, so they are read again
// as UTF-16 there.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Text written to a Windows console is taken as UTF-8; elsewhere nothing.
void UseUtf8Console();

// Sets an environment variable unless it is set already.
void SetEnvironmentDefault(const char* name, const std::string& value);
bool HasEnvironment(const char* name);

// Ctrl-C (SIGINT, SIGTERM; the console's Ctrl-C on Windows) sets a flag that
// the host polls, so that what runs stops at its next step. During a call to
// the phone (PhoneCall) the first one also says that the copy is asked to
// stop, and when the phone has not given the call back within the wait (5 s;
// FXHOST_TEST_CANCEL_WAIT_MS for tests) one line says that fxhost waits on
// it. A second Ctrl-C removes the partial files (AddPartialFile) and ends the
// program at once with exitCode.
void InstallInterruptHandler(int exitCode);
bool Interrupted();

// Marks a call that waits on the phone for as long as it lives.
class PhoneCall {
public:
    PhoneCall();
    ~PhoneCall();
    PhoneCall(const PhoneCall&) = delete;
    PhoneCall& operator=(const PhoneCall&) = delete;
};

// The files of the host's own under their partial names, from their making
// until they are removed or have their final names: a second Ctrl-C removes
// those that are left before the program ends.
void AddPartialFile(const std::filesystem::path& path);
void DropPartialFile(const std::filesystem::path& path);

enum class Stream { In, Out, Err };
bool IsTerminal(Stream stream);
// Columns of the terminal on standard error; 80 when unknown.
int TerminalWidth();

// Moves a finished file to its final name, never replacing a file there.
enum class CommitResult { Ok, Exists, Failed };
CommitResult CommitNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                             std::error_code& error);

// Size and modification time (100 ns units since 1601, as FILETIME) of a
// regular file, in one call.
bool RegularFileInfo(const std::filesystem::path& file, uint64_t& size, uint64_t& modified);
#if !defined(_WIN32)
// The same of an open file.
bool RegularFileInfo(int fd, uint64_t& size, uint64_t& modified);
#endif

// A folder the host may write into: it exists, is a folder, and neither the
// system nor its permission bits forbid writing (a superuser is held to the
// bits too, so that a folder marked read-only stays untouched).
bool FolderWritable(const std::filesystem::path& folder, std::string& why);

// An advisory lock on a file, held until the object goes (or the process
// ends, also by kill -9: the system drops it then).
class FileLock {
public:
    enum class Result { Locked, Busy, Failed };
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Creates the file when missing. Busy only when `wait` is false and
    // another process holds it.
    Result Acquire(const std::filesystem::path& file, bool wait, std::error_code& error);

private:
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Puts the data and folder entries of these files on stable storage. On
// Linux one syncfs per file system they live on; elsewhere each file is
// flushed. False and the first error when the system refuses.
bool SyncToDisk(const std::vector<std::filesystem::path>& files, std::error_code& error);

// The identifier of this process.
unsigned long ProcessId();
// Whether a process of that identifier runs now (true when unsure).
bool ProcessRuns(unsigned long id);

}  // namespace fxhost
