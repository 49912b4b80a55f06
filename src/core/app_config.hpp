// SPDX-License-Identifier: MIT
// The configuration the host builds at start-up; fixed for the whole run.
#pragma once

#include <string>

namespace hottelune::core {

/// Scheme and host of the one origin the packaged interface is served from. The origin must not
/// change between runs: the interface's local storage is keyed by it.
inline constexpr const char* app_scheme = "hottelune";
inline constexpr const char* app_host = "app";
inline constexpr const char* app_origin = "hottelune://app";
inline constexpr const char* app_start_url = "hottelune://app/";

/// The main window, alike on every platform: its title, its first size and the size it never
/// goes below (the interface's layout needs that much room).
inline constexpr const char* main_window_title = "Hottelune — Tirage au sort de Noël";
struct window_size {
    int width;
    int height;
};
inline constexpr window_size main_window_initial_size{1280, 840};
inline constexpr window_size main_window_minimum_size{960, 680};

/// The languages the documents see: navigator.language, and the format of the date fields, which
/// would otherwise follow the system's locale (month first under en_US). Null-terminated, as the
/// web views' calls take them.
inline constexpr const char* page_languages[] = {"fr-FR", "fr", nullptr};

struct app_config {
    std::string product_name;  ///< "Hottelune": application name and application submenu title
    std::string app_id;        ///< reverse-domain identifier ending in "hottelune"
    std::string version;       ///< semantic version, e.g. "1.0.1"
    std::string description;
    std::string maker;
    std::string origin;        ///< origin of the served documents, app_origin
    std::string service_url;   ///< base URL of the Hottelune service
    std::string site_url;      ///< base URL of the service's site
    std::string download_url;  ///< base URL of the download site
    bool automation = false;   ///< WebDriver automation allowed (test builds only)
};

}  // namespace hottelune::core
