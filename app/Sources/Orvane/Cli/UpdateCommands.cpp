// orvane update check: a user-initiated update check against the build's feed or another one.
#include "Cli/CommandRegistry.h"
#include "OrvaneReleaseNotes/ReleaseNotesTracker.h"
#include "Shell/AppRuntime.h"
#include "Shell/BundleInfo.h"
#include "Updates/UpdateChecker.h"

namespace orvane::cli {
namespace {

int runUpdateCheck(const std::vector<std::string>& words) {
    Arguments args(words);
    const BundleInfo& bundle = BundleInfo::main();
    UpdateChecker::Configuration configuration;
    // The command line wins over the bundle's own value, and with neither the field is left empty.
    // The key on the next line follows the same order.
    configuration.feedURL = args.option("--feed").value_or(bundle.value("SUFeedURL").value_or(""));
    configuration.publicKeyBase64 = args.option("--key").value_or(bundle.value("SUPublicEDKey").value_or(""));
    args.rejectUnknown();
    if (!args.positional().empty()) usageError("update check takes no positional arguments");
    // One copy of the environment serves both the download folder and the extra authorities, so
    // the two agree.
    auto environment = AppRuntime::Inputs::current().environment;
    configuration.currentBuild = ReleaseNotesTracker::parseBuild(bundle.buildNumber());
    configuration.downloadFolder = UpdateChecker::defaultDownloadFolder(environment);
    configuration.extraAuthorities = UpdateChecker::extraAuthoritiesFromEnvironment(environment);

    // Nothing is caught here, so an error thrown by the check leaves before any JSON is printed.
    std::optional<UpdateOffer> offer = UpdateChecker::check(configuration);
    if (!offer) {
        // No offer is a normal result with exit code 0. The object has the same five keys as for
        // an offer, with nulls, so a reader needs no separate case.
        printJson(
            {{"offered", false}, {"version", nullptr}, {"build", nullptr}, {"notes", nullptr}, {"file", nullptr}});
        return 0;
    }
    printJson({{"offered", true},
               {"version", offer->version},
               {"build", offer->build},
               {"notes", offer->notes},
               {"file", offer->file.string()}});
    return 0;
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(updateCheck, {"update check", "[--feed URL] [--key BASE64]",
                             "Check for a signed update (default: this build's feed and key) and save a verified one.",
                             orvane::cli::runUpdateCheck})
