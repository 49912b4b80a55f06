// SPDX-License-Identifier: MIT
// Replacing a file so that a crash, a full disk or a refused write at any moment leaves either the
// old content or the new one, never a mix and never nothing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace hottelune::core {

/// The few system calls the durable files are read and written with, so that tests can make any
/// of them fail. Each answers like its POSIX namesake: -1 with `errno` set on failure. None of
/// them follows a symbolic link in the last part of the path: a link planted where one of our
/// files or folders should be is seen as a link, never as what it points to.
struct file_system {
    std::function<int(const std::string& path)> create_exclusive;  ///< open for writing, new file, mode 0600
    std::function<ssize_t(int fd, const char* data, std::size_t size)> write;
    std::function<int(int fd)> sync;
    std::function<int(int fd)> close;
    std::function<int(const std::string& from, const std::string& to)> rename;
    std::function<int(const std::string& from, const std::string& to)> link;
    std::function<int(const std::string& path)> unlink;
    /// Makes a rename within `directory` durable (fsync of the directory itself).
    std::function<int(const std::string& directory)> sync_directory;
    /// Opens an existing regular file for reading.
    std::function<int(const std::string& path)> open_read;
    std::function<ssize_t(int fd, char* data, std::size_t size)> read;
    /// What `path` itself is (lstat).
    std::function<int(const std::string& path, struct stat& info)> status_of;
    /// The names in a folder, "." and ".." left out.
    std::function<int(const std::string& directory, std::vector<std::string>& names)> list;
    /// Makes a folder, mode 0700.
    std::function<int(const std::string& path)> make_directory;
};

/// The real system calls.
const file_system& posix_file_system();

/// Replaces `directory`/`name` with `content`: written to a temporary file beside it, flushed to
/// the disk, then renamed over the old one, and the directory flushed. On failure the old file is
/// untouched, the temporary file is removed, and the error says in French what went wrong.
status replace_file(const file_system& fs, const std::string& directory, std::string_view name,
                    std::string_view content);

/// The name of the temporary file `replace_file` uses for `name`. Whatever is found under that
/// name when a write begins, a leftover of an interrupted write or a planted link, is replaced.
std::string temporary_name(std::string_view name);

/// The content of the regular file at `path`, or a French error when it cannot be read, is not a
/// regular file (a link is not followed) or is longer than `limit` bytes.
result<std::string> read_file(const file_system& fs, const std::string& path, std::size_t limit);

}  // namespace hottelune::core
