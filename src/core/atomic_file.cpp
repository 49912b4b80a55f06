// SPDX-License-Identifier: MIT
#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hottelune::core {

namespace {

failure system_failure(const std::string& what, int error) {
    return fail(what + " : " + std::strerror(error));
}

int open_directory(const std::string& directory) {
    return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

const file_system& posix_file_system() {
    static const file_system real{
        [](const std::string& path) {
            return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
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
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return synced;
        },
    };
    return real;
}

std::string temporary_name(std::string_view name) { return "." + std::string(name) + ".tmp"; }

status replace_file(const file_system& fs, const std::string& directory, std::string_view name,
                    std::string_view content) {
    const std::string target = directory + "/" + std::string(name);
    const std::string temporary = directory + "/" + temporary_name(name);
    const int fd = fs.create_exclusive_or_truncate(temporary);
    if (fd < 0) return system_failure("impossible de créer " + temporary, errno);

    // Every failure below removes the temporary file: the old file was never touched.
    auto abandon = [&](const std::string& what, int error, bool opened) -> status {
        if (opened) fs.close(fd);
        fs.unlink(temporary);
        return system_failure(what, error);
    };
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t step = fs.write(fd, content.data() + written, content.size() - written);
        if (step < 0) {
            if (errno == EINTR) continue;
            return abandon("impossible d'écrire " + temporary, errno, true);
        }
        if (step == 0) return abandon("impossible d'écrire " + temporary, EIO, true);
        written += static_cast<std::size_t>(step);
    }
    if (fs.sync(fd) != 0)
        return abandon("impossible d'enregistrer " + temporary + " sur le disque", errno, true);
    if (fs.close(fd) != 0) return abandon("impossible de fermer " + temporary, errno, false);
    if (fs.rename(temporary, target) != 0) return abandon("impossible de remplacer " + target, errno, false);
    // The new content is in place; a failed flush of the directory only weakens the guarantee
    // against a power cut, and the old file is gone either way, so it is not reported.
    fs.sync_directory(directory);
    return {};
}

}  // namespace hottelune::core
