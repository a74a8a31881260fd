#include "run_record_store.h"
