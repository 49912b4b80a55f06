// SPDX-License-Identifier: MIT
#include "mail_texts.hpp"

#include "entry_rules.hpp"

#include <functional>

namespace hottelune::service {
namespace {

// Used for the giver's first name in the greeting and, through full_name, for every full name in
// both texts.
std::string trim(const std::string& text) { return trim_white_space(text); }

// The sentence that opens a draw e-mail, or a change e-mail (the receiver named in an earlier one
// is no longer the right one), up to the receiver's name.
std::string opening(const draw_request& request, const std::string& sender, bool change,
                    const std::function<std::string(const std::string&)>& e) {
    // The group name is set off in guillemets after a space, e.g. " « Famille » ", so the sentence
    // reads "…de Noël « Famille ». Tu offres…"; an empty group name leaves "…de Noël. Tu offres…".
    std::string group;
    if (!request.group_name.empty()) group = " « " + e(request.group_name) + " »";
    // e is applied only to the sender and the group name, not to the fixed French text. The plain
    // text passes the identity and the HTML passes escape_html, so both texts share the same
    // wording.
    if (!change)
        return e(sender) + " a organisé le tirage au sort de Noël" + group + ". Tu offres un cadeau à :";
    return "Le tirage au sort de Noël" + group + " organisé par " + e(sender) +
           " a changé, sans que personne ne voie qui offre à qui. Oublie le nom reçu dans l'email "
           "précédent : tu offres désormais un cadeau à :";
}

// Builds the plain-text body in this order: greeting, opening, receiver, then budget, date and the
// organizer's message (each only when non-empty), then the link paragraph and the closing.
std::string draw_text(const draw_request& request, const draw_item& item, const std::string& sender,
                      const std::string& link, bool change, bool page) {
    std::string out = "Bonjour " + trim(item.giver_first) + ",\n\n";
    out += opening(request, sender, change, [](const std::string& t) { return t; });
    // full_name drops the space when one part is empty, so a receiver with no last name reads "🎁
    // Ana" rather than "🎁 Ana ".
    out += "\n\n    🎁 " + full_name(item.receiver_first, item.receiver_last) + "\n\n";
    if (!request.budget.empty()) out += "Budget conseillé : " + request.budget + "\n";
    if (!request.event_date.empty()) out += "Date de l'échange : " + french_date(request.event_date) + "\n";
    if (!request.message.empty()) out += "\nLe message de " + sender + " :\n" + request.message + "\n";
    // page picks the sentence for the giver's page link; otherwise the link only confirms receipt.
    if (page)
        out +=
            "\nTa page du tirage, pour confirmer à " + sender +
            " que tu as bien reçu cet email, écrire ta liste d'idées et poser tes questions en secret :\n" +
            link + "\n\n";
    else
        out += "\nConfirme à " + sender + " que tu as bien reçu cet email (le nom tiré reste secret) :\n" +
               link + "\n\n";
    out += "Chut, c'est un secret ! 🤫\nPour écrire à " + sender + ", réponds simplement à cet email.\n";
    return out;
}

// Same content and order as draw_text, but every value taken from the request, the item or the
// sender goes through e before it is placed in markup.
std::string draw_html(const draw_request& request, const draw_item& item, const std::string& sender,
                      const std::string& link, bool change, bool page) {
    const auto e = [](const std::string& t) { return escape_html(t); };
    std::string out = "<!doctype html>\n<html lang=\"fr\"><body style=\"font-family:sans-serif\">\n";
    out += "<p>Bonjour " + e(trim(item.giver_first)) + ",</p>\n";
    // opening escapes its own inserted values through e, so its result is not escaped again here.
    out += "<p>" + opening(request, sender, change, e) + "</p>\n";
    // The list is opened and closed whether or not a budget or date is set, so it can stay empty.
    out += "<p style=\"font-size:1.4em\">🎁 <strong>" + e(full_name(item.receiver_first, item.receiver_last)) +
           "</strong></p>\n<ul>\n";
    if (!request.budget.empty()) out += "<li>Budget conseillé : " + e(request.budget) + "</li>\n";
    if (!request.event_date.empty())
        out += "<li>Date de l'échange : " + e(french_date(request.event_date)) + "</li>\n";
    out += "</ul>\n";
    if (!request.message.empty())
        out += "<p>Le message de " + e(sender) + " :</p>\n<blockquote style=\"white-space:pre-wrap\">" +
               e(request.message) + "</blockquote>\n";
    // The link is escaped as well, because it sits inside the href attribute.
    out += "<p><a href=\"" + e(link) + "\">" +
           (page ? "Ouvrir ma page du tirage" : "J'ai bien reçu mon email") +
           "</a> (le nom tiré reste secret)</p>\n";
    out += "<p>Chut, c'est un secret ! 🤫 Pour écrire à " + e(sender) +
           ", réponds simplement à cet email.</p>\n</body></html>\n";
    return out;
}

std::string code_text(const std::string& name, const std::string& code, std::int64_t minutes) {
    return "Bonjour " + name + ",\n\nVoici votre code de vérification : " + code + "\n\n" +
           "Il est valable " + std::to_string(minutes) + " minutes. " +
           "Saisissez-le dans Hottelune pour que les emails du tirage partent à votre nom.\n\n" +
           "Si vous n'avez rien demandé, ignorez simplement cet email.\n";
}

std::string code_html(const std::string& name, const std::string& code, std::int64_t minutes) {
    return "<!doctype html>\n<html lang=\"fr\"><body style=\"font-family:sans-serif\">\n<p>Bonjour " +
           escape_html(name) + ",</p>\n<p>Voici votre code de vérification :</p>\n" +
           "<p style=\"font-size:1.6em;letter-spacing:0.2em\"><strong>" + code +
           "</strong></p>\n<p>Il est valable " + std::to_string(minutes) +
           " minutes. Saisissez-le dans Hottelune pour que les emails du tirage partent à votre nom.</p>\n" +
           "<p>Si vous n'avez rien demandé, ignorez simplement cet email.</p>\n</body></html>\n";
}

}  // namespace

// Each part is trimmed, then the joined result, so ("  Ana ", "") gives "Ana" rather than "Ana ".
std::string full_name(const std::string& first, const std::string& last) {
    return trim(trim(first) + " " + trim(last));
}

// From shows the organizer's name with " via Hottelune" but carries the service's own address;
// Reply-To holds the organizer's name and address, so a giver's reply reaches the organizer.
mail_message draw_mail(const draw_letter& letter) {
    mail_message mail;
    mail.from_name = letter.sender + " via Hottelune";
    mail.from_address = letter.from_address;
    mail.reply_to_name = letter.sender;
    mail.reply_to_address = letter.organizer_address;
    mail.to_name = full_name(letter.item.giver_first, letter.item.giver_last);
    mail.to_address = letter.item.giver_email;
    // A change e-mail gets a subject without the sender's name; a first e-mail names the sender.
    mail.subject = letter.change ? "🎅 Ton Père Noël secret — la personne à gâter a changé"
                                 : "🎅 Ton Père Noël secret — " + letter.sender + " t'a tiré au sort !";
    mail.text =
        draw_text(letter.request, letter.item, letter.sender, letter.link, letter.change, letter.page);
    mail.html =
        draw_html(letter.request, letter.item, letter.sender, letter.link, letter.change, letter.page);
    return mail;
}

// Unlike draw_mail, no Reply-To is set, and the code appears in the subject as well as in both
// bodies.
mail_message code_mail(const code_request& request, const std::string& from_address, const std::string& code,
                       std::int64_t minutes) {
    mail_message mail;
    mail.from_name = "Hottelune";
    mail.from_address = from_address;
    mail.to_name = request.name;
    mail.to_address = request.email;
    mail.subject = "Votre code de vérification Hottelune : " + code;
    mail.text = code_text(request.name, code, minutes);
    mail.html = code_html(request.name, code, minutes);
    return mail;
}

}  // namespace hottelune::service
