// The system calls an import makes for each small file, replayed alone: no
// module, no library, no host code, one thread. What this takes is the least
// an import of the same files can take on this machine while it keeps its
// guarantees; bench/targets.py puts it beside rsync -a.
//
//   bench_import_floor SOURCE_FOLDER DEST_FOLDER
//
// SOURCE_FOLDER holds folders of files (a simulated phone's DCIM); each is
// copied to DEST_FOLDER/<folder>/<file>. Per file, in order:
//   the destination check: the target looked up, the folder's attributes, the
//     write probe (an unnamed file made and closed), the free space;
//   the library's copy: the phone file opened and looked at, the target and
//     the folder looked up, an unnamed file, the data, the phone's time, the
//     link under the partial name, both closed;
//   the host's: the copy's size, its bytes read back for the digest, the
//     rename to the final name that never replaces a file.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

bool CopyOne(const std::string& from, const std::string& folder, const std::string& partial, const std::string& final) {
    static char block[512 * 1024];
    struct stat st {};
    struct statfs fs {};
    // The destination check.
    (void)stat(partial.c_str(), &st);
    if (stat(folder.c_str(), &st) != 0) return false;
    const int probe = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0) return false;
    close(probe);
    if (statfs(folder.c_str(), &fs) != 0) return false;
    // The library's copy.
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int in = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, from.c_str(), &how, sizeof how));
    if (in < 0) in = open(from.c_str(), O_RDONLY | O_CLOEXEC);  // a kernel without openat2
    if (in < 0 || fstat(in, &st) != 0) return false;
    const off_t size = st.st_size;
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    (void)stat(partial.c_str(), &st);
    (void)stat(folder.c_str(), &st);
    const int out = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (out < 0) return false;
    for (off_t left = size; left > 0;) {
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
        if (n <= 0) return false;
        left -= n;
    }
    if (futimens(out, times) != 0) return false;
    if (linkat(out, "", AT_FDCWD, partial.c_str(), AT_EMPTY_PATH) != 0) {
        char self[40];
        snprintf(self, sizeof self, "/proc/self/fd/%d", out);
        if (linkat(AT_FDCWD, self, AT_FDCWD, partial.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
    }
    close(out);
    close(in);
    // The host's.
    if (stat(partial.c_str(), &st) != 0 || st.st_size != size) return false;
    const int back = open(partial.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (back < 0) return false;
    while (read(back, block, sizeof block) > 0) {
    }
    close(back);
    return renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s SOURCE_FOLDER DEST_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string source = argv[1], dest = argv[2];
    mkdir(dest.c_str(), 0755);
    unsigned long n = 0;
    for (const std::string& sub : Names(source)) {
        const std::string from = source + "/" + sub, to = dest + "/" + sub;
        mkdir(to.c_str(), 0755);
        for (const std::string& name : Names(from)) {
            const std::string partial = to + "/.fx" + std::to_string(getpid()) + "-" + std::to_string(n++) + ".part";
            if (!CopyOne(from + "/" + name, to, partial, to + "/" + name)) {
                perror((from + "/" + name).c_str());
                return 1;
            }
        }
    }
    return 0;
}
