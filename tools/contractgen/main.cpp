// SPDX-License-Identifier: MIT
// contractgen: turns contract/contract.json, the rules that the interface and the service both
// check, into a C++ header for the service and a TypeScript module for the interface.
//
//   contractgen CONTRACT.json --cpp OUT.hpp --ts OUT.ts [--check]
//
// A file is written only when its text changes, so that a build does not redo what depends on
// it. With --check nothing is written: the exit status is 1 when a file differs from what the
// contract gives (the TypeScript module is kept in the repository, and a test runs this check).
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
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
    auto code = [](const std::string& part) -> std::optional<unsigned long> {
        if (part.size() < 6 || part.size() > 8 || part.compare(0, 2, "U+") != 0) return std::nullopt;
        std::size_t used = 0;
        const unsigned long value = std::stoul(part.substr(2), &used, 16);
        if (used != part.size() - 2 || value > 0x10FFFF) return std::nullopt;
        return value;
    };
    const auto dots = text.find("..");
    const auto first = code(text.substr(0, dots));
    const auto last = dots == std::string::npos ? first : code(text.substr(dots + 2));
    if (!first || !last || *last < *first) return std::nullopt;
    return Range{*first, *last};
}

std::string hex(unsigned long value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%04lx", value);
    return buffer;
}

// nameLength → name_length.
std::string snake(const std::string& camel) {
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
    std::string out = snake(camel);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

struct Failure {
    std::string what;
};

const json& member(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) throw Failure{std::string("missing \"") + key + "\""};
    return *found;
}

std::vector<Range> ranges_of(const json& characters, const char* key) {
    std::vector<Range> out;
    for (const auto& text : member(member(characters, key), "ranges")) {
        const auto range = parse_range(text.get<std::string>());
        if (!range) throw Failure{"bad range " + text.get<std::string>()};
        out.push_back(*range);
    }
    return out;
}

// The answers that the contract declares (none in a contract without the member).
json answers_of(const json& contract) { return contract.value("answers", json::array()); }

// The path of the request that an answer answers.
std::string path_of(const json& contract, const std::string& request_type) {
    for (const auto& request : member(contract, "requests"))
        if (member(request, "type").get<std::string>() == request_type)
            return member(request, "path").get<std::string>();
    throw Failure{"unknown request " + request_type};
}

const char* const character_sets[] = {"whiteSpace", "addressExcluded", "invisible", "keptInNames"};

std::string cpp_kind(const std::string& kind) {
    if (kind == "text" || kind == "identifier" || kind == "address" || kind == "integer" ||
        kind == "boolean" || kind == "object" || kind == "list")
        return "Kind::" + kind;
    throw Failure{"unknown kind " + kind};
}

// Writes the member tables of an object, its nested objects first, and gives the table's name.
// A list of a request must have a limit; a list of an answer may have none (the service's own
// configuration bounds it, not the contract).
std::string cpp_members(std::ostringstream& out, const json& limits, const std::string& name,
                        const json& members, bool answer = false) {
    std::vector<std::string> rows;
    for (const auto& m : members) {
        const auto kind = member(m, "kind").get<std::string>();
        std::string nested = "{}";
        if (kind == "object" || kind == "list")
            nested = cpp_members(out, limits, name + "_" + snake(member(m, "name").get<std::string>()),
                                 member(m, "members"), answer);
        std::string limit = "0";
        if (m.contains("limit")) {
            const auto key = m["limit"].get<std::string>();
            if (!limits.contains(key)) throw Failure{"unknown limit " + key};
            limit = snake(key);
        } else if (kind == "address") {
            limit = "address_length";
        } else if (kind == "list") {
            if (!answer) throw Failure{"a list of a request needs a limit"};
            limit = "unbounded";
        }
        rows.push_back("    Member{\"" + member(m, "name").get<std::string>() + "\", " + cpp_kind(kind) +
                       ", " + limit + ", " + (m.value("required", false) ? "true" : "false") + ", " + nested +
                       "},\n");
    }
    out << "inline constexpr std::array<Member, " << rows.size() << "> " << name << "{{\n";
    for (const auto& row : rows) out << row;
    out << "}};\n\n";
    return name;
}

