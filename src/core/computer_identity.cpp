// SPDX-License-Identifier: MIT
#include "core/computer_identity.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/device_identity.hpp"
#include "core/lossy_utf8.hpp"

// posix_spawn takes the environment explicitly; passing `environ` gives the child this process's
// environment.
extern char** environ;

namespace hottelune::core {

namespace {

// Turns an errno value into the C library's description, used as the error text of every failure
// here.
std::string system_text(int error_number) { return std::strerror(error_number); }

/// Closes a descriptor when it goes out of scope.
class descriptor {
public:
    explicit descriptor(int fd = -1) noexcept : m_fd(fd) {}
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor() { reset(); }
    int get() const noexcept { return m_fd; }
    void reset() noexcept {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

/// Reads the whole of an open descriptor; false with errno set on a read error.
bool read_all(int fd, std::string& into) {
    // Reads in 4096-byte pieces until end of file; a read interrupted by a signal is retried,
    // while any other error stops with what was read so far kept in `into`.
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

result<std::string> read_first_identifier_file(const std::vector<std::string>& paths) {
    // Starts at ENOENT so an empty list of paths fails with the "no such file" description.
    int last_error = ENOENT;
    for (const std::string& path : paths) {
        descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        std::string content;
        if (file.get() < 0 || !read_all(file.get(), content)) {
            // errno is taken here, before `file` closes at the end of the iteration and could
            // overwrite it; an open failure and a read failure both count, and only the last one
            // is reported.
            last_error = errno;
            continue;
        }
        const std::string text = to_valid_utf8(content);
        // Invalid UTF-8 is replaced first, then leading and trailing white space, such as the
        // file's final newline, is trimmed.
        return std::string(trim_code_points(text, is_white_space));
    }
    return fail(system_text(last_error));
}

result<std::string> capture_program_output(const std::string& absolute_path,
                                           const std::vector<std::string>& arguments) {
    int ends[2];
    if (::pipe(ends) != 0) return fail(system_text(errno));
    descriptor read_end(ends[0]);
    descriptor write_end(ends[1]);
    // Neither end may leak into programs that other threads start meanwhile.
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets /dev/null as its input and the pipe's write end as its standard output.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);

    // argv[0] is the program's own path, followed by the arguments; `words` holds the strings that
    // argv points into, so it must live until the spawn.
    std::vector<std::string> words{absolute_path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    // posix_spawn, not posix_spawnp: the path is used as given, the search path never consulted.
    const int spawned = ::posix_spawn(&child, absolute_path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return fail(system_text(spawned));
    // The parent's copy of the write end is closed so that reading sees end of file once the child
    // closes its output.
    write_end.reset();

    std::string output;
    // The whole output is read before waiting, so a child that fills the pipe is not left blocked
    // while the parent waits for it.
    read_all(read_end.get(), output);
    int child_status = 0;
    // Retries the wait when a signal interrupts it; the wait also reaps the child.
    while (::waitpid(child, &child_status, 0) < 0 && errno == EINTR) {
    }
    return output;
}

result<std::string> read_computer_identifier() {
#if defined(__APPLE__)
    auto output = capture_program_output("/usr/sbin/ioreg", {"-rd1", "-c", "IOPlatformExpertDevice"});
    if (!output) return fail(output.error());
    // The ioreg output is made valid UTF-8 before the UUID is picked out of it.
    return platform_uuid_from_ioreg(to_valid_utf8(output.value()));
#else
    return read_first_identifier_file({"/etc/machine-id", "/var/lib/dbus/machine-id"});
#endif
}

std::string computer_node_name() {
    // Value-initialized so a failed uname leaves nodename empty instead of indeterminate.
    struct utsname names {};
    ::uname(&names);  // its failure is not looked for: an empty name still answers
    return to_valid_utf8(names.nodename);
}

}  // namespace hottelune::core
