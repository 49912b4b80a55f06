// SPDX-License-Identifier: MIT
// contractgen: turns contract/contract.json, what crosses the wire between the interface and the
// service, into C++ headers for the service and a TypeScript module for the interface.
//
//   contractgen CONTRACT.json [--cpp OUT.hpp] [--cpp-json OUT.hpp] [--ts OUT.ts] [--check]
//
// contract.hpp holds the data (limits, characters, routes, errors, the shapes of the answers) and
// the typed requests and answers; the readers' header holds the functions that check a request
// and read it into its type in one pass, on the reading rules that the service defines. A file
// is written only when its text changes, so that a build does not redo what depends on it. With
// --check nothing is written: the exit status is 1 when a file differs from what the contract
// gives (the TypeScript module is kept in the repository, and a test runs this check).
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using json = nlohmann::ordered_json;

struct Range {
    unsigned long first = 0;
    unsigned long last = 0;
};

// "U+0041" or "U+0041..U+005A".
std::optional<Range> parse_range(const std::string& text) {
    // Accepts only "U+" followed by 4 to 6 hex digits. "U+0041" has size 6 and reads as 0x41 with
    // used 4, which equals size minus 2. Trailing characters that are not hex leave used short and
    // give nothing. A part that stoul cannot read at all makes it throw, and main reports that
    // like any other mistake in the contract.
    auto code = [](const std::string& part) -> std::optional<unsigned long> {
        if (part.size() < 6 || part.size() > 8 || part.compare(0, 2, "U+") != 0) return std::nullopt;
        std::size_t used = 0;
        const unsigned long value = std::stoul(part.substr(2), &used, 16);
        if (used != part.size() - 2 || value > 0x10FFFF) return std::nullopt;
        return value;
    };
    // Without "..", substr(0, npos) takes the whole text and last repeats first, so "U+00A0" gives
    // {0xA0, 0xA0}. "U+0041..U+005A" splits at 6 into {0x41, 0x5A}. A reversed pair such as
    // "U+005A..U+0041" gives nothing.
    const auto dots = text.find("..");
    const auto first = code(text.substr(0, dots));
    const auto last = dots == std::string::npos ? first : code(text.substr(dots + 2));
    if (!first || !last || *last < *first) return std::nullopt;
    return Range{*first, *last};
}

// Gives at least four lowercase hex digits after 0x, a literal that both C++ and TypeScript read.
// 0x41 gives "0x0041" and 0x1F600 gives "0x1f600"; 16 bytes hold any value up to 0x10FFFF.
std::string hex(unsigned long value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%04lx", value);
    return buffer;
}

