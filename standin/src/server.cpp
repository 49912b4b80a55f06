// SPDX-License-Identifier: MIT
#include "server.hpp"

#include "mail.hpp"

#include <httplib.h>

#include <chrono>

namespace hottelune::standin {
namespace {

using nlohmann::json;

constexpr const char* json_type = "application/json; charset=utf-8";
constexpr const char* html_type = "text/html; charset=utf-8";

std::string dump(const json& value) {
  // Texts that came in as valid UTF-8 stay so; replace guards against anything else.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void answer(httplib::Response& res, const Answer& a) {
  res.status = a.status;
  res.set_content(dump(a.body), json_type);
}

// Only these two prefixes get CORS headers and JSON error bodies; the confirmation pages are plain
// HTML and need neither.
bool is_service_path(const std::string& path) {
  return path.rfind("/api/app/", 0) == 0 || path.rfind("/__control", 0) == 0;
}

// The title is escaped here but content goes in as given, so callers escape any text from a
// request themselves, as the confirmation page does with the holder's name.
std::string page(const std::string& title, const std::string& content) {
  return "<!doctype html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\"><title>" + escape_html(title) +
         "</title></head>\n<body style=\"font-family:sans-serif;max-width:36em;margin:3em auto\">\n" + content +
         "\n</body></html>\n";
}

}  // namespace

// The service reads time through now(), so a clock advanced through /__control/clock moves the
// service's time too; the control routes exist only when test_control is set.
Server::Server(Settings settings, Notice notice)
    : m_settings(std::move(settings)), m_http(std::make_unique<httplib::Server>()) {
  m_service = std::make_unique<Service>(
      m_settings, [this] { return now(); }, std::move(notice));
  install_routes();
  if (m_settings.test_control) install_control();
}

Server::~Server() { stop(); }

// Wall-clock milliseconds plus the test offset; the offset is atomic because the clock route adds
// to it while requests read it.
std::int64_t Server::now() const {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() + m_clock_offset_ms.load();
}

// Returns the bound port or -1: port 0 asks the system for a free one and returns it, and a fixed
// port that cannot be bound gives -1; the service learns the port only on success.
int Server::bind() {
  // cpp-httplib's default options add SO_REUSEPORT, with which a second stand-in could listen on
  // the same port and take half of the requests (a code asked of one, checked by the other).
  // SO_REUSEADDR alone lets a restart reuse the port while still refusing a second listener.
  m_http->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Loopback only: the stand-in is never reachable from another machine.
  const int port = m_settings.port == 0 ? m_http->bind_to_any_port("127.0.0.1")
                                        : (m_http->bind_to_port("127.0.0.1", m_settings.port) ? m_settings.port : -1);
  if (port > 0) m_service->set_port(port);
  return port;
}

// Blocks serving requests until stop(); bind() must have succeeded first.
bool Server::listen() { return m_http->listen_after_bind(); }

// m_stopping is set under the mutex before the notify, so a pause that is checking its predicate
// cannot miss the wake-up; delayed handlers then return early and stop() on httplib can finish.
void Server::stop() {
  {
    std::lock_guard lock(m_control_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_http) m_http->stop();
}

// Waits ms milliseconds or until stop(), whichever comes first; once stopping, every later pause
// returns at once.
void Server::pause(std::int64_t ms) {
  std::unique_lock lock(m_control_mutex);
  m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
}

// Takes the first fault whose path is empty (any path) or equal to the request's, and returns a
// copy made before its count is lowered. Example: times 2 on /api/app/draws/send applies to two
// sends and is erased on the second; a fault given times 0 still applies once.
std::optional<Server::Fault> Server::take_fault(const std::string& path) {
  std::lock_guard lock(m_control_mutex);
  for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
    if (!it->path.empty() && it->path != path) continue;
    Fault fault = *it;
    if (--it->times <= 0) m_faults.erase(it);
    return fault;
  }
  return std::nullopt;
}

void Server::install_routes() {
  // A larger body never reaches a handler; httplib answers 413 and the error handler below gives
  // it a JSON body.
  m_http->set_payload_max_length(m_settings.max_body_bytes);

  // CORS: the application's page calls from its own origin, with a JSON body and a bearer
  // token, so every POST is preceded by a preflight. No credentials are ever allowed.
  m_http->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!is_service_path(req.path)) return httplib::Server::HandlerResponse::Unhandled;
    const std::string origin = req.get_header_value("Origin");
    // The Origin must match an entry of the allowed set exactly.
    const bool allowed = !origin.empty() && m_settings.origins.contains(origin);
    if (allowed) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Vary", "Origin");
    }
    // Other methods go on to their route with the CORS headers already set.
    if (req.method != "OPTIONS") return httplib::Server::HandlerResponse::Unhandled;
    // A preflight from an unlisted origin gets a bare 403; the error handler skips OPTIONS, so the
    // body stays empty.
    if (!allowed) {
      res.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    res.status = 204;
    const bool control = req.path.rfind("/__control", 0) == 0;
    // Control paths also take GET and DELETE; the service paths are POST only.
    res.set_header("Access-Control-Allow-Methods", control ? "GET, POST, DELETE" : "POST");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
    res.set_header("Access-Control-Max-Age", "600");
    return httplib::Server::HandlerResponse::Handled;
  });

  // Fills in a JSON error only for service paths whose response has no body yet and that are not
  // preflights, leaving other responses as they are.
  m_http->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty() || !is_service_path(req.path) || req.method == "OPTIONS")
      return httplib::Server::HandlerResponse::Unhandled;
    // A body over the limit (413) or a request httplib cannot read (400) is a malformed
    // request like any other.
    const std::string code = res.status == 413 || res.status == 400 ? "INVALID"
                             : res.status == 404                    ? "NOT_FOUND"
                                                                    : "SERVER";
    res.set_content(dump(failure(res.status, code).body), json_type);
    return httplib::Server::HandlerResponse::Handled;
  }));

  // An exception thrown by any handler becomes a 500 with a SERVER JSON body.
  m_http->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    answer(res, failure(500, "SERVER"));
  });

  using Operation = std::function<Answer(const httplib::Request&)>;
  // Wraps each service operation: record the request, check its origin, apply any pending fault,
  // then run the operation and filter its results.
  auto serve = [this](const std::string& path, Operation operation) {
    m_http->Post(path, [this, operation](const httplib::Request& req, httplib::Response& res) {
      // Recording comes before the origin check, so refused requests also show in the log.
      if (m_settings.test_control) {
        std::lock_guard lock(m_control_mutex);
        m_requests.push_back({{"method", req.method},
                              {"path", req.path},
                              {"authorization", req.get_header_value("Authorization")},
                              {"contentType", req.get_header_value("Content-Type")},
                              {"origin", req.get_header_value("Origin")},
                              {"body", req.body}});
      }
      // A page of another origin gets no answer it could act on (a form can post without a
      // preflight).
      const std::string origin = req.get_header_value("Origin");
      // A request without Origin, which a browser page would send, passes; only a present but
      // unlisted origin is refused.
      if (!origin.empty() && !m_settings.origins.contains(origin)) return answer(res, failure(403, "SERVER"));

      // A fault is consumed only by requests that passed the origin check.
      const auto fault = take_fault(req.path);
      // The delay comes before every other fault effect and can be combined with any of them.
      if (fault && fault->delay_ms > 0) pause(fault->delay_ms);
      // Checked in order html500, then status, then omitResults; the first that applies answers,
      // and none of them runs the operation.
      if (fault && fault->html500) {
        res.status = 500;
        res.set_content(page("Internal Server Error", "<h1>Internal Server Error</h1>"), html_type);
        return;
      }
      if (fault && fault->status != 0) {
        res.status = fault->status;
        res.set_content(dump(fault->body), json_type);
        return;
      }
      // The request is answered as a success without results, and the operation is not performed.
      if (fault && fault->omit_results) return answer(res, Answer{200, json{{"ok", true}}});
      Answer result = operation(req);
      // Results are filtered by e-mail: entries in omitResultFor are dropped, and entries in
      // failResultFor get ok false with the given string as error, or no error if the value is not
      // a string; for example {"a@x": true} leaves a@x's entry as ok false without an error.
      if (fault && result.body.contains("results")) {
        json kept = json::array();
        for (auto& entry : result.body["results"]) {
          // An entry without an e-mail is matched as the empty string.
          const std::string email = entry.value("email", "");
          if (std::find(fault->omit_result_for.begin(), fault->omit_result_for.end(), email) !=
              fault->omit_result_for.end())
            continue;
          if (fault->fail_result_for.is_object() && fault->fail_result_for.contains(email)) {
            entry["ok"] = false;
            entry.erase("error");
            if (fault->fail_result_for[email].is_string()) entry["error"] = fault->fail_result_for[email];
          }
          kept.push_back(entry);
        }
        result.body["results"] = kept;
      }
      answer(res, result);
    });
  };
  serve("/api/app/organizer/code", [this](const httplib::Request& req) { return m_service->request_code(req.body); });
  serve("/api/app/organizer/verify", [this](const httplib::Request& req) { return m_service->verify(req.body); });
  serve("/api/app/draws/send", [this](const httplib::Request& req) {
    return m_service->send(req.body, req.get_header_value("Authorization"));
  });

  // The link in each draw e-mail. Opening it shows a button; only pressing it confirms, so
  // a mail scanner that follows links confirms nothing.
  m_http->Get(R"(/confirmation/([0-9a-f]{32}))", [this](const httplib::Request& req, httplib::Response& res) {
    // The route only matches 32 lowercase hexadecimal characters, so any other form gets no match
    // here.
    const auto holder = m_service->receipt_holder(req.matches[1]);
    if (!holder) {
      res.status = 404;
      res.set_content(page("Lien inconnu", "<p>Ce lien de confirmation n'est pas valable.</p>"), html_type);
      return;
    }
    // Opening the link only shows the button and records nothing.
    res.set_content(page("Confirmer la réception",
                         "<p>Bonjour " + escape_html(*holder) + ",</p>\n"
                         "<p>Confirme à l'organisateur que tu as bien reçu ton email du tirage au sort. "
                         "Le nom tiré reste secret.</p>\n<form method=\"post\"><button type=\"submit\">"
                         "J'ai bien reçu mon email</button></form>"),
                    html_type);
  });
  m_http->Post(R"(/confirmation/([0-9a-f]{32}))", [this](const httplib::Request& req, httplib::Response& res) {
    // Only the form's POST confirms; an unknown or invalid code gets the same 404 page as the GET.
    if (!m_service->confirm_receipt(req.matches[1])) {
      res.status = 404;
      res.set_content(page("Lien inconnu", "<p>Ce lien de confirmation n'est pas valable.</p>"), html_type);
      return;
    }
    res.set_content(page("Merci !", "<p>Merci ! L'organisateur sait maintenant que tu as bien reçu ton email.</p>"),
                    html_type);
  });
}

