#pragma once

#include "kelto/Export.h"

// Marks the few internal classes and functions that kelto_sim drives (the platform it installs,
// the queues and the work count it waits on, the process graph it attaches). A shared libkelto
// exports them so that a shared libkelto_sim links against it; they stay out of the public
// headers and are no part of the API a host may use.
#define KELTO_SIM_ACCESS KELTO_API
