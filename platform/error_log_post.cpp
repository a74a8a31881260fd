#include "error_log_post.h"
