#pragma once
#include "protocol/legacy_manifest_names.h"  // until the imaging readers include protocol/ directly
