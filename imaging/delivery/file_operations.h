#pragma once

// The file-operation seam now lives in common/ (the receiver uses it too);
// this name stays for code that still includes it from here.
#include "common/file_operations.h"
