/*
 * Turns apps.json text into lower-cased prefix rules and answers lookups against them. Loading
 * reads the file, parses it without exceptions and fills a fresh object, so a failure at either
 * step leaves the default rules. A lookup lower-cases the identifier too, then tries the browser
 * prefixes before the sorted bucket prefixes, and the first hit decides.
 */
#include "Signals/AppBuckets.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Shell/Error.h"
#include "Shell/Json.h"

namespace orvane {
namespace {

using Json = nlohmann::json;

std::string lowerCased(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isStringArray(const Json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
}

// Any value that is not an array of strings voids all prefix rules.
std::vector<AppBuckets::Entry> readEntries(const Json& root) {
    std::vector<AppBuckets::Entry> entries;
    auto buckets = root.find("buckets");
    if (buckets == root.end() || !buckets->is_object()) return entries;
    for (const auto& [name, prefixes] : buckets->items()) {
        // Checked before the bucket name, so a malformed value under an unknown name also discards
        // the entries gathered so far; an unknown name with a proper list is merely skipped.
        if (!isStringArray(prefixes)) return {};
        auto bucket = AppBuckets::bucketNamed(name);
        if (!bucket) continue;
        for (const Json& prefix : prefixes) entries.push_back({lowerCased(prefix.get<std::string>()), *bucket});
    }
    // Lookup takes the first hit, so this order lets "org.app.mail" beat "org.app". Equal lengths
    // keep the order of the JSON object, which nlohmann::json sorts by key: a prefix listed under
    // both comms and focus goes to comms.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.prefix.size() > b.prefix.size(); });
    return entries;
}

}  // namespace

const char* AppBuckets::name(Bucket bucket) {
    switch (bucket) {
        case Bucket::focus: return "focus";
        case Bucket::comms: return "comms";
        case Bucket::leisure: return "leisure";
        case Bucket::neutral: break;
    }
    return "neutral";
}

std::optional<AppBuckets::Bucket> AppBuckets::bucketNamed(std::string_view name) {
    for (Bucket b : allBuckets) {
        if (name == AppBuckets::name(b)) return b;
    }
    return std::nullopt;
}

AppBuckets::AppBuckets(const std::optional<std::filesystem::path>& url) {
    if (!url) return;
    try {
        *this = fromJsonText(json::readFile(*url));
    } catch (const Error&) {
        // Unreadable: the empty classifier.
    }
}

AppBuckets AppBuckets::fromJsonText(const std::string& text) {
    AppBuckets result;
    // A syntax error gives a discarded value, which is not an object, so the next check covers it
    // as well.
    Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!root.is_object()) return result;
    result.entries = readEntries(root);
    auto browsers = root.find("browser_bundle_ids");
    if (browsers != root.end() && isStringArray(*browsers)) {
        for (const Json& id : *browsers) result.browsers.insert(lowerCased(id.get<std::string>()));
    }
    if (auto name = json::asString(root, "browser_bucket")) {
        result.browserBucket = bucketNamed(*name).value_or(Bucket::neutral);
    }
    return result;
}

AppBuckets::Bucket AppBuckets::bucket(const std::optional<std::string>& identifier) const {
    if (!identifier) return Bucket::neutral;
    const std::string id = lowerCased(*identifier);
    // The comparison stops at the end of `id`, so an identifier shorter than the prefix does not
    // match. An empty prefix matches every identifier.
    auto startsWith = [&id](const std::string& prefix) { return id.compare(0, prefix.size(), prefix) == 0; };
    if (std::any_of(browsers.begin(), browsers.end(), startsWith)) return browserBucket;
    for (const Entry& e : entries) {
        if (startsWith(e.prefix)) return e.bucket;
    }
    return Bucket::neutral;
}

}  // namespace orvane