void Server::install_control() {
  m_http->Post("/__control/faults", [this](const httplib::Request& req, httplib::Response& res) {
    // Parsing without exceptions gives a discarded value on invalid JSON, which is neither object
    // nor array and so gets a 400.
    json given = json::parse(req.body, nullptr, false);
    // A single object is taken as a list of one fault.
    if (given.is_object()) given = json::array({given});
    if (!given.is_array()) return answer(res, failure(400, "INVALID"));
    // Faults are collected first and added only when every item is valid, so one bad item rejects
    // the whole batch.
    std::vector<Fault> faults;
    for (const auto& item : given) {
      if (!item.is_object()) return answer(res, failure(400, "INVALID"));
      Fault fault;
      try {
        fault.path = item.value("path", "");
        // A fault applies once unless times says otherwise.
        fault.times = item.value("times", 1);
        fault.delay_ms = item.value("delayMs", std::int64_t{0});
        fault.status = item.value("status", 0);
        fault.html500 = item.value("html500", false);
        fault.omit_results = item.value("omitResults", false);
        fault.omit_result_for = item.value("omitResultFor", std::vector<std::string>{});
        fault.fail_result_for = item.value("failResultFor", json::object());
        // An explicit body wins; otherwise a status alone gets a failure body built from
        // statusMessage (default SERVER) and data.
        if (item.contains("body")) {
          fault.body = item["body"];
        } else if (fault.status != 0) {
          fault.body = failure(fault.status, item.value("statusMessage", "SERVER"), item.value("data", json())).body;
        }
      } catch (const json::exception&) {
        return answer(res, failure(400, "INVALID"));
      }
      // A given status must be an error from 400 to 599; for example 302 is refused.
      if (fault.status != 0 && (fault.status < 400 || fault.status > 599)) return answer(res, failure(400, "INVALID"));
      faults.push_back(std::move(fault));
    }
    std::lock_guard lock(m_control_mutex);
    m_faults.insert(m_faults.end(), faults.begin(), faults.end());
    // The answer counts every pending fault, including those added earlier.
    answer(res, Answer{200, json{{"faults", m_faults.size()}}});
  });
  m_http->Delete("/__control/faults", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(m_control_mutex);
    m_faults.clear();
    answer(res, Answer{200, json{{"faults", 0}}});
  });
  // The log is reset only by the DELETE route.
  m_http->Get("/__control/requests", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(m_control_mutex);
    answer(res, Answer{200, m_requests});
  });
  m_http->Delete("/__control/requests", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(m_control_mutex);
    m_requests = json::array();
    answer(res, Answer{200, json::object()});
  });
  m_http->Post("/__control/clock", [this](const httplib::Request& req, httplib::Response& res) {
    const json given = json::parse(req.body, nullptr, false);
    if (!given.is_object() || !given.contains("advanceMs") || !given["advanceMs"].is_number_integer())
      return answer(res, failure(400, "INVALID"));
    // Offsets add up and may be negative: two calls with 60000 give an offsetMs of 120000.
    m_clock_offset_ms += given["advanceMs"].get<std::int64_t>();
    answer(res, Answer{200, json{{"offsetMs", m_clock_offset_ms.load()}}});
  });
  m_http->Get("/__control/receipts", [this](const httplib::Request&, httplib::Response& res) {
    answer(res, Answer{200, m_service->receipts()});
  });
}

}  // namespace hottelune::standin
