#pragma once

#include <string>

namespace orb {

// The message of the exception being handled, as a log or a report shows
// it: an engine error's own message, any other exception's text, or
// "unknown error". REQUIRES: called inside a catch handler.
std::string CurrentErrorMessage();

}  // namespace orb
