/*
 * Builds signed update feeds and serves them over TLS for the update tests. One shared world holds
 * the keys, the authorities and three servers over the same folder. A test takes an area, writes a
 * feed and a package into it, sets the routes and passes the feed's address to the code under
 * test. Area folders are separate, but the routes file is common to all, so tests have to publish
 * one after another.
 */
#include "UpdateFeedFixture.h"

#include <sodium.h>

namespace orvane::test {

namespace {

std::string base64(const unsigned char* data, std::size_t size) {
    // The length macro counts the terminating NUL: a 32-byte key needs 45 characters here, and 44
    // remain after the resize.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

}  // namespace

SigningKeys SigningKeys::generate() {
    // sodium_init returns 1 when the library is already set up, so generating the second pair
    // passes too. On failure the keys stay empty, which ready() reports for the main pair.
    if (sodium_init() < 0) return {};
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    SigningKeys keys;
    keys.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(publicKey, keys.secretKey.data());
    keys.publicKeyBase64 = base64(publicKey, sizeof publicKey);
    return keys;
}

// Needs a pair that generate() filled, because libsodium reads the whole secret key without being
// told its size.
std::string SigningKeys::sign(const std::string& data) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         secretKey.data());
    return base64(signature, sizeof signature);
}

// Values are inserted without escaping, so they must already be fit for XML. Notes may hold HTML
// thanks to the CDATA section, but not the sequence ]]>.
std::string appcastXML(const std::vector<FeedItem>& items) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
        "<channel>\n<title>Orvane</title>\n";
    for (const FeedItem& item : items) {
        xml += "<item>\n<title>Orvane " + item.shortVersion + "</title>\n";
        xml += "<sparkle:version>" + item.version + "</sparkle:version>\n";
        xml += "<sparkle:shortVersionString>" + item.shortVersion + "</sparkle:shortVersionString>\n";
        xml += "<description><![CDATA[" + item.notes + "]]></description>\n";
        xml += "<enclosure url=\"" + item.url + "\" type=\"application/octet-stream\"";
        if (item.length) xml += " length=\"" + *item.length + "\"";
        if (item.signature) xml += " sparkle:edSignature=\"" + *item.signature + "\"";
        xml += "/>\n</item>\n";
    }
    return xml + "</channel>\n</rss>\n";
}

UpdateFeedWorld& UpdateFeedWorld::shared() {
    static UpdateFeedWorld world;
    return world;
}

// Members are initialised in the order the class declares them, so the folder and the authorities
// must stay declared before the servers that use them. The comma expression creates the served
// folder before its path is stored.
UpdateFeedWorld::UpdateFeedWorld()
    : root((std::filesystem::create_directories(dir / "served"), dir / "served")),
      authority(dir / "authority", "Orvane Test Authority"),
      rogueAuthority(dir / "rogue", "Orvane Rogue Authority"),
      server(root, authority),
      rogueServer(root, rogueAuthority),
      otherHostServer(root, authority, TestCertificateAuthority::Identity::anotherHost),
      keys(SigningKeys::generate()),
      otherKeys(SigningKeys::generate()) {}

bool UpdateFeedWorld::ready() const {
    return authority.ok() && rogueAuthority.ok() && server.running() && rogueServer.running() &&
           otherHostServer.running() &&
           !keys.publicKeyBase64.empty();
}

// Deletes what an earlier use of the same name left, so a stale package cannot be served.
std::filesystem::path UpdateFeedWorld::area(const std::string& name) {
    std::filesystem::path folder = root / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

std::string UpdateFeedWorld::url(const std::string& area, const std::string& file) const {
    return server.baseURL() + "/" + area + "/" + file;
}

std::string UpdateFeedWorld::rogueURL(const std::string& area, const std::string& file) const {
    return rogueServer.baseURL() + "/" + area + "/" + file;
}

std::string UpdateFeedWorld::otherHostURL(const std::string& area, const std::string& file) const {
    return otherHostServer.baseURL() + "/" + area + "/" + file;
}

void UpdateFeedWorld::setRoutes(const std::string& json) { writeFile(root / "routes.json", json); }

// Length and signature both come from the signed bytes. Served bytes of another size therefore
// conflict with the length, and those of equal size only with the signature.
std::string publishPackage(const std::string& area, const std::string& build, const std::string& signedBytes,
                           const std::string& served, const std::string& notes) {
    UpdateFeedWorld& world = UpdateFeedWorld::shared();
    std::filesystem::path folder = world.area(area);
    FeedItem item{build,
                  "0.1.3",
                  world.url(area, "Orvane-0.1.3.tar.gz"),
                  std::to_string(signedBytes.size()),
                  world.keys.sign(signedBytes),
                  notes};
    writeFile(folder / "appcast.xml", appcastXML({item}));
    writeFile(folder / "Orvane-0.1.3.tar.gz", served);
    world.setRoutes("{}");
    return world.url(area, "appcast.xml");
}

bool folderIsEmpty(const std::filesystem::path& folder) {
    // is_empty reports an error for a path that does not exist, so existence is tested first.
    return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
}

}  // namespace orvane::test
