// Codec errors go to the library log channel at ERROR.
#pragma once

#include "common/ormslog.h"

#define RT_LOG_ERROR(...) ORMSLog(ORMS_LOG_ERROR, 0, 0, __LINE__, __FILE__, __VA_ARGS__)
