// SPDX-License-Identifier: MIT
// The entry: builds the configuration from the build settings and runs the main window. The
// host services and the device_info command join the view through install_host_services.
#include "build_config.hpp"
#include "core/app_config.hpp"
#include "platform/gtk/app.hpp"

namespace hottelune::generated {
const core::resource_table& interface_resources();
}

int main() {
    using namespace hottelune;
    core::app_config config;
    config.product_name = "Hottelune";
    config.app_id = build::app_id;
    config.version = build::version;
    config.description = "Hottelune — tirage au sort du Père Noël secret";
    config.maker = "Ostrevo";
    config.origin = core::app_origin;
    config.service_url = build::service_url;
    config.site_url = build::site_url;
    config.download_url = build::download_url;
    config.automation = build::automation;
    return gtk::run_app(config, generated::interface_resources());
}
