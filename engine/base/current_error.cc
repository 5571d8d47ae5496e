/*
 * Turns the exception being handled into message text by rethrowing it and catching known types in
 * order.
 */
#include "engine/base/current_error.h"

#include <exception>

#include "engine/base/orb_exception.h"

namespace orb {

std::string CurrentErrorMessage() {
  try {
    throw;
  } catch (const EORBEngineError& e) {
    // An engine error with an empty message falls back to what().
    return e.ErrorMessage().empty() ? std::string(e.what()) : e.ErrorMessage();
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace orb
