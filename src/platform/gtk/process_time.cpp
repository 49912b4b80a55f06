// SPDX-License-Identifier: MIT
#include "platform/gtk/process_time.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>

namespace hottelune::gtk {

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Processor time of one process so far, in clock ticks; 0 once it is gone.
long long process_ticks(int pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    // The name, in parentheses, may hold spaces: the fields are counted after its end.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long ticks = 0;
    // State is field 3; user and system time are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14) ticks += std::atoll(field.c_str());
    }
    return ticks;
}

std::vector<int> children_of(int pid) {
    std::vector<int> found;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    g_autoptr(GDir) dir = g_dir_open(tasks.c_str(), 0, nullptr);
    if (dir == nullptr) return found;
    while (const gchar* task = g_dir_read_name(dir)) {
        std::istringstream list(read_text(tasks + "/" + task + "/children"));
        for (int child = 0; list >> child;) found.push_back(child);
    }
    return found;
}

}  // namespace

double processor_seconds() {
    std::vector<int> tree{static_cast<int>(getpid())};
    long long ticks = 0;
    // Bounded: a process tree deeper or wider than this is not ours to walk.
    for (std::size_t i = 0; i < tree.size() && i < 256; ++i) {
        ticks += process_ticks(tree[i]);
        for (int child : children_of(tree[i])) tree.push_back(child);
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace hottelune::gtk
