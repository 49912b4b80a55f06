// SPDX-License-Identifier: MIT
#include "private_session.hpp"

#include <glib/gstdio.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace hottelune::gtk::testing {

namespace {

// Throws a runtime_error carrying `what`, followed by the GError's message when one is given, so
// each setup step fails with a readable reason.
void ensure(bool condition, const std::string& what, const GError* error = nullptr) {
    if (condition) return;
    std::string message = what;
    if (error != nullptr) {
        message += ": ";
        message += error->message;
    }
    throw std::runtime_error(message);
}

// Sends SIGTERM and waits for the child to exit before dropping the reference. It also nulls the
// pointer, so a second call, or a call for a process never started, does nothing.
void stop(GSubprocess*& process) {
    if (process == nullptr) return;
    g_subprocess_send_signal(process, SIGTERM);
    g_subprocess_wait(process, nullptr, nullptr);
    g_clear_object(&process);
}

// Deletes depth-first: the children first, then the directory itself. Symbolic links are not
// followed, so a link to a directory is deleted as a link. Errors are ignored, and if the path
// cannot be enumerated only the root itself is tried.
void remove_tree(const std::string& path) {
    g_autoptr(GFile) root = g_file_new_for_path(path.c_str());
    g_autoptr(GFileEnumerator) children = g_file_enumerate_children(
        root, G_FILE_ATTRIBUTE_STANDARD_NAME, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
    if (children != nullptr) {
        GFileInfo* info = nullptr;
        GFile* child = nullptr;
        // The info and child returned here belong to the enumerator and are not unreferenced. The
        // loop ends on an error, when the call returns FALSE, or at the end of the listing, when
        // info is null.
        while (g_file_enumerator_iterate(children, &info, &child, nullptr, nullptr) && info != nullptr) {
            if (g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY) {
                g_autofree gchar* child_path = g_file_get_path(child);
                remove_tree(child_path);
            } else {
                g_file_delete(child, nullptr, nullptr);
            }
        }
    }
    g_file_delete(root, nullptr, nullptr);
}

}  // namespace

// Makes a fresh temporary directory. With no_bus, the session address names a socket that does not
// exist in that directory, so clients fail to connect. Otherwise it starts a private dbus-daemon
// and, for unlocked_keyring, a keyring daemon on it, then points the process's session address at
// that bus.
private_session::private_session(secrets provider) {
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* dir = g_dir_make_tmp("hottelune-session-XXXXXX", &error);
    ensure(dir != nullptr, "temporary directory", error);
    m_dir = dir;
    if (provider == secrets::no_bus) {
        m_address = "unix:path=" + m_dir + "/no-bus-here";
        g_setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), TRUE);
        return;
    }
    // A constructor that throws never reaches the destructor, so anything already started is
    // stopped and the directory removed here before rethrowing.
    try {
        start_bus();
        if (provider == secrets::unlocked_keyring) start_keyring();
    } catch (...) {
        stop(m_keyring);
        stop(m_bus);
        remove_tree(m_dir);
        throw;
    }
    // The variable is set only once the bus is up, so the session connection made next reaches the
    // private bus.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), TRUE);
    // The process-wide session connection would otherwise terminate the process when the bus
    // goes away at the end of the tests.
    m_session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ensure(m_session != nullptr, "session bus", error);
    g_dbus_connection_set_exit_on_close(m_session, FALSE);
}

// Tears down in reverse: first the connection, then the keyring daemon (a client of the bus), then
// the bus itself, and the files last.
private_session::~private_session() {
    if (m_session != nullptr) g_dbus_connection_close_sync(m_session, nullptr, nullptr);
    g_clear_object(&m_session);
    stop(m_keyring);
    stop(m_bus);
    remove_tree(m_dir);
}

