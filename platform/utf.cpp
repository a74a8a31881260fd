#include "utf.h"
