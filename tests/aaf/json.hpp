/*
 * A recursive descent parser builds a tree of Json values from a text. parse() starts at position
 * 0 and hands that position by reference to the helpers, each of which moves it past what it has
 * consumed; parse_value() calls itself for nested arrays and objects. Malformed input and access
 * to a value as the wrong kind both end in an exception, so a bad fact file fails its test.
 */
#pragma once

// A small JSON reader for the tests' fact files.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "aaf/bytes.hpp"

namespace zembrix::test {

struct Json {
    using Array = std::vector<Json>;
    using Object = std::map<std::string, Json>;
    // Json is still incomplete here, so the containers sit behind shared_ptr; copies of a Json
    // therefore share their array or object. The first alternative makes a default-constructed
    // Json null.
    std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<Array>,
                 std::shared_ptr<Object>>
        v;

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(v); }
    double number() const { return std::get<double>(v); }
    // Numbers are kept as doubles: integers are exact up to 2^53, and a fraction is cut toward
    // zero.
    std::int64_t integer() const { return static_cast<std::int64_t>(std::get<double>(v)); }
    const std::string& str() const { return std::get<std::string>(v); }
    const Array& array() const { return *std::get<std::shared_ptr<Array>>(v); }
    const Object& object() const { return *std::get<std::shared_ptr<Object>>(v); }
    bool has(const std::string& key) const { return object().count(key) != 0; }
    // Throws std::out_of_range for a missing key; ask has() first when a key is optional.
    const Json& operator[](const std::string& key) const { return object().at(key); }

    static Json parse(std::string_view text) {
        std::size_t pos = 0;
        Json j = parse_value(text, pos);
        // Blanks may follow the value, but a second value or stray text may not.
        skip(text, pos);
        if (pos != text.size()) throw std::runtime_error("json: trailing characters");
        return j;
    }

  private:
    static void skip(std::string_view t, std::size_t& p) {
        while (p < t.size() && (t[p] == ' ' || t[p] == '\n' || t[p] == '\r' || t[p] == '\t')) ++p;
    }
    // Skips blanks first, then consumes exactly c or throws.
    static void expect(std::string_view t, std::size_t& p, char c) {
        skip(t, p);
        if (p >= t.size() || t[p] != c)
            throw std::runtime_error(std::string("json: expected ") + c);
        ++p;
    }
    static std::string parse_string(std::string_view t, std::size_t& p) {
        expect(t, p, '"');
        std::string out;
        while (p < t.size() && t[p] != '"') {
            char c = t[p++];
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            // A backslash at the very end of the text leaves the loop, and the check for the
            // closing quote then throws.
            if (p >= t.size()) break;
            c = t[p++];
            switch (c) {
                case 'n':
                    out.push_back('\n');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'u': {
                    unsigned cp = std::stoul(std::string(t.substr(p, 4)), nullptr, 16);
                    p += 4;
                    if (cp >= 0xd800 && cp < 0xdc00 && t.substr(p, 2) == "\\u") {
                        const unsigned low =
                            std::stoul(std::string(t.substr(p + 2, 4)), nullptr, 16);
                        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                        p += 6;
                    }
                    aaf::detail::append_utf8(out, cp);
                    break;
                }
                // Quote, backslash and slash stand for themselves after a backslash.
                default:
                    out.push_back(c);
            }
        }
        expect(t, p, '"');
        return out;
    }
    static Json parse_value(std::string_view t, std::size_t& p) {
        skip(t, p);
        if (p >= t.size()) throw std::runtime_error("json: unexpected end");
        Json j;
        const char c = t[p];
        if (c == '{') {
            auto obj = std::make_shared<Object>();
            ++p;
            skip(t, p);
            if (t[p] == '}') {
                ++p;
            } else {
                for (;;) {
                    // After a comma the loop comes back here and needs a quote, so a trailing
                    // comma is an error. If a key occurs twice, the later value replaces the
                    // earlier.
                    std::string key = parse_string(t, p);
                    expect(t, p, ':');
                    (*obj)[key] = parse_value(t, p);
                    skip(t, p);
                    if (t[p] == ',') {
                        ++p;
                        continue;
                    }
                    expect(t, p, '}');
                    break;
                }
            }
            j.v = obj;
        } else if (c == '[') {
            auto arr = std::make_shared<Array>();
            ++p;
            skip(t, p);
            if (t[p] == ']') {
                ++p;
            } else {
                for (;;) {
                    arr->push_back(parse_value(t, p));
                    skip(t, p);
                    if (t[p] == ',') {
                        ++p;
                        continue;
                    }
                    expect(t, p, ']');
                    break;
                }
            }
            j.v = arr;
        } else if (c == '"') {
            j.v = parse_string(t, p);
        } else if (t.substr(p, 4) == "null") {
            // j is null from its construction, so only the position moves.
            p += 4;
        } else if (t.substr(p, 4) == "true") {
            p += 4;
            j.v = true;
        } else if (t.substr(p, 5) == "false") {
            p += 5;
            j.v = false;
        } else {
            // stod needs a string of its own, so a short window is copied instead of the whole
            // rest. used reports how many characters belonged to the number: for "12, 3" it is 2,
            // which leaves p at the comma. Text that is no number makes stod throw.
            std::size_t used = 0;
            j.v = std::stod(std::string(t.substr(p, 32)), &used);
            p += used;
        }
        return j;
    }
};

}  // namespace zembrix::test
