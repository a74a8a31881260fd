#include "error_log.h"
