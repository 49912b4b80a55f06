// SPDX-License-Identifier: MIT
// A throwaway PostgreSQL 15 server for the tests: a cluster made in a temporary folder and
// started on a free loopback port by the test program itself, stopped and removed at its end.
#pragma once

#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "store.hpp"

namespace hottelune::service::testing {

/** A loopback port free right now (the kernel's choice). */
inline int free_port() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

class postgres_server {
public:
    static constexpr const char* binaries = "/usr/lib/postgresql/15/bin";

    /** Why the tests cannot have a server here, or empty when they can. */
    static std::string missing() {
        if (!std::filesystem::exists(std::filesystem::path(binaries) / "initdb"))
            return "PostgreSQL 15 is not installed (Debian's postgresql package; scripts/setup.sh installs "
                   "it)";
        if (geteuid() == 0 && !getpwnam("postgres"))
            return "the postgres user of Debian's postgresql package is missing";
        return {};
    }

    /** The server shared by the tests of this program, started at its first use. */
    static postgres_server& shared() {
        static postgres_server server;
        return server;
    }

    postgres_server() {
        // PostgreSQL refuses to run as root: as root, the cluster belongs to the package's user.
        std::string pattern = "/tmp/hottelune-postgres-XXXXXX";
        m_folder = mkdtemp(pattern.data());
        if (geteuid() == 0) {
            const passwd* user = getpwnam("postgres");
            if (user && chown(m_folder.c_str(), user->pw_uid, user->pw_gid) != 0)
                throw std::runtime_error("cannot give the cluster's folder to postgres");
            m_as_owner = "runuser -u postgres -- ";
        }
        m_password = "test-" + std::to_string(getpid()) + "-" + std::to_string(free_port());
        { std::ofstream(m_folder / "password") << m_password << "\n"; }
        if (geteuid() == 0) run("chown postgres " + (m_folder / "password").string());
        // Connections over TCP need the password (the service's way); the test's own local
        // socket is trusted.
        run(m_as_owner + binaries + "/initdb -D " + (m_folder / "data").string() +
            " -U hottelune --pwfile=" + (m_folder / "password").string() +
            " --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --no-sync >" +
            (m_folder / "initdb.log").string() + " 2>&1");
        m_port = free_port();
        start();
    }
    ~postgres_server() {
        std::system((m_as_owner + binaries + "/pg_ctl -D " + (m_folder / "data").string() +
                     " -m immediate stop >/dev/null 2>&1")
                        .c_str());
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    postgres_server(const postgres_server&) = delete;
    postgres_server& operator=(const postgres_server&) = delete;

    void start() {
        run(m_as_owner + binaries + "/pg_ctl -D " + (m_folder / "data").string() + " -l " +
            (m_folder / "server.log").string() + " -w -o \"-p " + std::to_string(m_port) + " -k " +
            m_folder.string() +
            " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200\" start >/dev/null");
    }
    /** Stops the server at once, as a crash or a restart would. */
    void stop() {
        run(m_as_owner + binaries + "/pg_ctl -D " + (m_folder / "data").string() +
            " -m fast -w stop >/dev/null");
    }

    int port() const { return m_port; }
    database_login login() const { return {"hottelune", m_password}; }
    std::string url(const std::string& database) const {
        return "postgresql://127.0.0.1:" + std::to_string(m_port) + "/" + database;
    }

    /** A new empty database; gives its URL. */
    std::string fresh_database() {
        static std::atomic<int> counter{0};
        const std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++counter);
        const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(m_port) +
                                     " dbname=postgres user=hottelune password=" + m_password;
        PGconn* connection = PQconnectdb(conninfo.c_str());
        PGresult* result = PQexec(connection, ("CREATE DATABASE " + name).c_str());
        const bool made = PQresultStatus(result) == PGRES_COMMAND_OK;
        const std::string error = PQerrorMessage(connection);
        PQclear(result);
        PQfinish(connection);
        if (!made) throw std::runtime_error("cannot make a test database: " + error);
        return url(name);
    }

    /** Runs SQL on the database as another program would; the first column of the first row. */
    std::string query(const std::string& url_of_database, const std::string& sql) const {
        const std::string database = url_of_database.substr(url_of_database.rfind('/') + 1);
        const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(m_port) + " dbname=" + database +
                                     " user=hottelune password=" + m_password;
        PGconn* connection = PQconnectdb(conninfo.c_str());
        PGresult* result = PQexec(connection, sql.c_str());
        std::string out;
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0)
            out = PQgetvalue(result, 0, 0);
        PQclear(result);
        PQfinish(connection);
        return out;
    }

private:
    static void run(const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }

    std::filesystem::path m_folder;
    std::string m_as_owner;
    std::string m_password;
    int m_port = 0;
};

}  // namespace hottelune::service::testing
