// SPDX-License-Identifier: MIT
#include "confirmation_pages.hpp"

#include "mail.hpp"

namespace hottelune::service {
namespace {

// The answer both when receipt_holder finds no holder and when confirm_receipt refuses the link.
http_response unknown_link() {
    return html_page(404, "Lien inconnu", "<p>Ce lien de confirmation n'est pas valable.</p>");
}

// GET only looks up who holds the receipt and changes nothing; only POST confirms; any other
// method gets the plain not-found page.
http_response confirmation_page(const http_request& req, const std::string& link, draw_service& service) {
    if (req.method == "GET") {
        const auto holder = service.receipt_holder(link);
        if (!holder) return unknown_link();
        // The holder's name is escaped before it goes into the HTML, so markup in a name shows as
        // text.
        return html_page(200, "Confirmer la réception",
                         "<p>Bonjour " + escape_html(*holder) +
                             ",</p>\n"
                             "<p>Confirme à l'organisateur que tu as bien reçu ton email du tirage au sort. "
                             "Le nom tiré reste secret.</p>\n<form method=\"post\"><button type=\"submit\">"
                             "J'ai bien reçu mon email</button></form>");
    }
    if (req.method == "POST") {
        if (!service.confirm_receipt(link)) return unknown_link();
        return html_page(200, "Merci !",
                         "<p>Merci ! L'organisateur sait maintenant que tu as bien reçu ton email.</p>");
    }
    return page_not_found();
}

}  // namespace

// Only the title is escaped here; the content goes in as it is, so a caller must pass ready HTML
// and escape every value it puts into it.
http_response html_page(int status, const std::string& title, const std::string& content) {
    return http_response{
        status,
        "text/html; charset=utf-8",
        "<!doctype html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\"><title>" + escape_html(title) +
            "</title></head>\n<body style=\"font-family:sans-serif;max-width:36em;margin:3em "
            "auto\">\n" +
            content + "\n</body></html>\n",
        {}};
}

http_response page_not_found() {
    return html_page(404, "Page introuvable", "<p>Cette page n'existe pas.</p>");
}

// A store_error from the lookup or the confirmation becomes a 503 page; any other exception passes
// on to the caller.
http_response serve_confirmation(const http_request& req, const std::string& link, draw_service& service) {
    try {
        return confirmation_page(req, link, service);
    } catch (const store_error&) {
        return html_page(503, "Service indisponible",
                         "<p>Le service est momentanément indisponible. Réessaie dans quelques minutes.</p>");
    }
}

}  // namespace hottelune::service
