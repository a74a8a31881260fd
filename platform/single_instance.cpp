#include "single_instance.h"
