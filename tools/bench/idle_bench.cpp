// SPDX-License-Identifier: MIT
// hottelune_idle_bench: what the application costs a computer while a person uses its window and
// when nobody touches it, at three window sizes and scales, beside the smallest WebKitGTK host
// (hottelune_floor) measured in the same run. Both are started the same way, through
// WebKitWebDriver, one after the other and in alternating order, N times for each window; for
// each figure the medians and their ratio are printed. Prints figures; passes or fails nothing.
//
// Needs an X display (run it under Xvfb: scripts/bench.sh does) and WebKitWebDriver on the path.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/resource_table.hpp"

// Last: its macros (Success, None, Status) would clash with the names of the headers above.
#include <X11/Xlib.h>

namespace hottelune::generated {
const core::resource_table& interface_resources();
}

namespace {

using json = nlohmann::json;
using steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct target {
    std::string label;
    std::string binary;
    /// The name WebKitWebDriver matches against the application info the host gives.
    std::string automation_name;
    /// A function body that answers true once the document holds the first usable screen.
    std::string ready_script;
};

/// A window size and scale the figures are taken at.
struct window_setting {
    std::string label;
    int width;
    int height;
    int scale;
    /// The application's own first size, where start-up, memory and the background are measured.
    bool first;
};

/// Seconds without input after which the application's window is at rest, and the margin its
/// animation takes to come to a stop.
constexpr double rest_after = 30;
constexpr double settle = 3;

struct sample {
    double startup_ms = 0;
    double cpu_in_use = 0;
    double cpu_at_rest = 0;
    double cpu_unfocused = 0;
    double largest_rss_mb = 0;
    double tree_pss_mb = 0;
    bool focus_seen = false;
    bool blur_seen = false;
};

void pause_for(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<int> children_of(int pid) {
    std::vector<int> found;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::istringstream list(read_file(task.path().string() + "/children"));
        for (int child = 0; list >> child;) found.push_back(child);
    }
    return found;
}

/// The process and all its descendants.
std::vector<int> tree_of(int pid) {
    std::vector<int> tree{pid};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (int child : children_of(tree[i])) tree.push_back(child);
    }
    return tree;
}

/// Processor time of one process so far, in clock ticks (user and system).
long long cpu_ticks(int pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::atoll(field.c_str());
        if (index == 15) {
            stime = std::atoll(field.c_str());
            break;
        }
    }
    return utime + stime;
}

/// Percent of one core used by the tree of `pid` over `seconds`.
double cpu_percent(int pid, double seconds) {
    const auto tree = tree_of(pid);
    std::map<int, long long> before;
    for (int p : tree) before[p] = cpu_ticks(p);
    const auto start = steady::now();
    pause_for(seconds);
    const double elapsed = std::chrono::duration<double>(steady::now() - start).count();
    long long used = 0;
    for (int p : tree) {
        const long long now = cpu_ticks(p);
        if (now >= before[p]) used += now - before[p];
    }
    return 100.0 * static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK)) / elapsed;
}

/// Percent of one core used by the tree of `pid` over `seconds`, calling `each_second` with the
/// second's number at the start of every second.
template <typename Action>
double cpu_percent_while(int pid, int seconds, Action each_second) {
    const auto tree = tree_of(pid);
    std::map<int, long long> before;
    for (int p : tree) before[p] = cpu_ticks(p);
    const auto start = steady::now();
    for (int second = 0; second < seconds; ++second) {
        each_second(second);
        std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));
    }
    const double elapsed = std::chrono::duration<double>(steady::now() - start).count();
    long long used = 0;
    for (int p : tree) {
        const long long now = cpu_ticks(p);
        if (now >= before[p]) used += now - before[p];
    }
    return 100.0 * static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK)) / elapsed;
}

double kib_field(const std::string& text, const std::string& name) {
    const auto at = text.find(name + ":");
    return at == std::string::npos ? 0.0 : std::atof(text.c_str() + at + name.size() + 1);
}

void measure_memory(int pid, sample& s) {
    for (int p : tree_of(pid)) {
        const std::string proc = "/proc/" + std::to_string(p);
        s.largest_rss_mb =
            std::max(s.largest_rss_mb, kib_field(read_file(proc + "/status"), "VmRSS") / 1024.0);
        s.tree_pss_mb += kib_field(read_file(proc + "/smaps_rollup"), "Pss") / 1024.0;
    }
}

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

