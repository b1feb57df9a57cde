#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane::json {

using Json = nlohmann::json;

// Forgiving readers: a value of the wrong type counts as absent.
// Numbers are JSON numbers or true/false (1/0), never strings.
std::optional<double> asDouble(const Json* value);
std::optional<double> asDouble(const Json& object, const char* key);
std::optional<std::string> asString(const Json& object, const char* key);
// The object under `key`, or an empty object when it is missing or not an object.
const Json& asObject(const Json& object, const char* key);
// Entries of an object whose values read as numbers; the others are dropped.
std::map<std::string, double> numberMap(const Json& object);
// A whole-number value in the signed 64-bit range (an integer, or a float with no
// fractional part); else nothing.
std::optional<long long> asWholeNumber(const Json* value);

// Reads a whole regular file (never waiting on a FIFO or device); throws orvane::Error
// (domain "FileSystem") when it cannot.
std::string readFile(const std::filesystem::path& path);
// Parses text as one JSON value; throws orvane::Error (domain "JSON") with the parser's text.
Json parse(const std::string& text);
// The same for a document: the top level must be an object or an array, so a bare number,
// string or literal is a syntax error (domain "JSON") rather than a value.
Json parseDocument(const std::string& text);

// Serialises with doubles in round-trip precision.
std::string dump(const Json& value);

}  // namespace orvane::json
