/*
 * Parses an update feed into plain items and picks the newest. AppcastFeed::parse loads the XML,
 * finds the prefix under which the root binds the appcast namespace, and copies each channel item
 * into strings of its own, so the result does not depend on the pugixml document. Values an item
 * lacks become empty strings or empty optionals rather than errors.
 */
#include "Updates/AppcastFeed.h"

#include <charconv>
#include <cstring>
#include <pugixml.hpp>

#include "Updates/UpdateError.h"

namespace orvane {

namespace {

std::string trimmed(std::string_view text) {
    const char* space = " \t\r\n";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

std::optional<long long> parseCount(const std::string& text) {
    long long value = 0;
    auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the whole text must have been
    // consumed: "120" gives 120, while "0.1.3", "12a" and a number too large for long long give
    // nothing.
    if (text.empty() || error != std::errc() || stop != text.data() + text.size()) return std::nullopt;
    return value;
}

// The prefix ("sparkle:") the root element binds to the appcast namespace; the conventional
// one when the feed declares none.
std::string appcastPrefix(const pugi::xml_node& root) {
    // pugixml does not resolve namespaces and matches names as written. A root with xmlns:sp bound
    // to the appcast namespace yields "sp:", and items are then searched for "sp:version".
    for (const pugi::xml_attribute& a : root.attributes()) {
        if (std::strncmp(a.name(), "xmlns:", 6) == 0 && std::strcmp(a.value(), AppcastFeed::appcastNamespace) == 0) {
            return std::string(a.name() + 6) + ":";
        }
    }
    return "sparkle:";
}

// An appcast value may be a child element of the item or an attribute of its enclosure.
std::string appcastValue(const pugi::xml_node& item, const pugi::xml_node& enclosure, const std::string& name) {
    pugi::xml_node element = item.child(name.c_str());
    // A child element wins over the attribute even when it is empty.
    if (element) return trimmed(element.text().get());
    return trimmed(enclosure.attribute(name.c_str()).value());
}

AppcastItem readItem(const pugi::xml_node& item, const std::string& prefix) {
    // Without an enclosure this is a null node, from which pugixml reads empty strings, so no test
    // is needed.
    pugi::xml_node enclosure = item.child("enclosure");
    AppcastItem out;
    out.title = trimmed(item.child("title").text().get());
    out.description = trimmed(item.child("description").text().get());
    out.version = appcastValue(item, enclosure, prefix + "version");
    out.build = parseCount(out.version);
    out.shortVersionString = appcastValue(item, enclosure, prefix + "shortVersionString");
    out.enclosureURL = trimmed(enclosure.attribute("url").value());
    out.enclosureLength = parseCount(trimmed(enclosure.attribute("length").value()));
    out.edSignature = trimmed(enclosure.attribute((prefix + "edSignature").c_str()).value());
    return out;
}

}  // namespace

AppcastFeed AppcastFeed::parse(std::string_view xml) {
    pugi::xml_document document;
    pugi::xml_parse_result result = document.load_buffer(xml.data(), xml.size(), pugi::parse_default);
    if (!result) {
        throw updateError(UpdateErrorCode::feedNotXML, std::string("The update feed is not valid XML (") +
                                                           result.description() + " at byte " +
                                                           std::to_string(result.offset) + ").");
    }
    pugi::xml_node root = document.document_element();
    pugi::xml_node channel = root.child("channel");
    if (std::strcmp(root.name(), "rss") != 0 || !channel) {
        throw updateError(UpdateErrorCode::feedNotAppcast, "The update feed is not an RSS channel.");
    }
    std::string prefix = appcastPrefix(root);
    AppcastFeed feed;
    for (const pugi::xml_node& item : channel.children("item")) feed.items_.push_back(readItem(item, prefix));
    return feed;
}

const AppcastItem* AppcastFeed::newestAbove(long long currentBuild) const {
    const AppcastItem* newest = nullptr;
    for (const AppcastItem& item : items_) {
        // With currentBuild 10 and builds 9, 12 and 12, the 9 is skipped and the second 12 does
        // not replace the first. The pointer returned leads into items_ and is valid only while
        // the feed lives.
        if (!item.build || *item.build <= currentBuild) continue;
        if (newest == nullptr || *item.build > *newest->build) newest = &item;
    }
    return newest;
}

}  // namespace orvane
