#include "service_wiring.h"
