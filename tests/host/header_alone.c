/* The interface header with nothing before it, as a host of any C or C++ standard includes it. */
#include "tarvi.h"
