// SPDX-License-Identifier: MIT
#include "core/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hottelune::core {

namespace {

// The error number is passed in rather than read from errno, because calls made between the
// failure and the report, such as close or unlink, may change errno.
failure system_failure(const std::string& what, int error) {
    return fail(what + " : " + std::strerror(error));
}

int open_directory(const std::string& directory) {
    return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

// Built once, on the first call, and shared afterwards; each entry forwards to one system call and
// leaves errno as that call set it.
const file_system& posix_file_system() {
    static const file_system real{
        [](const std::string& path) {
            // O_EXCL together with O_NOFOLLOW makes the create fail whenever anything, a planted
            // link included, already holds the name; mode 0600 leaves the file to its owner.
            return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        },
        [](int fd, const char* data, std::size_t size) { return ::write(fd, data, size); },
        [](int fd) { return ::fsync(fd); },
        [](int fd) { return ::close(fd); },
        [](const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); },
        [](const std::string& from, const std::string& to) { return ::link(from.c_str(), to.c_str()); },
        [](const std::string& path) { return ::unlink(path.c_str()); },
        [](const std::string& directory) {
            const int fd = open_directory(directory);
            if (fd < 0) return -1;
            const int synced = ::fsync(fd);
            // errno is saved around close so that the caller sees the fsync error, not one from
            // close.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return synced;
        },
        [](const std::string& path) {
            // Not blocking: a pipe planted under the name would otherwise hold the open forever.
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0) return -1;
            struct stat info {};
            // Directories, devices, pipes and other non-regular files are refused with EINVAL,
            // after closing the descriptor.
            if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
                ::close(fd);
                errno = EINVAL;
                return -1;
            }
            return fd;
        },
        [](int fd, char* data, std::size_t size) { return ::read(fd, data, size); },
        [](const std::string& path, struct stat& info) { return ::lstat(path.c_str(), &info); },
        [](const std::string& directory, std::vector<std::string>& names) {
            const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) return -1;
            // On success the DIR owns the descriptor and closedir releases it; on failure the
            // descriptor is closed here, keeping the fdopendir error.
            DIR* folder = ::fdopendir(fd);
            if (folder == nullptr) {
                const int saved = errno;
                ::close(fd);
                errno = saved;
                return -1;
            }
            while (const dirent* entry = ::readdir(folder)) {
                const std::string_view name = entry->d_name;
                // Names are appended, so whatever `names` already held is kept.
                if (name != "." && name != "..") names.emplace_back(name);
            }
            ::closedir(folder);
            return 0;
        },
        [](const std::string& path) { return ::mkdir(path.c_str(), 0700); },
    };
    return real;
}

// For "groups.json" this gives ".groups.json.tmp": hidden, and in the same directory, so the later
// rename never crosses file systems.
std::string temporary_name(std::string_view name) { return "." + std::string(name) + ".tmp"; }

status replace_file(const file_system& fs, const std::string& directory, std::string_view name,
                    std::string_view content) {
    const std::string target = directory + "/" + std::string(name);
    const std::string temporary = directory + "/" + temporary_name(name);
    // Whatever holds the temporary name is ours to replace: a leftover of a write that was cut
    // short, or a link planted there, which is removed rather than written through.
    fs.unlink(temporary);
    const int fd = fs.create_exclusive(temporary);
    if (fd < 0) return system_failure("impossible de créer " + temporary, errno);

    // Every failure below removes the temporary file: the old file was never touched.
    auto abandon = [&](const std::string& what, int error, bool opened) -> status {
        if (opened) fs.close(fd);
        fs.unlink(temporary);
        return system_failure(what, error);
    };
    std::size_t written = 0;
    // Loops over short writes and retries after EINTR; a write of zero bytes counts as EIO, so the
    // loop cannot spin forever.
    while (written < content.size()) {
        const ssize_t step = fs.write(fd, content.data() + written, content.size() - written);
        if (step < 0) {
            if (errno == EINTR) continue;
            return abandon("impossible d'écrire " + temporary, errno, true);
        }
        if (step == 0) return abandon("impossible d'écrire " + temporary, EIO, true);
        written += static_cast<std::size_t>(step);
    }
    // The data reaches the disk before the rename, so the name never points at a file whose
    // content is missing.
    if (fs.sync(fd) != 0)
        return abandon("impossible d'enregistrer " + temporary + " sur le disque", errno, true);
    if (fs.close(fd) != 0) return abandon("impossible de fermer " + temporary, errno, false);
    // rename swaps the target in one step: readers see either the whole old file or the whole new
    // one.
    if (fs.rename(temporary, target) != 0) return abandon("impossible de remplacer " + target, errno, false);
    // The new content is in place; a failed flush of the directory only weakens the guarantee
    // against a power cut, and the old file is gone either way, so it is not reported.
    fs.sync_directory(directory);
    return {};
}

result<std::string> read_file(const file_system& fs, const std::string& path, std::size_t limit) {
    const int fd = fs.open_read(path);
    if (fd < 0) return system_failure("impossible de lire " + path, errno);
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t step = fs.read(fd, buffer, sizeof buffer);
        if (step < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            fs.close(fd);
            return system_failure("impossible de lire " + path, error);
        }
        if (step == 0) break;
        // A file of exactly `limit` bytes is accepted and one more byte refuses it; with a limit
        // of 100000, chunks of 65536 and 34465 bytes fail on the second chunk.
        if (content.size() + static_cast<std::size_t>(step) > limit) {
            fs.close(fd);
            return fail(path + " dépasse " + std::to_string(limit) + " octets");
        }
        content.append(buffer, static_cast<std::size_t>(step));
    }
    fs.close(fd);
    return content;
}

}  // namespace hottelune::core
