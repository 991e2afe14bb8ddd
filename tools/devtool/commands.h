#pragma once

#include <span>
#include <string>

namespace ostrel::devtool {

// One subcommand of ostrel-devtool: takes the arguments after its name,
// returns the process exit status, prints its own errors on standard error.
using CommandArguments = std::span<const std::string>;

// Each command lives in its own file (<name>_command.cpp).
int encodePayloadCommand(CommandArguments arguments);
int decodePayloadCommand(CommandArguments arguments);
int presetsCommand(CommandArguments arguments);
int writeCalibrationCommand(CommandArguments arguments);
int calibrateCommand(CommandArguments arguments);
int publishCommand(CommandArguments arguments);
int findLatestCommand(CommandArguments arguments);

}  // namespace ostrel::devtool
