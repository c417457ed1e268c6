/*
 * Defines the constructor and destructor where ProcessHandle is a complete type, as
 * `std::unique_ptr` needs for its deleter.
 */
#include "core/desktop_state.h"

#include "platform/process.h"

namespace orvex {

DesktopState::DesktopState() = default;
DesktopState::~DesktopState() = default;

}  // namespace orvex
