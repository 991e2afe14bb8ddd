#pragma once

namespace ostrel::receiver {

// Whether the approved final-tail completion trial was requested on the
// command line. Set once by ostrelctl's entry point before the command runs;
// read by the capture driver and the trial.
void setTailCompletionTrialApproved(bool approved);
bool tailCompletionTrialApproved();

}  // namespace ostrel::receiver
