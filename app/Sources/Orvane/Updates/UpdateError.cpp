/*
 * Wraps an UpdateErrorCode's number and a description in an Error of the SoftwareUpdate domain.
 */
#include "Updates/UpdateError.h"

namespace orvane {

Error updateError(UpdateErrorCode code, std::string description) {
    return Error(ErrorDomain::softwareUpdate, static_cast<int>(code), std::move(description));
}

}  // namespace orvane
