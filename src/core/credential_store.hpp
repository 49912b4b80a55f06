// SPDX-License-Identifier: MIT
// The system credential store as the host sees it: one secret item, the organizer's service token,
// kept under the application identifier. Backends: the Secret Service on Linux (platform/gtk),
// the Keychain on macOS.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace hottelune::core {

/// The one item the host keeps in the system's credential store. Every call may block (the
/// store may be a remote process, and may even ask the user to unlock it): callers run them off
/// the user interface thread, one at a time. Failure messages never contain the secret.
class credential_store {
public:
    virtual ~credential_store() = default;

    /// The stored token, or no value when none is stored. Fails when no store answers.
    virtual result<std::optional<std::string>> load() = 0;
    /// Stores the token, replacing any earlier one.
    virtual status store(std::string_view token) = 0;
    /// Removes the token; succeeds when there was none.
    virtual status clear() = 0;
    /// Asks the call under way on another thread, if any, to give up: it then fails soon. The
    /// caller's time limit uses it when the store does not answer (a prompt nobody answers).
    virtual void interrupt() {}
};

}  // namespace hottelune::core
