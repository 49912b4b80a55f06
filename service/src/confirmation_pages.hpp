// SPDX-License-Identifier: MIT
// The HTML pages that a person opens in a browser: the confirmation link of each draw e-mail,
// and the page of a path that does not exist.
#pragma once

#include "http_server.hpp"
#include "service.hpp"

#include <string>

namespace hottelune::service {

/** A French HTML page with its title and content. */
http_response html_page(int status, const std::string& title, const std::string& content);

/** The page of a path that does not exist. */
http_response page_not_found();

/**
 * The page behind a confirmation link (link: its receipt). Opening it shows a button; only
 * pressing it confirms, so a mail scanner that follows links confirms nothing.
 */
http_response serve_confirmation(const http_request& request, const std::string& link, draw_service& service);

}  // namespace hottelune::service
