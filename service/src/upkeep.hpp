// SPDX-License-Identifier: MIT
// The work every instance does besides answering: the e-mails of stopped instances completed once
// their claims ran out, and, by the holder of the maintenance lease, the rows of no more use
// deleted.
#pragma once

#include "service.hpp"

#include <condition_variable>
#include <mutex>

namespace hottelune::service {

class upkeep_loop {
public:
    explicit upkeep_loop(draw_service& service);
    /** Runs until stop(); a stop ends it after the e-mail being sent. */
    void run();
    void stop();

private:
    bool stopping();

    draw_service& m_service;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

}  // namespace hottelune::service