/// Starts WebKitWebDriver with the application's homes in its environment, which it passes on,
/// and the window scale.
int start_driver(int port, const fs::path& home, int scale) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (scale != 1) setenv("GDK_SCALE", std::to_string(scale).c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    const std::string port_arg = "--port=" + std::to_string(port);
    execlp("WebKitWebDriver", "WebKitWebDriver", port_arg.c_str(), "--host=127.0.0.1",
           static_cast<char*>(nullptr));
    _exit(127);
}

bool alive(int pid) { return kill(pid, 0) == 0; }

/// What a session measures: everything, or only the start (a warm-up).
enum class extent { everything, start_only };

/// One WebDriver session of one target: start, watch at rest, end.
class session {
public:
    session(const target& t, const window_setting& w, Display* display, Window decoy)
        : m_target(t), m_window(w), m_display(display), m_decoy(decoy) {}

    std::optional<sample> run(extent what = extent::everything) {
        m_home = fs::temp_directory_path() /
                 ("hottelune-bench-" + std::to_string(getpid()) + "-" + std::to_string(m_count++));
        for (const char* sub : {"data", "cache", "config"}) fs::create_directories(m_home / sub);
        const int port = free_port();
        m_driver = start_driver(port, m_home, m_window.scale);
        m_client = std::make_unique<httplib::Client>("127.0.0.1", port);
        m_client->set_read_timeout(120, 0);
        auto result = watch(what);
        finish();
        return result;
    }

private:
    std::optional<sample> watch(extent what) {
        const auto deadline = steady::now() + std::chrono::seconds(30);
        while (!m_client->Get("/status")) {
            if (steady::now() > deadline) return fail("WebKitWebDriver did not start");
            pause_for(0.05);
        }
        const json capabilities = {
            {"capabilities",
             {{"alwaysMatch",
               {{"browserName", m_target.automation_name},
                {"webkitgtk:browserOptions", {{"binary", m_target.binary}, {"args", json::array()}}}}}}}};
        sample s;
        const auto start = steady::now();
        auto created = m_client->Post("/session", capabilities.dump(), "application/json");
        if (!created || created->status != 200)
            return fail("no session: " + (created ? created->body : "no answer"));
        m_session = json::parse(created->body, nullptr, false)["value"].value("sessionId", "");
        if (m_session.empty()) return fail("no session id");
        if (!shown(m_target.ready_script)) {
            // The watch was cut short (a navigation, a script error): look again and again.
            while (execute(m_target.ready_script) != json(true)) {
                if (steady::now() - start > std::chrono::seconds(120))
                    return fail("the first screen never showed");
                pause_for(0.02);
            }
        }
        s.startup_ms = std::chrono::duration<double, std::milli>(steady::now() - start).count();
        const auto apps = children_of(m_driver);
        if (apps.empty()) return fail("no process started by WebKitWebDriver");
        m_app = apps.front();
        if (what == extent::start_only) return s;

        if (!m_window.first) {
            // Laid over the screen's top left corner, as a maximised window without a window manager.
            const json rect = {{"x", 0}, {"y", 0}, {"width", m_window.width}, {"height", m_window.height}};
            m_client->Post("/session/" + m_session + "/window/rect", rect.dump(), "application/json");
        }
        // Settle after the start (fonts, first frames), then check the focus outside the timing.
        pause_for(3);
        s.focus_seen = execute("return document.hasFocus();") == json(true);
        pause_for(1);
        // In use: the pointer moves over the window every second.
        s.cpu_in_use = cpu_percent_while(m_app, 10, [this](int tick) { move_pointer(tick); });
        // At rest: nobody has touched the window for the time it waits before resting.
        pause_for(rest_after + settle);
        s.cpu_at_rest = cpu_percent(m_app, 10);
        if (!m_window.first) return s;
        measure_memory(m_app, s);

        XSetInputFocus(m_display, m_decoy, RevertToParent, CurrentTime);
        XSync(m_display, False);
        pause_for(1);
        s.blur_seen = execute("return document.hasFocus();") == json(false);
        pause_for(1);
        s.cpu_unfocused = cpu_percent(m_app, 10);
        return s;
    }

