// The backend chosen at build time: each backend's library defines `make_platform`.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace orvex {

std::unique_ptr<Platform> make_platform(int argc, char** argv);

}  // namespace orvex
