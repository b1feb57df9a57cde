/*
 * Reads JSON in two styles. The field readers check a value's type before taking it and hand back
 * nothing or an empty container when it does not fit, so they can be chained over settings of
 * unknown shape. Parsing is strict instead: the library's exceptions are turned into the project's
 * own error type, so callers have one kind to catch.
 */
#include "Shell/Json.h"

#include <cerrno>
#include <cmath>
#include <limits>

#include "OrvaneBase/RegularFile.h"
#include "Shell/Error.h"

namespace orvane::json {

std::optional<double> asDouble(const Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
    if (value->is_number()) return value->get<double>();
    return std::nullopt;
}

std::optional<double> asDouble(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    return it == object.end() ? std::nullopt : asDouble(&*it);
}

std::optional<std::string> asString(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The fallback is static so that the returned reference outlives the call. A value that is found
// is a reference into `object` and lasts only as long as it does.
const Json& asObject(const Json& object, const char* key) {
    static const Json empty = Json::object();
    if (!object.is_object()) return empty;
    auto it = object.find(key);
    return (it != object.end() && it->is_object()) ? *it : empty;
}

std::map<std::string, double> numberMap(const Json& object) {
    std::map<std::string, double> result;
    if (!object.is_object()) return result;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (auto v = asDouble(&it.value())) result[it.key()] = *v;
    }
    return result;
}

std::optional<long long> asWholeNumber(const Json* value) {
    if (value == nullptr) return std::nullopt;
    // Tested before the general integer check, which also accepts unsigned values and would turn
    // 9223372036854775808 into a negative number.
    if (value->is_number_unsigned()) {  // may lie beyond the signed range
        auto u = value->get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(u);
    }
    if (value->is_number_integer()) return value->get<long long>();
    if (value->is_number_float()) {
        double d = value->get<double>();
        // The bound sits just below 2^63 (about 9.223e18), because casting a double outside the
        // range of long long is undefined. 3.0 gives 3, 3.5 gives nothing.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<long long>(d);
    }
    return std::nullopt;
}

std::string readFile(const std::filesystem::path& path) { return readRegularFile(path); }

Json parse(const std::string& text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        throw Error(ErrorDomain::json, e.id, e.what());
    }
}

Json parseDocument(const std::string& text) {
    Json value = parse(text);
    if (!value.is_object() && !value.is_array()) {
        throw Error(ErrorDomain::json, 101, "syntax error: a JSON document must start with an object or an array");
    }
    return value;
}

std::string dump(const Json& value) {
    // Invalid UTF-8 in a string becomes U+FFFD instead of making the library throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace orvane::json