    /// A small move of the pointer near the middle of the screen, over the window measured: the
    /// window sees it as a person's move.
    void move_pointer(int tick) {
        const Screen* screen = DefaultScreenOfDisplay(m_display);
        const int x = WidthOfScreen(screen) / 3 + (tick % 2) * 12;
        const int y = HeightOfScreen(screen) / 3 + (tick % 3) * 7;
        XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, x, y);
        XSync(m_display, False);
    }

    /// Whether the page came to satisfy `condition` (a function body answering a boolean). One
    /// asynchronous script, run once the first navigation has completed, answers at once when the
    /// condition already holds, and otherwise at the first change of the document that makes it
    /// hold: no polling interval stands between the screen and the figure, for either program.
    bool shown(const std::string& condition) {
        std::string script = R"(
            const done = arguments[arguments.length - 1];
            const ready = () => { CONDITION };
            if (ready()) { done(true); return; }
            const watch = new MutationObserver(() => {
                if (ready()) { watch.disconnect(); done(true); }
            });
            watch.observe(document, { childList: true, subtree: true, characterData: true, attributes: true });)";
        script.replace(script.find("CONDITION"), std::string_view("CONDITION").size(), condition);
        const json body = {{"script", script}, {"args", json::array()}};
        auto answer =
            m_client->Post("/session/" + m_session + "/execute/async", body.dump(), "application/json");
        if (!answer || answer->status != 200) return false;
        const json parsed = json::parse(answer->body, nullptr, false);
        return parsed.is_object() && parsed.value("value", json(nullptr)) == json(true);
    }

    json execute(const std::string& script) {
        const json body = {{"script", script}, {"args", json::array()}};
        auto answer =
            m_client->Post("/session/" + m_session + "/execute/sync", body.dump(), "application/json");
        if (!answer || answer->status != 200) return nullptr;
        const json parsed = json::parse(answer->body, nullptr, false);
        return parsed.is_object() && parsed.contains("value") ? parsed["value"] : json(nullptr);
    }

    std::optional<sample> fail(const std::string& why) {
        std::fprintf(stderr, "%s: %s\n", m_target.label.c_str(), why.c_str());
        return std::nullopt;
    }

    void finish() {
        if (!m_session.empty()) m_client->Delete("/session/" + m_session);
        const auto deadline = steady::now() + std::chrono::seconds(10);
        while (m_app > 0 && alive(m_app) && steady::now() < deadline) pause_for(0.1);
        if (m_app > 0 && alive(m_app)) kill(m_app, SIGKILL);
        kill(m_driver, SIGTERM);
        waitpid(m_driver, nullptr, 0);
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
        m_session.clear();
        m_app = -1;
    }

    const target& m_target;
    const window_setting& m_window;
    Display* m_display;
    Window m_decoy;
    fs::path m_home;
    int m_driver = -1;
    int m_app = -1;
    std::string m_session;
    std::unique_ptr<httplib::Client> m_client;
    static inline int m_count = 0;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string machine() {
    const std::string info = read_file("/proc/cpuinfo");
    const auto at = info.find("model name");
    std::string model = "unknown processor";
    if (at != std::string::npos) {
        const auto colon = info.find(':', at);
        model = info.substr(colon + 2, info.find('\n', colon) - colon - 2);
    }
    return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores";
}

std::string load_average() {
    std::istringstream text(read_file("/proc/loadavg"));
    std::string one, five;
    text >> one >> five;
    return one + " (1 min), " + five + " (5 min)";
}

