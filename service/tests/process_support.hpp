// SPDX-License-Identifier: MIT
#pragma once

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace hottelune::service::testing {

/** A program started by a test, whose standard output is read line by line. */
class child_process {
public:
    explicit child_process(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& extra_environment = {}) {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> environment_text(extra_environment);
        for (char** entry = environ; *entry; ++entry) environment_text.emplace_back(*entry);
        std::vector<char*> envp;
        for (auto& entry : environment_text) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const int failed = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_ends[1]);
        m_out = pipe_ends[0];
        if (failed != 0) throw std::runtime_error("cannot start " + arguments.front());
    }
    ~child_process() {
        stop(SIGKILL);
        close(m_out);
    }
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    /** The next line it printed, waiting for it up to the time limit. */
    std::optional<std::string> next_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            const auto newline = m_pending.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_pending.substr(0, newline);
                m_pending.erase(0, newline + 1);
                m_lines.push_back(line);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd ready{m_out, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buffer[65536];
            const ssize_t got = read(m_out, buffer, sizeof buffer);
            if (got <= 0) return std::nullopt;
            m_pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

    /** The next line that begins with the prefix, skipping others. */
    std::optional<std::string> line_starting(const std::string& prefix,
                                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const auto line = next_line(std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now()));
            if (!line) return std::nullopt;
            if (line->rfind(prefix, 0) == 0) return line;
        }
        return std::nullopt;
    }

    /** Every line read so far. */
    const std::vector<std::string>& lines() const { return m_lines; }

    /** Sends the signal and waits for the end; gives the wait status. */
    int stop(int signal) {
        if (m_pid <= 0) return m_status;
        kill(m_pid, signal);
        waitpid(m_pid, &m_status, 0);
        m_pid = -1;
        return m_status;
    }

    /**
     * Sends the signal and waits for the end up to the time limit; gives the wait status, or
     * nothing when it is still running then (it is killed with the object).
     */
    std::optional<int> stop_within(int signal, std::chrono::milliseconds limit) {
        if (m_pid <= 0) return m_status;
        // A descriptor of the process, readable once it has ended: waited for with poll, never
        // by sleeping and looking again.
        const int process = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
        if (process < 0) throw std::runtime_error("pidfd_open");
        kill(m_pid, signal);
        pollfd ended{process, POLLIN, 0};
        const bool done = poll(&ended, 1, static_cast<int>(limit.count())) == 1;
        close(process);
        if (!done) return std::nullopt;
        waitpid(m_pid, &m_status, 0);
        m_pid = -1;
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_status = 0;
    std::string m_pending;
    std::vector<std::string> m_lines;
};

}  // namespace hottelune::service::testing
