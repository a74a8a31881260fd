#include "text_search.h"
