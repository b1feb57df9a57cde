/*
 * Fills the project's exception type, from a given text or from an errno value.
 */
#include "OrvaneBase/Error.h"

#include <cstring>

namespace orvane {

// The base is initialised before the members, so it copies the text for what() before description_
// takes it by move.
Error::Error(std::string domain, int code, std::string description)
    : std::runtime_error(description),
      domain_(std::move(domain)),
      code_(code),
      description_(std::move(description)) {}

Error Error::fromErrno(int errnoValue, const std::string& path) {
    return Error(ErrorDomain::fileSystem, errnoValue,
                 "The file “" + path + "” couldn’t be read: " + std::strerror(errnoValue));
}

}  // namespace orvane
