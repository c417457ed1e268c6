// A state unit that reaches up into the shell: the layer check must refuse it.
#include "shell/startup.h"
