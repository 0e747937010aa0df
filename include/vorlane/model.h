// The configuration model a host builds from its profile: signatures with their actions, groups and
// zone, and the library root with its settings, macros and application groups.
#pragma once

#include "vorlane/ids_library.h"
#include "vorlane/ids_signature.h"
