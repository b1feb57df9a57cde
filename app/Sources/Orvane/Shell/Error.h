#pragma once

// The project's error type lives in the base layer, below the array runtime and the bridge.
#include "OrvaneBase/Error.h"
