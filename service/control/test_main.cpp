// SPDX-License-Identifier: MIT
// hottelune-service-test: the service with the tests' control endpoint, turned on by
// --test-control. The interface's tests and the end-to-end tests run it; nothing installs it.
#include "program.hpp"
#include "test_control.hpp"

#include <iostream>

int main(int argc, char** argv) {
    using namespace hottelune::service;
    bool control = false;
    service_program program;
    program.name = "hottelune-service-test";
    program.options.push_back(control_option(control));
    program.parts = [&control] {
        if (!control) return server_parts{};
        std::cout << "CONTROL enabled" << std::endl;
        return control_parts();
    };
    return run_service({argv + 1, argv + argc}, program);
}
