// SPDX-License-Identifier: MIT
// Replacing a file so that a crash, a full disk or a refused write at any moment leaves either the
// old content or the new one, never a mix and never nothing.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace hottelune::core {

/// The few system calls the writer makes, so that tests can make any of them fail. Each answers
/// like its POSIX namesake: -1 with `errno` set on failure.
struct file_system {
    std::function<int(const std::string& path)>
        create_exclusive_or_truncate;  ///< open for writing, mode 0600
    std::function<ssize_t(int fd, const char* data, std::size_t size)> write;
    std::function<int(int fd)> sync;
    std::function<int(int fd)> close;
    std::function<int(const std::string& from, const std::string& to)> rename;
    std::function<int(const std::string& from, const std::string& to)> link;
    std::function<int(const std::string& path)> unlink;
    /// Makes a rename within `directory` durable (fsync of the directory itself).
    std::function<int(const std::string& directory)> sync_directory;
};

/// The real system calls.
const file_system& posix_file_system();

/// Replaces `directory`/`name` with `content`: written to a temporary file beside it, flushed to
/// the disk, then renamed over the old one, and the directory flushed. On failure the old file is
/// untouched, the temporary file is removed, and the error says in French what went wrong.
status replace_file(const file_system& fs, const std::string& directory, std::string_view name,
                    std::string_view content);

/// The name of the temporary file `replace_file` uses for `name`.
std::string temporary_name(std::string_view name);

}  // namespace hottelune::core