std::string cpp_header(const json& contract) {
    std::ostringstream out;
    out << "// Generated by tools/contractgen from contract/contract.json: edit that file, not this one.\n"
           "#pragma once\n\n#include <array>\n#include <cstddef>\n#include <span>\n#include <string_view>\n\n"
           "namespace hottelune::contract {\n\n";
    const auto& limits = member(contract, "limits");
    for (const auto& [key, value] : limits.items())
        out << "inline constexpr std::size_t " << snake(key) << " = " << value.get<std::size_t>() << ";\n";
    out << "/** The limit of a list of an answer, which has none. */\n"
           "inline constexpr std::size_t unbounded = static_cast<std::size_t>(-1);\n";
    out << "\n/** A run of code points, both ends included. */\nstruct Range {\n    char32_t first;\n"
           "    char32_t last;\n};\n\n";
    const auto& characters = member(contract, "characters");
    for (const char* set : character_sets) {
        const auto ranges = ranges_of(characters, set);
        out << "// " << member(member(characters, set), "about").get<std::string>() << "\n";
        out << "inline constexpr std::array<Range, " << ranges.size() << "> " << snake(set) << "{{";
        for (const auto& range : ranges) out << "{" << hex(range.first) << ", " << hex(range.last) << "}, ";
        out << "}};\n\n";
    }
    out << "/** What a member of a request holds: an identifier is a text without an invisible character. "
           "*/\n"
           "enum class Kind { text, identifier, address, integer, boolean, object, list };\n\n"
           "/**\n * One member of a request: its limit counts characters (text, identifier, address) or "
           "elements\n"
           " * (list).\n */\n"
           "struct Member {\n    std::string_view name;\n    Kind kind;\n    std::size_t limit;\n"
           "    bool required;  // text: not blank; list: not empty\n"
           "    std::span<const Member> members;  // object: its members; list: the members of each element\n"
           "};\n\n";
    for (const auto& request : member(contract, "requests"))
        cpp_members(out, limits, snake(member(request, "type").get<std::string>()),
                    member(request, "members"));
    for (const auto& answer : answers_of(contract))
        cpp_members(out, limits, snake(member(answer, "type").get<std::string>()), member(answer, "members"),
                    true);
    out << "}  // namespace hottelune::contract\n";
    return out.str();
}

void ts_interface(std::ostringstream& out, const std::string& type, const json& members,
                  const std::string& about) {
    std::ostringstream body;
    for (const auto& m : members) {
        const auto kind = member(m, "kind").get<std::string>();
        const auto name = member(m, "name").get<std::string>();
        std::string ts_type;
        if (kind == "text" || kind == "identifier" || kind == "address")
            ts_type = "string";
        else if (kind == "integer")
            ts_type = "number";
        else if (kind == "boolean")
            ts_type = "boolean";
        else if (kind == "object" || kind == "list") {
            const auto nested = member(m, "type").get<std::string>();
            ts_interface(out, nested, member(m, "members"), "");
            ts_type = kind == "list" ? nested + "[]" : nested;
        } else {
            throw Failure{"unknown kind " + kind};
        }
        body << "  " << name << ": " << ts_type << ";\n";
    }
    if (!about.empty()) out << "/** " << about << " */\n";
    out << "export interface " << type << " {\n" << body.str() << "}\n\n";
}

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
        out << "/** " << member(member(characters, set), "about").get<std::string>() << " */\n";
        out << "export const " << upper_snake(set) << ": readonly CodeRange[] = [\n";
        for (const auto& range : ranges_of(characters, set))
            out << "  [" << hex(range.first) << ", " << hex(range.last) << "],\n";
        out << "];\n\n";
    }
    for (const auto& request : member(contract, "requests")) {
        ts_interface(out, member(request, "type").get<std::string>(), member(request, "members"),
                     "The body of POST " + member(request, "path").get<std::string>() + ".");
        out << "export const " << upper_snake(member(request, "type").get<std::string>()) << "_PATH = \""
            << member(request, "path").get<std::string>() << "\";\n\n";
    }
    for (const auto& answer : answers_of(contract)) {
        const auto path = path_of(contract, member(answer, "request").get<std::string>());
        ts_interface(out, member(answer, "type").get<std::string>(), member(answer, "members"),
                     "The answer of POST " + path + "." +
                         (answer.contains("about") ? " " + member(answer, "about").get<std::string>() : ""));
    }
    std::string text = out.str();
    text.pop_back();  // one line end at the end of the file
    return text;
}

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
    if (read_file(path) == text) return true;
    if (check) {
        std::cerr << path << " is not what contract.json gives: rebuild (cmake --build) to regenerate it\n";
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) std::cerr << "cannot write " << path << "\n";
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    std::string input, cpp, ts;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--cpp" && i + 1 < argc)
            cpp = argv[++i];
        else if (argument == "--ts" && i + 1 < argc)
            ts = argv[++i];
        else if (argument == "--check")
            check = true;
        else if (input.empty())
            input = argument;
        else {
            std::cerr << "usage: contractgen CONTRACT.json [--cpp OUT.hpp] [--ts OUT.ts] [--check]\n";
            return 2;
        }
    }
    const auto text = read_file(input);
    if (!text) {
        std::cerr << "cannot read " << input << "\n";
        return 2;
    }
    const json contract = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (contract.is_discarded()) {
        std::cerr << input << " is not JSON\n";
        return 2;
    }
    try {
        bool same = true;
        if (!cpp.empty()) same = put(cpp, cpp_header(contract), check) && same;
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
