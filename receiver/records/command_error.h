#pragma once

// The command error domain moved to receiver/errors; this header stays until
// every includer names the new one.
#include "receiver/errors/command_error.h"
