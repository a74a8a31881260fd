#include "errno_map.h"
