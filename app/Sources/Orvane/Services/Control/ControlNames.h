#pragma once

#include "Platform/SingleInstance.h"

// Where the running instance answers on the session bus. Owning the service name is also
// what makes an instance the only one in its session.
namespace orvane::control {

inline constexpr const char* serviceName = SingleInstance::busName;
inline constexpr const char* objectPath = "/org/orvane/Orvane";
inline constexpr const char* interfaceName = "org.orvane.Orvane1";
inline constexpr const char* invalidArgumentError = "org.orvane.Orvane.Error.InvalidArgument";
// HandOver asked of an instance that has a window of its own.
inline constexpr const char* notSupportedError = "org.orvane.Orvane.Error.NotSupported";

}  // namespace orvane::control
