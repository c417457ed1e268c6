#include "core/desktop_state.h"

#include "util/process.h"

namespace orvex {

DesktopState::DesktopState() = default;
DesktopState::~DesktopState() = default;

}  // namespace orvex
