// SPDX-License-Identifier: MIT
// The e-mails that the relay took while the database was away: recorded as sent as soon as it is
// back, by a thread of their own, so that nobody sends them again.
#pragma once

#include "store.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace hottelune::service {

class pending_marks {
public:
    explicit pending_marks(data_store& store);
    /** Makes a last attempt at recording the e-mails handed over but not yet recorded as sent. */
    ~pending_marks();
    pending_marks(const pending_marks&) = delete;
    pending_marks& operator=(const pending_marks&) = delete;

    /**
     * Records as sent, from now on, an e-mail that the relay took at sent_ms: retried until the
     * database answers.
     */
    void keep_marking(std::int64_t id, std::int64_t sent_ms);
    /** True when the e-mail was handed over and waits to be recorded; also tries to record it now. */
    bool awaiting_mark(std::int64_t id);

private:
    void forget(const std::vector<std::int64_t>& ids);
    /** The loop of the thread that records them. */
    void mark_pending();

    data_store& m_store;
    // Their ids and when the relay took them.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::pair<std::int64_t, std::int64_t>> m_unmarked;
    bool m_stopping = false;
    std::thread m_marker;  // started when first needed
};

}  // namespace hottelune::service
