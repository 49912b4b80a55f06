// SPDX-License-Identifier: MIT
#include "platform/gtk/navigation.hpp"

#include <iostream>

#include "platform/gtk/opener.hpp"

namespace hottelune::gtk {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    // Responses (what a shown document's resources turn out to be) are left to WebKit.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    // Handles every policy decision of the view and returns TRUE for navigations and new windows,
    // so that WebKit applies only the choice made here and none of its own.
    const auto* policy = static_cast<const core::navigation_policy*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Any decision type other than a new-window action counts as a move within the window.
    const auto kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                          ? core::navigation_kind::new_window
                          : core::navigation_kind::in_window;
    switch (policy->decide(uri != nullptr ? uri : "", kind)) {
        case core::navigation_decision::show:
            webkit_policy_decision_use(decision);
            break;
        case core::navigation_decision::open_in_browser: {
            // The request is ignored before the address is handed out, so the view never starts
            // loading it.
            webkit_policy_decision_ignore(decision);
            if (const core::status opened = open_with_default_handler(uri); !opened) {
                // Nobody waits for this answer: the diagnostic goes where the host's own go.
                std::cerr << "hottelune: " << uri << " n'a pas pu être ouvert : " << opened.error()
                          << std::endl;
            }
            break;
        }
        case core::navigation_decision::ignore:
            webkit_policy_decision_ignore(decision);
            break;
    }
    return TRUE;
}

}  // namespace

void guard_navigation(WebKitWebView* view, core::navigation_policy policy) {
    // The view's object data owns the policy and frees it when the view is finalized, so the
    // pointer given to the signal stays valid for every emission.
    auto* owned = new core::navigation_policy(std::move(policy));
    g_object_set_data_full(G_OBJECT(view), "hottelune-navigation-policy", owned,
                           [](gpointer data) { delete static_cast<core::navigation_policy*>(data); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), owned);
}

}  // namespace hottelune::gtk
