// Binds the page's nine command names to the operations behind them. Immediate commands answer on
// the calling (main) thread; task commands run on the task runtime and answer when they finish.
#pragma once

#include "platform/platform.h"

namespace orvex {

struct App;

// Answers whether the call was taken; a call that was not taken gets the shell's not-found text.
bool route_command(App& app, CommandCall call);

}  // namespace orvex
