#include "process_state.h"