// nameLength → name_length; DrawSendRequest → draw_send_request.
std::string snake(const std::string& camel) {
    // Each capital starts a new word unless it is the first character, so a run of capitals splits
    // letter by letter: "ID" gives "i_d". Only ASCII capitals change; digits and other characters
    // are copied as they are.
    std::string out;
    for (const char c : camel) {
        if (c >= 'A' && c <= 'Z') {
            if (!out.empty()) out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

// nameLength → NAME_LENGTH.
std::string upper_snake(const std::string& camel) {
    // Names the TypeScript constant of a character set: "whiteSpace" gives "WHITE_SPACE", and
    // "addressExcluded" gives "ADDRESS_EXCLUDED".
    std::string out = snake(camel);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// GROUP_TOO_BIG → group_too_big.
std::string lower(std::string text) {
    // Unlike snake, adds no underscores, since the codes already hold them; the result names an
    // error's constant inside the generated errors namespace.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// DrawSendRequest → drawSend; the name of its route.
std::string route_name(const std::string& request_type) {
    // The suffix is cut only when something precedes it, so a type named just "Request" keeps its
    // whole name and then becomes "request". The first letter is lowered only when it is an ASCII
    // capital.
    std::string name = request_type;
    const std::string suffix = "Request";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.erase(name.size() - suffix.size());
    name[0] = static_cast<char>(name[0] >= 'A' && name[0] <= 'Z' ? name[0] - 'A' + 'a' : name[0]);
    return name;
}

// Thrown for any mistake in the contract that the generator finds; main catches it, prints what
// after the contract's path and exits with 2.
struct Failure {
    std::string what;
};

// The value under key, or a Failure that names the key. The reference points into the parsed
// contract, which main keeps alive for every use.
const json& member(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) throw Failure{std::string("missing \"") + key + "\""};
    return *found;
}

// Fails rather than converting when the value is a number, a boolean or anything else that is not
// a text. A number in place of a name therefore stops the run with a sentence.
std::string text_of(const json& object, const char* key) {
    const auto& value = member(object, key);
    if (!value.is_string()) throw Failure{std::string("\"") + key + "\" is not a text"};
    return value.get<std::string>();
}

// Reads characters[key].ranges in order, each a text such as "U+0041..U+005A". The first text that
// does not parse stops the run and appears in the message.
std::vector<Range> ranges_of(const json& characters, const char* key) {
    std::vector<Range> out;
    for (const auto& text : member(member(characters, key), "ranges")) {
        const auto range = parse_range(text.get<std::string>());
        if (!range) throw Failure{"bad range " + text.get<std::string>()};
        out.push_back(*range);
    }
    return out;
}

// The sets that both outputs hold, in this order. Each must be in the contract's characters with
// both ranges and about, or member throws.
const char* const character_sets[] = {"whiteSpace", "addressExcluded", "invisible", "keptInNames"};

// The kinds the generators know. check_members refuses any other, because the generators' last
// branches treat anything left over as a choice, an object or a list.
const std::set<std::string> kinds{"text",    "identifier", "address", "integer",
                                  "boolean", "object",     "list",    "choice"};

// These three kinds are a std::string in C++ and a string in TypeScript. They differ only in the
// Kind passed to read_text and, for address, the default limit.
bool is_text_kind(const std::string& kind) {
    return kind == "text" || kind == "identifier" || kind == "address";
}

// A JSON text in C++ or TypeScript source: the contract's texts are plain ASCII or UTF-8, and
// both languages read the same escapes for the quote and the backslash.
std::string quoted(const std::string& text) { return json(text).dump(); }

// Checks what the generators rely on, so that a mistake in the contract stops the build with a
// sentence instead of giving code that does not compile or reads the wrong thing.
void check_members(const json& limits, const json& members, bool answer, const std::string& where) {
    // Names of the members already checked, filled at the end of each pass. A when can therefore
    // name only a member listed before it, and a repeated name fails after that member's other
    // checks.
    std::set<std::string> names;
    for (const auto& m : members) {
        const auto name = text_of(m, "name");
        const auto kind = text_of(m, "kind");
        if (!kinds.contains(kind)) throw Failure{where + "." + name + ": unknown kind " + kind};
        if (m.contains("limit") && !limits.contains(text_of(m, "limit")))
            throw Failure{where + "." + name + ": unknown limit " + text_of(m, "limit")};
        // A request's list must be bounded, since the generated reader tests the size only when a
        // limit is given. An answer's list may have none, and its C++ limit is then unbounded.
        if (kind == "list" && !answer && !m.contains("limit"))
            throw Failure{where + "." + name + ": a list of a request needs a limit"};
        // Nested members are checked with the same answer flag. Their type must be a text, because
        // it names the generated struct and interface.
        if (kind == "object" || kind == "list") {
            text_of(m, "type");
            check_members(limits, member(m, "members"), answer, where + "." + name);
        }
        if (kind == "choice") {
            text_of(m, "type");
            std::set<std::string> seen;
            for (const auto& c : member(m, "choices")) {
                const auto& value = member(c, "value");
                if (!value.is_boolean() && !value.is_string())
                    throw Failure{where + "." + name + ": a choice is a boolean or a text"};
                // Choice names must differ because each becomes an enumerator of one enum class.
                // Two choices may still share a value; cpp_choice_name would then find only the
                // first.
                if (!seen.insert(text_of(c, "name")).second)
                    throw Failure{where + "." + name + ": two choices named " + text_of(c, "name")};
            }
        }
        // A when member exists only while an earlier choice member holds the value under is. It
        // must come after that choice because the C++ reader compares the choice's field, which is
        // already read by then.
        if (m.contains("when")) {
            const auto& when = m["when"];
            const auto earlier = text_of(when, "member");
            if (!names.contains(earlier))
                throw Failure{where + "." + name + ": when names no earlier member"};
            bool found = false;
            for (const auto& other : members) {
                if (text_of(other, "name") != earlier) continue;
                if (text_of(other, "kind") != "choice")
                    throw Failure{where + "." + name + ": when names a member that is not a choice"};
                // Compares whole JSON values, so is: true matches a boolean choice but not the
                // text "true".
                for (const auto& c : member(other, "choices"))
                    found = found || member(c, "value") == member(when, "is");
            }
            if (!found) throw Failure{where + "." + name + ": when names a value its member does not hold"};
        }
        // Inserted only now, so that a member's own when cannot name the member itself.
        if (!names.insert(name).second) throw Failure{where + ": two members named " + name};
    }
}

// The answers are checked first because each request's answer must name one of them. The answers
// may be absent, and then every request fails that test.
void check_contract(const json& contract) {
    const auto& limits = member(contract, "limits");
    std::set<std::string> answers;
    for (const auto& answer : contract.value("answers", json::array())) {
        answers.insert(text_of(answer, "type"));
        check_members(limits, member(answer, "members"), true, text_of(answer, "type"));
    }
    std::set<std::string> routes;
    for (const auto& request : member(contract, "requests")) {
        const auto type = text_of(request, "type");
        check_members(limits, member(request, "members"), false, type);
        // The method and path together must be unique: "POST /x" and "GET /x" may both exist, but
        // two "POST /x" may not.
        if (!routes.insert(text_of(request, "method") + " " + text_of(request, "path")).second)
            throw Failure{type + ": a route of another request"};
        if (!member(request, "token").is_boolean()) throw Failure{type + ": token is true or false"};
        if (!answers.contains(text_of(request, "answer"))) throw Failure{type + ": unknown answer"};
    }
    std::set<std::string> codes;
    for (const auto& error : member(contract, "errors")) {
        const auto code = text_of(error, "code");
        if (!codes.insert(code).second) throw Failure{"two errors " + code};
        // get<int> throws when status is not a number, and main reports that like a Failure. Only
        // 400 to 599 pass.
        const int status = member(error, "status").get<int>();
        if (status < 400 || status > 599) throw Failure{code + ": not a failure's status"};
    }
    // readAs is checked in a second pass so that an error may name one listed after it. ts_module
    // uses the error's own code when readAs is absent.
    for (const auto& error : member(contract, "errors"))
        if (error.contains("readAs") && !codes.contains(text_of(error, "readAs")))
            throw Failure{text_of(error, "code") + ": readAs names no error"};
}

// The request whose answer this is.
const json& request_of(const json& contract, const std::string& answer_type) {
    // The first request, in the contract's order, that names this answer. ts_module takes its
    // method and path for the answer's description, and an answer that no request names stops the
    // run.
    for (const auto& request : member(contract, "requests"))
        if (text_of(request, "answer") == answer_type) return request;
    throw Failure{"no request answered by " + answer_type};
}

// Every object type of a list of members, nested ones first, each once.
void object_types(const json& members, const std::string& type,
                  std::vector<std::pair<std::string, json>>& out) {
    // Recurses before adding the message itself, so a type's nested types come before it and the
    // generated struct can hold them by value. Objects and lists both carry members and a type.
    for (const auto& m : members) {
        const auto kind = text_of(m, "kind");
        if (kind == "object" || kind == "list") object_types(member(m, "members"), text_of(m, "type"), out);
    }
    out.emplace_back(type, members);
}

// ---- C++ ------------------------------------------------------------------------------------

// The limit of a member in the generated C++: a limit's constant, or the default of its kind.
std::string cpp_limit(const json& m) {
    // Limits become constants named by snake of their key, so a limit "nameLength" is name_length.
    // An address without a limit takes address_length, the constant cpp_header writes for a limit
    // keyed addressLength. Every other member without a limit takes unbounded.
    if (m.contains("limit")) return snake(text_of(m, "limit"));
    return text_of(m, "kind") == "address" ? "address_length" : "unbounded";
}

// An optional member, or one present only under a when, is wrapped in std::optional so that
// absence stays visible. An optional integer is std::optional<std::int64_t>, and a list of type
// Guest is std::vector<guest>.
std::string cpp_type(const json& m) {
    const auto kind = text_of(m, "kind");
    std::string type;
    if (is_text_kind(kind))
        type = "std::string";
    else if (kind == "integer")
        type = "std::int64_t";
    else if (kind == "boolean")
        type = "bool";
    else if (kind == "list")
        type = "std::vector<" + snake(text_of(m, "type")) + ">";
    else
        type = snake(text_of(m, "type"));
    return m.value("optional", false) || m.contains("when") ? "std::optional<" + type + ">" : type;
}

// The C++ test of a choice's value in a JSON value named `value`.
std::string cpp_choice_test(const json& choice_value, const std::string& value) {
    // With value "(*found)", false gives "(*found).is_boolean() && !(*found).get<bool>()". The
    // text "red" gives is_string() and a comparison with "red". The type test comes first, so get
    // is never called on the wrong kind.
    if (choice_value.is_boolean())
        return value + ".is_boolean() && " + (choice_value.get<bool>() ? "" : "!") + value + ".get<bool>()";
    return value + ".is_string() && " + value +
           ".get_ref<const std::string&>() == " + quoted(choice_value.get<std::string>());
}

// The enumerator of a choice's value.
std::string cpp_choice_name(const json& m, const json& value) {
    // The first choice of m whose value equals value, written as type::name. check_members has
    // already made sure that a when's value is among the choices.
    for (const auto& c : member(m, "choices"))
        if (member(c, "value") == value) return snake(text_of(m, "type")) + "::" + text_of(c, "name");
    throw Failure{"no choice of that value"};
}

// Writes contract.hpp: the limit constants and the character tables, then the Route and Error
// tables with error_named, the name lists, and last the enums and structs. The text depends only
// on the contract, and ordered_json keeps the contract's order, so an unchanged contract gives the
// same text and put leaves the file alone.
std::string cpp_header(const json& contract) {
    std::ostringstream out;
    out << "// Generated by tools/contractgen from contract/contract.json: edit that file, not this one.\n"
           "#pragma once\n\n#include <array>\n#include <cstddef>\n#include <cstdint>\n#include <optional>\n"
           "#include <string>\n#include <string_view>\n#include <vector>\n\n"
           "namespace hottelune::contract {\n\n";
    const auto& limits = member(contract, "limits");
    // Each limit must be a non-negative integer, or get<std::size_t> throws. The limits come out
    // in the contract's order.
    for (const auto& [key, value] : limits.items())
        out << "inline constexpr std::size_t " << snake(key) << " = " << value.get<std::size_t>() << ";\n";
    // unbounded is the largest size_t, so no size compared against it can exceed it.
    out << "/** The limit of a text or a list of an answer, which has none. */\n"
           "inline constexpr std::size_t unbounded = static_cast<std::size_t>(-1);\n";
    out << "\n/** A run of code points, both ends included. */\nstruct Range {\n    char32_t first;\n"
           "    char32_t last;\n};\n\n";
    const auto& characters = member(contract, "characters");
    // Each set becomes a std::array sized by its count of ranges. The trailing comma inside the
    // braces is valid C++, and zero ranges give an empty array.
    for (const char* set : character_sets) {
        const auto ranges = ranges_of(characters, set);
        out << "// " << text_of(member(characters, set), "about") << "\n";
        out << "inline constexpr std::array<Range, " << ranges.size() << "> " << snake(set) << "{{";
        for (const auto& range : ranges) out << "{" << hex(range.first) << ", " << hex(range.last) << "}, ";
        out << "}};\n\n";
    }
    out << "/** What a text member holds: an identifier is a text without an invisible character. */\n"
           "enum class Kind { text, identifier, address };\n\n";

    out << "/** Where a request goes: its path and method, and whether the organizer's bearer token is "
           "needed. "
           "*/\n"
           "struct Route {\n    std::string_view request;\n    std::string_view path;\n    std::string_view "
           "method;\n"
           "    bool token;\n};\n\n";
    const auto& requests = member(contract, "requests");
    // Each request gets a constant named after its route, such as draw_send_route for
    // DrawSendRequest. The routes array then lists these constants in the contract's order.
    for (const auto& request : requests)
        out << "inline constexpr Route " << snake(route_name(text_of(request, "type"))) << "_route{"
            << quoted(text_of(request, "type")) << ", " << quoted(text_of(request, "path")) << ", "
            << quoted(text_of(request, "method")) << ", "
            << (member(request, "token").get<bool>() ? "true" : "false") << "};\n";
    out << "inline constexpr std::array<Route, " << requests.size() << "> routes{{";
    for (const auto& request : requests) out << snake(route_name(text_of(request, "type"))) << "_route, ";
    out << "}};\n\n";

    const auto& errors = member(contract, "errors");
    out << "/**\n * A failure's code (its body's statusMessage) and HTTP status; a few codes also go with "
           "other\n"
           " * statuses (0: none), and data names the member of the failure's data, if any.\n */\n"
           "struct Error {\n    std::string_view code;\n    int status;\n    std::array<int, 4> "
           "other_statuses;\n"
           "    std::string_view data;\n};\n\nnamespace errors {\n";
    // other_statuses is a fixed array of four, so at most four extra statuses fit. Unwritten slots
    // stay zero, which the Error comment reads as none. A missing data is written as an empty
    // text.
    for (const auto& error : errors) {
        const auto others = error.value("otherStatuses", json::array());
        if (others.size() > 4) throw Failure{text_of(error, "code") + ": at most 4 other statuses"};
        out << "// " << text_of(error, "about") << "\n";
        out << "inline constexpr Error " << lower(text_of(error, "code")) << "{"
            << quoted(text_of(error, "code")) << ", " << member(error, "status").get<int>() << ", {";
        for (std::size_t i = 0; i < others.size(); ++i) out << (i ? ", " : "") << others[i].get<int>();
        out << "}, " << quoted(error.value("data", "")) << "};\n";
    }
    out << "}  // namespace errors\n\ninline constexpr std::array<Error, " << errors.size()
        << "> all_errors{{";
    for (const auto& error : errors) out << "errors::" << lower(text_of(error, "code")) << ", ";
    // error_named is a linear search over all_errors and can run at compile time. The pointer it
    // returns points into the inline constexpr array, which has static storage.
    out << "}};\n\n/** The error of that code, or null. */\n"
           "constexpr const Error* error_named(std::string_view code) {\n"
           "    for (const auto& error : all_errors)\n        if (error.code == code) return &error;\n"
           "    return nullptr;\n}\n\n";

    // Writes an array of the type names exactly as the contract spells them, the same names that
    // read_as in the readers' header compares against.
    const auto names = [&out](const char* list, const json& messages) {
        out << "inline constexpr std::array<std::string_view, " << messages.size() << "> " << list << "{{";
        for (const auto& message : messages) out << quoted(text_of(message, "type")) << ", ";
        out << "}};\n";
    };
    out << "/** The requests and the answers by the contract's names. */\n";
    names("request_types", requests);
    names("answer_types", contract.value("answers", json::array()));
    out << "\n";

    // The types: the choices, then each object, nested ones first.
    std::vector<std::pair<std::string, json>> types;
    // The requests come first, then the answers, each message after its nested types. The enum
    // pass and the struct pass walk this same list, so every enum is declared before any struct
    // that holds it.
    const auto add_types = [&](const json& message) {
        object_types(member(message, "members"), text_of(message, "type"), types);
    };
    for (const auto& request : requests) add_types(request);
    for (const auto& answer : contract.value("answers", json::array())) add_types(answer);
    for (const auto& [type, members] : types) {
        for (const auto& m : members) {
            if (text_of(m, "kind") != "choice") continue;
            // Enums come only from choice members, named by snake of their type, with the choices'
            // names as enumerators in the contract's order.
            if (m.contains("about")) out << "/** " << text_of(m, "about") << " */\n";
            out << "enum class " << snake(text_of(m, "type")) << " {";
            bool first = true;
            for (const auto& c : member(m, "choices")) {
                out << (first ? " " : ", ") << text_of(c, "name");
                first = false;
            }
            out << " };\n\n";
        }
    }
    for (const auto& [type, members] : types) {
        // Every field is initialized with {}, so integers start at zero, booleans at false, and
        // optionals and vectors empty.
        out << "struct " << snake(type) << " {\n";
        for (const auto& m : members)
            out << "    " << cpp_type(m) << " " << snake(text_of(m, "name")) << "{};\n";
        out << "};\n\n";
    }
    out << "}  // namespace hottelune::contract\n";
    return out.str();
}

// The statements that read one member of the JSON object `value` into `out`.
std::string cpp_read_member(const json& m) {
    const auto name = text_of(m, "name");
    const auto kind = text_of(m, "kind");
    // Optional and when members share one shape. The field is emplaced first, then read through
    // *out.name, one level deeper inside an if on the member's presence.
    const bool maybe = m.value("optional", false) || m.contains("when");
    const std::string field = "out." + snake(name);
    const std::string target = maybe ? "*" + field : field;
    const std::string indent = maybe ? "        " : "    ";
    std::ostringstream read;
    // Every generated reader returns nothing as soon as one member fails, so a caller never
    // receives a half-read value.
    if (is_text_kind(kind)) {
        read << indent << "if (!read_text(value, " << quoted(name) << ", Kind::" << kind << ", "
             << cpp_limit(m) << ", " << (m.value("required", false) ? "true" : "false") << ", " << target
             << ")) return std::nullopt;\n";
    } else if (kind == "integer" || kind == "boolean") {
        read << indent << "if (!read_" << kind << "(value, " << quoted(name) << ", " << target
             << ")) return std::nullopt;\n";
    } else {
        // Objects, lists and choices look up the member directly. A missing one makes the whole
        // object fail, unless the wrapping if of an optional member has already skipped it.
        read << indent << "{\n"
             << indent << "    const auto found = value.find(" << quoted(name) << ");\n"
             << indent << "    if (found == value.end()) return std::nullopt;\n";
        if (kind == "object") {
            read << indent << "    auto read = read_" << snake(text_of(m, "type")) << "(*found);\n"
                 << indent << "    if (!read) return std::nullopt;\n"
                 << indent << "    " << target << " = std::move(*read);\n";
        } else if (kind == "list") {
            read << indent << "    if (!found->is_array()";
            // For a list with limit maxGuests the test reads found->size() > max_guests. Without a
            // limit no size is tested. required adds a refusal of an empty list.
            if (m.contains("limit")) read << " || found->size() > " << cpp_limit(m);
            if (m.value("required", false)) read << " || found->empty()";
            read << ") return std::nullopt;\n"
                 << indent << "    for (const auto& element : *found) {\n"
                 << indent << "        auto read = read_" << snake(text_of(m, "type")) << "(element);\n"
                 << indent << "        if (!read) return std::nullopt;\n"
                 << indent << "        " << target << ".push_back(std::move(*read));\n"
                 << indent << "    }\n";
        } else {  // choice
            // Builds an if / else if chain over the choices in the contract's order. A value that
            // matches none ends in the else, which returns nothing.
            bool first = true;
            for (const auto& c : member(m, "choices")) {
                read << indent << "    " << (first ? "if (" : "else if (")
                     << cpp_choice_test(member(c, "value"), "(*found)") << ")\n"
                     << indent << "        " << target << " = " << snake(text_of(m, "type"))
                     << "::" << text_of(c, "name") << ";\n";
                first = false;
            }
            read << indent << "    else\n" << indent << "        return std::nullopt;\n";
        }
        read << indent << "}\n";
    }
    if (!maybe) return read.str();
    // cpp_json_header looks for this exact text in a when member's statements and replaces it, so
    // the two spellings must stay alike.
    std::string condition = "value.contains(" + quoted(name) + ")";
    return "    if (" + condition + ") {\n        " + field + ".emplace();\n" + read.str() + "    }\n";
}

// Writes the readers' header, which includes contract.hpp. It emits a to_json for each enum, then
// a read_ and a to_json for each struct in the same order as cpp_header, and last read_as. The
// three functions declared at its top have no body here, and every generated reader calls them by
// name.
std::string cpp_json_header(const json& contract) {
    std::ostringstream out;
    out << "// Generated by tools/contractgen from contract/contract.json: edit that file, not this one.\n"
           "#pragma once\n\n#include \"contract.hpp\"\n\n#include <nlohmann/json.hpp>\n\n"
           "namespace hottelune::contract {\n\n"
           "// The reading of one member of an object, defined by the service's entry rules: each reads the\n"
           "// member of that name into out when it is there, of its kind and within its limits (texts\n"
           "// counted in characters; required: not blank).\n"
           "bool read_text(const nlohmann::json& object, std::string_view name, Kind kind, std::size_t "
           "limit,\n"
           "               bool required, std::string& out);\n"
           "bool read_integer(const nlohmann::json& object, std::string_view name, std::int64_t& out);\n"
           "bool read_boolean(const nlohmann::json& object, std::string_view name, bool& out);\n\n";
    std::vector<std::pair<std::string, json>> types;
    for (const auto& request : member(contract, "requests"))
        object_types(member(request, "members"), text_of(request, "type"), types);
    for (const auto& answer : contract.value("answers", json::array()))
        object_types(member(answer, "members"), text_of(answer, "type"), types);
    for (const auto& [type, members] : types) {
        // Choices as their JSON values.
        for (const auto& m : members) {
            if (text_of(m, "kind") != "choice") continue;
            const auto choice = snake(text_of(m, "type"));
            // For a choice named draw with value "draw", the case sets out = "draw" and returns.
            // The switch has a case for every enumerator of the type.
            out << "inline void to_json(nlohmann::json& out, " << choice
                << " value) {\n    switch (value) {\n";
            for (const auto& c : member(m, "choices"))
                out << "        case " << choice << "::" << text_of(c, "name")
                    << ":\n            out = " << member(c, "value").dump() << ";\n            return;\n";
            out << "    }\n}\n\n";
        }
    }
    for (const auto& [type, members] : types) {
        const auto name = snake(type);
        out << "/** The " << type << " of a JSON value when it has the contract's shape, or nothing. */\n"
            << "inline std::optional<" << name << "> read_" << name << "(const nlohmann::json& value) {\n"
            << "    if (!value.is_object()) return std::nullopt;\n    " << name << " out;\n";
        for (const auto& m : members) {
            if (m.contains("when")) {
                const auto& when = m["when"];
                // Finds the choice member the when names. check_members has made it an earlier
                // member, so its field is already read when the generated test runs.
                const json* choice = nullptr;
                for (const auto& other : members)
                    if (text_of(other, "name") == text_of(when, "member")) choice = &other;
                std::string read = cpp_read_member(m);
                // Read only when the earlier member holds the value; otherwise left aside.
                const auto condition = "value.contains(" + quoted(text_of(m, "name")) + ")";
                // With a when of {member: "mode", is: "draw"} on a choice of type SendMode, if
                // (value.contains("note")) becomes if (out.mode == send_mode::draw). When the test
                // fails, any value sent under that name is ignored.
                read.replace(read.find(condition), condition.size(),
                             "out." + snake(text_of(when, "member")) +
                                 " == " + cpp_choice_name(*choice, member(when, "is")));
                out << read;
            } else {
                out << cpp_read_member(m);
            }
        }
        out << "    return out;\n}\n\n";
        // Writes the members in the contract's order. An empty optional writes nothing, so the
        // member is absent rather than null. Nested structs and enums go through the to_json
        // overloads written above.
        out << "inline void to_json(nlohmann::json& out, const " << name << "& value) {\n"
            << "    out = nlohmann::json::object();\n";
        for (const auto& m : members) {
            const auto field = "value." + snake(text_of(m, "name"));
            if (m.value("optional", false) || m.contains("when"))
                out << "    if (" << field << ") out[" << quoted(text_of(m, "name")) << "] = *" << field
                    << ";\n";
            else
                out << "    out[" << quoted(text_of(m, "name")) << "] = " << field << ";\n";
        }
        out << "}\n\n";
    }
    // Compares the type against the requests first and then the answers, by exact name. A match
    // reads the value and writes it back, so members the contract does not name are dropped. A
    // name shared by a request and an answer reaches the request's reader.
    out << "/**\n * The value read as the request or answer of that name and written again, or nothing when "
           "it\n"
           " * does not read as one (or the contract has no such name).\n */\n"
           "inline std::optional<nlohmann::json> read_as(std::string_view type, const nlohmann::json& value) "
           "{\n";
    const auto dispatch = [&out](const json& messages) {
        for (const auto& message : messages) {
            const auto name = snake(text_of(message, "type"));
            out << "    if (type == " << quoted(text_of(message, "type"))
                << ") {\n        const auto read = read_" << name
                << "(value);\n        return read ? std::optional<nlohmann::json>(*read) : std::nullopt;\n"
                << "    }\n";
        }
    };
    dispatch(member(contract, "requests"));
    dispatch(contract.value("answers", json::array()));
    out << "    return std::nullopt;\n}\n\n}  // namespace hottelune::contract\n";
    return out.str();
}

// ---- TypeScript -----------------------------------------------------------------------------

std::string ts_value(const json& value) { return value.dump(); }

std::string ts_type(const json& m) {
    const auto kind = text_of(m, "kind");
    if (is_text_kind(kind)) return "string";
    if (kind == "integer") return "number";
    if (kind == "boolean") return "boolean";
    if (kind == "list") return text_of(m, "type") + "[]";
    return text_of(m, "type");
}

// The same test as cpp_type and cpp_read_member use, so the TypeScript optional marker and the C++
// std::optional match member for member.
bool ts_maybe(const json& m) { return m.value("optional", false) || m.contains("when"); }

void ts_interface(std::ostringstream& out, const std::string& type, const json& members,
                  const std::string& about) {
    // Nested interfaces and choice types come before the interface that uses them. A choice
    // becomes a union of its JSON values, such as "draw" | "list" or true | false, so TypeScript
    // sees the values and not the enumerator names.
    for (const auto& m : members) {
        const auto kind = text_of(m, "kind");
        if (kind == "object" || kind == "list")
            ts_interface(out, text_of(m, "type"), member(m, "members"), "");
        if (kind == "choice") {
            if (m.contains("about")) out << "/** " << text_of(m, "about") << " */\n";
            out << "export type " << text_of(m, "type") << " =";
            bool first = true;
            for (const auto& c : member(m, "choices")) {
                out << (first ? " " : " | ") << ts_value(member(c, "value"));
                first = false;
            }
            out << ";\n\n";
        }
    }
    // Nested interfaces are called with an empty about and get no doc comment.
    if (!about.empty()) out << "/** " << about << " */\n";
    out << "export interface " << type << " {\n";
    for (const auto& m : members) {
        if (m.contains("when"))
            out << "  /** Present when " << text_of(m["when"], "member") << " is "
                << ts_value(m["when"]["is"]) << ". */\n";
        out << "  " << text_of(m, "name") << (ts_maybe(m) ? "?" : "") << ": " << ts_type(m) << ";\n";
    }
    out << "}\n\n";
}

// The writer of a request's object: its members in the contract's order, and nothing else.
void ts_writer(std::ostringstream& out, const std::string& type, const json& members,
               std::set<std::string>& written) {
    // written is shared across all the requests in ts_module, so a nested type reached from two
    // places gets one writer. Nested writers are written first because each writer calls them.
    for (const auto& m : members) {
        const auto kind = text_of(m, "kind");
        if (kind == "object" || kind == "list")
            ts_writer(out, text_of(m, "type"), member(m, "members"), written);
    }
    if (!written.insert(type).second) return;
    out << "/** " << type << " with its members in the contract's order, and no other. */\n"
        << "export function write" << type << "(value: " << type << "): " << type << " {\n  return {\n";
    for (const auto& m : members) {
        const auto name = text_of(m, "name");
        const auto kind = text_of(m, "kind");
        // Objects go through their own writer and lists through map, so nested members also come
        // out in the contract's order and without extra keys.
        std::string written_value = "value." + name;
        if (kind == "object") written_value = "write" + text_of(m, "type") + "(value." + name + ")";
        if (kind == "list") written_value = "value." + name + ".map(write" + text_of(m, "type") + ")";
        // A when member is written only when the choice holds the value and the member is set.
        // Otherwise it is left out, even if the caller filled it.
        if (m.contains("when")) {
            out << "    ...(value." << text_of(m["when"], "member") << " === " << ts_value(m["when"]["is"])
                << " && value." << name << " !== undefined ? { " << name << ": " << written_value
                << " } : {}),\n";
        } else if (ts_maybe(m)) {
            out << "    ...(value." << name << " === undefined ? {} : { " << name << ": " << written_value
                << " }),\n";
        } else {
            out << "    " << name << ": " << written_value << ",\n";
        }
    }
    out << "  };\n}\n\n";
}

// The reader of an answer's object: its members checked by kind, the others left aside.
void ts_reader(std::ostringstream& out, const std::string& type, const json& members,
               std::set<std::string>& written) {
    // Nested readers are written before the reader that calls them, and each type name is written
    // once.
    for (const auto& m : members) {
        const auto kind = text_of(m, "kind");
        if (kind == "object" || kind == "list")
            ts_reader(out, text_of(m, "type"), member(m, "members"), written);
        // Answers may not hold choices: the branches below read only texts, booleans, integers,
        // objects and lists. The check stops ts_module.
        if (kind == "choice") throw Failure{type + ": an answer holds no choice"};
    }
    if (!written.insert(type).second) return;
    out << "/** " << type
        << " when the value has its shape, without the members it does not name; or null. */\n"
        << "export function read" << type << "(value: unknown): " << type << " | null {\n"
        << "  if (!isRecord(value)) return null;\n";
    for (const auto& m : members) {
        const auto name = text_of(m, "name");
        const auto kind = text_of(m, "kind");
        const std::string given = "value[" + quoted(name) + "]";
        // For an optional member, undefined passes and only a given value is tested. For an
        // optional integer count the test reads count !== undefined && (typeof count !== "number"
        // || !Number.isInteger(count)).
        const std::string absent = ts_maybe(m) ? name + " !== undefined && " : "";
        if (is_text_kind(kind) || kind == "boolean") {
            out << "  const " << name << " = " << given << ";\n"
                << "  if (" << absent << "typeof " << name << " !== \"" << ts_type(m) << "\") return null;\n";
        } else if (kind == "integer") {
            const std::string wrong = "typeof " + name + " !== \"number\" || !Number.isInteger(" + name + ")";
            out << "  const " << name << " = " << given << ";\n"
                << "  if (" << (absent.empty() ? wrong : absent + "(" + wrong + ")") << ") return null;\n";
        } else if (kind == "object") {
            out << "  const " << name << " = read" << text_of(m, "type") << "(" << given << ");\n"
                << "  if (" << name << " === null) return null;\n";
        } else {  // list
            // The raw value is kept as nameGiven and each element is read in turn. One bad element
            // makes the whole answer null.
            out << "  const " << name << "Given = " << given << ";\n"
                << "  if (!Array.isArray(" << name << "Given)) return null;\n"
                << "  const " << name << ": " << text_of(m, "type") << "[] = [];\n"
                << "  for (const element of " << name << "Given as unknown[]) {\n"
                << "    const read = read" << text_of(m, "type") << "(element);\n"
                << "    if (read === null) return null;\n"
                << "    " << name << ".push(read);\n  }\n";
        }
    }
    // Builds a new object from the read members only, and leaves out optional ones that were
    // undefined. Keys the contract does not name therefore never reach the interface.
    out << "  return {";
    bool first = true;
    for (const auto& m : members) {
        const auto name = text_of(m, "name");
        out << (first ? " " : ", ");
        if (ts_maybe(m))
            out << "...(" << name << " === undefined ? {} : { " << name << " })";
        else
            out << name;
        first = false;
    }
    out << " };\n}\n\n";
}

// Writes the module in a fixed order. The limits come first, then the character tables, routes and
// errors. Then come each request's interface, path constant and writer, then isRecord, and last
// each answer's interface and reader.
std::string ts_module(const json& contract) {
    std::ostringstream out;
    out << "// SPDX-License-Identifier: MIT\n"
           "// Generated by tools/contractgen from contract/contract.json: edit that file, not this one.\n\n";
    out << "/** The limits of the fields that the interface and the service both check. */\n"
           "export const LIMITS = {\n";
    for (const auto& [key, value] : member(contract, "limits").items())
        out << "  " << key << ": " << value.get<std::size_t>() << ",\n";
    out << "} as const;\n\n/** A run of code points, both ends included. */\n"
           "export type CodeRange = readonly [number, number];\n\n";
    const auto& characters = member(contract, "characters");
    for (const char* set : character_sets) {
        out << "/** " << text_of(member(characters, set), "about") << " */\n";
        out << "export const " << upper_snake(set) << ": readonly CodeRange[] = [\n";
        for (const auto& range : ranges_of(characters, set))
            out << "  [" << hex(range.first) << ", " << hex(range.last) << "],\n";
        out << "];\n\n";
    }

    const auto& requests = member(contract, "requests");
    out << "/** Where each request goes: its path and method, and whether the organizer's bearer token is "
           "needed. */\nexport const ROUTES = {\n";
    // Each route is keyed by route_name, for example drawSend: { path: ..., method: ..., token:
    // true }. as const keeps the literal types that RouteName and Route are built from.
    for (const auto& request : requests)
        out << "  " << route_name(text_of(request, "type"))
            << ": { path: " << quoted(text_of(request, "path"))
            << ", method: " << quoted(text_of(request, "method"))
            << ", token: " << (member(request, "token").get<bool>() ? "true" : "false") << " },\n";
    out << "} as const;\n\nexport type RouteName = keyof typeof ROUTES;\n\n"
           "export type Route = (typeof ROUTES)[RouteName];\n\n";

    out << "/**\n * The codes of a failure's body (statusMessage), each with its HTTP status, the other "
           "statuses "
           "it\n * may come with, and the code the application reads it as.\n */\nexport const ERRORS = {\n";
    for (const auto& error : member(contract, "errors")) {
        out << "  /** " << text_of(error, "about") << " */\n";
        out << "  " << text_of(error, "code") << ": { status: " << member(error, "status").get<int>()
            << ", otherStatuses: [";
        bool first = true;
        for (const auto& other : error.value("otherStatuses", json::array())) {
            out << (first ? "" : ", ") << other.get<int>();
            first = false;
        }
        // readAs defaults to the error's own code. ReadErrorCode therefore holds the codes that
        // read as themselves and the codes that readAs names.
        out << "], readAs: " << quoted(error.value("readAs", text_of(error, "code"))) << " },\n";
    }
    out << "} as const;\n\n/** Every code the service answers with. */\nexport type ErrorCode = keyof typeof "
           "ERRORS;\n\n"
           "/** The codes that the application reads by name; any other reads as the one its readAs names. "
           "*/\n"
           "export type ReadErrorCode = (typeof ERRORS)[ErrorCode][\"readAs\"];\n\n";

    std::set<std::string> written;
    for (const auto& request : requests) {
        const auto type = text_of(request, "type");
        ts_interface(out, type, member(request, "members"),
                     "The body of " + text_of(request, "method") + " " + text_of(request, "path") + ".");
        out << "export const " << upper_snake(type) << "_PATH = " << quoted(text_of(request, "path"))
            << ";\n\n";
        ts_writer(out, type, member(request, "members"), written);
    }
    out << "function isRecord(value: unknown): value is Record<string, unknown> {\n"
           "  return typeof value === \"object\" && value !== null && !Array.isArray(value);\n}\n\n";
    for (const auto& answer : contract.value("answers", json::array())) {
        const auto type = text_of(answer, "type");
        const auto& request = request_of(contract, type);
        ts_interface(out, type, member(answer, "members"),
                     "The answer of " + text_of(request, "method") + " " + text_of(request, "path") + "." +
                         (answer.contains("about") ? " " + text_of(answer, "about") : ""));
        ts_reader(out, type, member(answer, "members"), written);
    }
    std::string text = out.str();
    // Every last block ends in "}\n\n", whether it comes from an answer's reader, an interface or
    // isRecord, so dropping one character leaves a single line end.
    text.pop_back();  // one line end at the end of the file
    return text;
}

// Binary mode compares line ends as they are stored. Nothing is returned when the file cannot be
// opened, and put treats that as a difference.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes the text when it differs; with check, only compares. False when check finds a change
// or the file cannot be written.
bool put(const std::string& path, const std::string& text, bool check) {
    // An absent file never equals the text, so it is written, or reported under check.
    if (read_file(path) == text) return true;
    if (check) {
        std::cerr << path << " is not what contract.json gives: rebuild (cmake --build) to regenerate it\n";
        return false;
    }
    // trunc replaces the whole file. The stream's state after the write tells whether it
    // succeeded.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) std::cerr << "cannot write " << path << "\n";
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    std::string input, cpp, cpp_json, ts;
    bool check = false;
    // A flag at the end without its path falls through to the later branches: a trailing --cpp
    // becomes the input when none was given yet, and otherwise gives the usage message.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--cpp" && i + 1 < argc)
            cpp = argv[++i];
        else if (argument == "--cpp-json" && i + 1 < argc)
            cpp_json = argv[++i];
        else if (argument == "--ts" && i + 1 < argc)
            ts = argv[++i];
        else if (argument == "--check")
            check = true;
        else if (input.empty())
            input = argument;
        else {
            std::cerr
                << "usage: contractgen CONTRACT.json [--cpp OUT.hpp] [--cpp-json OUT.hpp] [--ts OUT.ts] "
                   "[--check]\n";
            return 2;
        }
    }
    const auto text = read_file(input);
    if (!text) {
        std::cerr << "cannot read " << input << "\n";
        return 2;
    }
    // allow_exceptions false makes a syntax error give a discarded value instead of an exception.
    const json contract = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (contract.is_discarded()) {
        std::cerr << input << " is not JSON\n";
        return 2;
    }
    // The contract is checked before any file is produced. Any std::exception is reported with
    // exit 2, like a Failure. This covers a json type_error from get on a value of the wrong kind
    // and an unreadable digit in a range.
    try {
        check_contract(contract);
        bool same = true;
        // put comes before && so that every requested file is written or compared even after one
        // has failed. Exit 1 means a file differs under --check or could not be written, and 0
        // means all files match or were written.
        if (!cpp.empty()) same = put(cpp, cpp_header(contract), check) && same;
        if (!cpp_json.empty()) same = put(cpp_json, cpp_json_header(contract), check) && same;
        if (!ts.empty()) same = put(ts, ts_module(contract), check) && same;
        return same ? 0 : 1;
    } catch (const Failure& failure) {
        std::cerr << input << ": " << failure.what << "\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << input << ": " << error.what() << "\n";
        return 2;
    }
}