// Writes a session-bus configuration that listens on a socket in the temporary directory, uses
// EXTERNAL authentication, and lets any client send, eavesdrop and own any name. The last
// permission is what allows a test to take org.freedesktop.secrets itself.
void private_session::start_bus() {
    // No <servicedir>: nothing is activated on demand, so org.freedesktop.secrets exists only
    // when this fixture starts a provider for it.
    const std::string config = m_dir + "/bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << m_dir
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    const std::string config_arg = "--config-file=" + config;
    g_autoptr(GError) error = nullptr;
    // --nofork keeps the daemon as the child itself, so stop signals the bus and not a launcher.
    // --print-address=1 writes its address to standard output, the pipe, and the first line read
    // from it is that address.
    m_bus = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", config_arg.c_str(),
                             "--nofork", "--print-address=1", nullptr);
    ensure(m_bus != nullptr, "dbus-daemon", error);
    g_autoptr(GDataInputStream) lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_bus));
    g_autofree gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, &error);
    ensure(line != nullptr && *line != '\0', "dbus-daemon printed no address", error);
    m_address = line;
}

void private_session::start_keyring() {
    const std::string data_home = m_dir + "/data";
    const std::string runtime_dir = m_dir + "/run";
    // The 0700 permissions keep the keyring's data and runtime directories private to the test
    // user.
    g_mkdir_with_parents(data_home.c_str(), 0700);
    g_mkdir_with_parents(runtime_dir.c_str(), 0700);

    g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE));
    // Its keyrings live in the throwaway directory, never in the user's home.
    g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "HOME", m_dir.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", data_home.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", runtime_dir.c_str(), TRUE);
    g_subprocess_launcher_unsetenv(launcher, "DISPLAY");  // no prompt window, ever
    g_autoptr(GError) error = nullptr;
    m_keyring = g_subprocess_launcher_spawn(launcher, &error, "gnome-keyring-daemon", "--foreground",
                                            "--unlock", "--components=secrets", nullptr);
    ensure(m_keyring != nullptr, "gnome-keyring-daemon", error);

    // --unlock reads the login keyring's password from standard input up to its end.
    GOutputStream* input = g_subprocess_get_stdin_pipe(m_keyring);
    constexpr char password[] = "test";
    // sizeof password - 1 leaves out the terminating null byte. Closing the pipe is what ends the
    // input the daemon reads.
    ensure(g_output_stream_write_all(input, password, sizeof password - 1, nullptr, nullptr, &error) &&
               g_output_stream_close(input, nullptr, &error),
           "keyring password", error);
    // The daemon can be running before it owns its name, so setup waits until the service can
    // actually take calls.
    wait_for_name("org.freedesktop.secrets");
}

// Opens its own connection to the private bus and asks NameHasOwner every 50 ms for up to 20 s. A
// failed call counts as not owned, and ensure throws if the name never appears.
void private_session::wait_for_name(const char* name) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_dbus_connection_new_for_address_sync(
        m_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ensure(bus != nullptr, "private bus", error);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool owned = false;
    while (!owned && std::chrono::steady_clock::now() < deadline) {
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply != nullptr) {
            gboolean has_owner = FALSE;
            g_variant_get(reply, "(b)", &has_owner);
            owned = has_owner;
        }
        if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ensure(owned, std::string(name) + " did not appear on the private bus");
}

// Runs the loop until something quits it or `limit` has passed, whichever comes first. A watchdog
// timeout quits the loop and records that it fired.
void run_at_most(GMainLoop* loop, std::chrono::seconds limit) {
    struct watchdog {
        GMainLoop* loop;
        bool fired = false;
    } state{loop};
    const guint source = g_timeout_add_seconds(
        static_cast<guint>(limit.count()),
        [](gpointer data) {
            auto* self = static_cast<watchdog*>(data);
            self->fired = true;
            g_main_loop_quit(self->loop);
            return G_SOURCE_REMOVE;
        },
        &state);
    g_main_loop_run(loop);
    // If the loop ended for another reason, the timer is removed, because it points at `state` on
    // this stack frame. If it fired, returning G_SOURCE_REMOVE has already removed it.
    if (!state.fired) g_source_remove(source);
}

}  // namespace hottelune::gtk::testing
