// SPDX-License-Identifier: MIT
#include "program.hpp"

#include "payload_key.hpp"

#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace hottelune::service {

int run_service(const std::vector<std::string>& arguments, const service_program& program) {
    for (const auto& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            std::cout << usage(program.options);
            return 0;
        }
    }
    auto parsed = parse_arguments(arguments, program.options);
    if (!parsed) {
        std::cerr << program.name << ": " << parsed.error() << "\n\n" << usage(program.options);
        return 2;
    }
    service_settings settings = std::move(parsed).value();
    const auto environment = [](const char* name) { return std::getenv(name); };
    for (const auto& loaded :
         {load_smtp_credentials(settings, environment), load_database_credentials(settings, environment),
          load_payload_key(settings, environment)}) {
        if (!loaded) {
            std::cerr << program.name << ": " << loaded.error() << "\n";
            return 2;
        }
    }

    // SIGINT and SIGTERM are taken by one thread that stops the server; every other thread,
    // including the server's workers created later, inherits the blocked mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Each line is flushed at once: a test reads the codes from a pipe while the server runs.
    static std::mutex output;
    std::unique_ptr<service_server> made;
    try {
        made = std::make_unique<service_server>(
            settings,
            [](const std::string& line) {
                std::lock_guard lock(output);
                std::cout << line << std::endl;
            },
            program.parts ? program.parts() : server_parts{});
    } catch (const std::exception& error) {
        std::cerr << program.name << ": " << error.what() << "\n";
        return 1;
    }
    service_server& server = *made;
    const int port = server.bind();
    if (port < 0) {
        std::cerr << program.name << ": cannot listen on " << settings.listen_address << ":" << settings.port
                  << "\n";
        return 1;
    }
    {
        std::lock_guard lock(output);
        if (settings.smtp_url.empty())
            std::cout << "MAILBOX " << settings.mailbox.string() << "\n";
        else
            std::cout << "SMTP " << settings.smtp_url << "\n";
        const bool v6 = settings.listen_address.find(':') != std::string::npos;
        std::cout << "LISTENING http://"
                  << (v6 ? "[" + settings.listen_address + "]" : settings.listen_address) << ":" << port
                  << std::endl;
    }

    std::thread stopper([&server, stop_signals] {
        int received = 0;
        sigwait(&stop_signals, &received);
        server.stop();
    });
    const bool served = server.listen();
    // listen() only returns early on a failure; wake the stopper so that it can be joined.
    if (!served) pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return served ? 0 : 1;
}

}  // namespace hottelune::service
