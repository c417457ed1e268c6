/*
 * Defaulted constructor and destructor of DesktopState, compiled with worker/process.h included.
 */
#include "state/desktop_state.h"

#include "worker/process.h"

namespace orvex {

DesktopState::DesktopState() = default;
DesktopState::~DesktopState() = default;

}  // namespace orvex
