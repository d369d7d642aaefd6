// Small process-level services of the operating system: the tick count, the
// last system error, ending the process and the diagnostic line. Declared in
// common/process.h (the shared code below the platform layer needs them) and
// defined by each backend.
#pragma once
#include "common/process.h"