void print_bundle() {
    std::size_t packed = 0, code = 0, fonts = 0;
    for (const auto& entry : hottelune::generated::interface_resources().entries()) {
        packed += entry.compressed_size;
        const std::string_view path = entry.path;
        if (path.ends_with(".js") || path.ends_with(".css") || path.ends_with(".html"))
            code += entry.compressed_size;
        if (path.ends_with(".woff2")) fonts += entry.compressed_size;
    }
    std::printf(
        "interface bundle (Brotli): %.1f kB in all; documents, scripts and styles %.1f kB; fonts %.1f kB\n",
        static_cast<double>(packed) / 1000.0, static_cast<double>(code) / 1000.0,
        static_cast<double>(fonts) / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string app, floor;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--app="))
            app = arg.substr(6);
        else if (arg.starts_with("--floor="))
            floor = arg.substr(8);
        else if (arg.starts_with("--runs="))
            runs = std::max(1, std::atoi(arg.c_str() + 7));
        else if (arg == "--bundle-only") {
            print_bundle();
            return 0;
        } else {
            std::fprintf(stderr, "usage: %s --app=BINARY --floor=BINARY [--runs=N] | --bundle-only\n",
                         argv[0]);
            return 2;
        }
    }
    if (app.empty() || floor.empty()) {
        std::fprintf(stderr, "usage: %s --app=BINARY --floor=BINARY [--runs=N] | --bundle-only\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display: run under Xvfb (scripts/bench.sh)\n");
        return 2;
    }
    // A small window of our own, far from the others, takes the focus away from the one measured.
    const Window decoy = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 8, 8, 0, 0, 0);
    XMapWindow(display, decoy);
    XSync(display, False);

    const std::vector<target> targets = {
        {"application", app, "hottelune",
         "const h = document.querySelector('h1'); return !!h && h.textContent.includes('Mes groupes');"},
        {"floor", floor, "hottelune-floor", "return !!document.body && document.body.dataset.ready === '1';"},
    };
    const std::vector<window_setting> windows = {
        {"1280x840, scale 1", 1280, 840, 1, true},
        {"1920x1080, scale 1", 1920, 1080, 1, false},
        {"1280x840, scale 2", 1280, 840, 2, false},
    };
    std::printf(
        "Hottelune in use and at rest beside the smallest WebKitGTK host, %d runs each, alternating\n", runs);
    std::printf("machine: %s; load average at the start %s\n", machine().c_str(), load_average().c_str());
    std::printf(
        "in use: the pointer moves over the window every second for 10 s; at rest: 10 s after %.0f s "
        "without input\n",
        rest_after + settle);
    std::fflush(stdout);

    // One start of each, not counted: a program just built starts from files the system has not
    // read yet, which the floor, rarely rebuilt, does not.
    for (const target& t : targets) session(t, windows.front(), display, decoy).run(extent::start_only);

    std::map<std::string, std::vector<sample>> samples;
    const auto key = [](const window_setting& w, const target& t) { return w.label + "/" + t.label; };
    bool focus_ok = true, blur_ok = true;
    for (const window_setting& w : windows) {
        for (int run = 0; run < runs; ++run) {
            for (int k = 0; k < 2; ++k) {
                const target& t = targets[(run + k) % 2];
                session one(t, w, display, decoy);
                if (auto s = one.run()) {
                    focus_ok = focus_ok && s->focus_seen;
                    if (w.first) blur_ok = blur_ok && s->blur_seen;
                    std::printf(
                        "  %-18s run %d %-11s start-up %6.0f ms, CPU in use %5.2f %%, at rest %5.2f %%",
                        w.label.c_str(), run + 1, t.label.c_str(), s->startup_ms, s->cpu_in_use,
                        s->cpu_at_rest);
                    if (w.first)
                        std::printf(", unfocused %5.2f %%, largest process %6.1f MB, tree %6.1f MB",
                                    s->cpu_unfocused, s->largest_rss_mb, s->tree_pss_mb);
                    std::printf("\n");
                    std::fflush(stdout);
                    samples[key(w, t)].push_back(*s);
                }
            }
        }
    }
    struct row {
        std::string name;
        const window_setting* window;
        double sample::*field;
        std::string bound;
    };
    const window_setting& first = windows.front();
    std::vector<row> rows = {
        {"start-up to the first usable screen (ms)", &first, &sample::startup_ms, "ratio <= 1.3"},
    };
    for (const window_setting& w : windows) {
        rows.push_back({"CPU in use, " + w.label + " (%)", &w, &sample::cpu_in_use,
                        w.first ? "app <= 5 %" : "app <= 10 %"});
        rows.push_back({"CPU at rest, " + w.label + " (%)", &w, &sample::cpu_at_rest, "app <= 1 %"});
    }
    rows.push_back({"CPU in the background (% of one core)", &first, &sample::cpu_unfocused, "app <= 1 %"});
    rows.push_back(
        {"memory, largest process (MB, resident)", &first, &sample::largest_rss_mb, "ratio <= 1.15"});
    rows.push_back({"memory, whole tree (MB, proportional)", &first, &sample::tree_pss_mb, ""});
    std::printf("\n%-42s %12s %12s %8s   %s\n", "median of each figure (CPU: % of one core)", "application",
                "floor", "ratio", "bound");
    bool complete = true;
    for (const auto& r : rows) {
        const auto& a = samples[key(*r.window, targets[0])];
        const auto& f = samples[key(*r.window, targets[1])];
        if (a.empty() || f.empty()) {
            complete = false;
            std::printf("%-42s %12s\n", r.name.c_str(), "no complete run");
            continue;
        }
        std::vector<double> av, fv;
        for (const auto& s : a) av.push_back(s.*r.field);
        for (const auto& s : f) fv.push_back(s.*r.field);
        const double am = median(av), fm = median(fv);
        char ratio[32] = "-";
        if (fm > 0) std::snprintf(ratio, sizeof ratio, "%.2f", am / fm);
        std::printf("%-42s %12.2f %12.2f %8s   %s\n", r.name.c_str(), am, fm, ratio, r.bound.c_str());
    }
    if (!focus_ok) std::printf("note: a window did not report the focus at the focused measurement\n");
    if (!blur_ok) std::printf("note: a window still reported the focus at the unfocused measurement\n");
    std::printf("load average at the end %s\n", load_average().c_str());
    print_bundle();
    XCloseDisplay(display);
    return complete ? 0 : 1;
}
