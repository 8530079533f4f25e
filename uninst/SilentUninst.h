// The uninstaller started with arguments by a deployment tool: "/S" removes
// the product without any window (no farewell form, so no report is sent)
// and ends with an exit code that the tool reads; an argument that is not
// understood ends the program at once.
#pragma once

#include "DeployCommand.h"

// Runs the command (command.given) and returns the exit code for the
// deployment tool: kExitDeployNotUnderstood after one log line saying what
// was not understood; kExitDeployAlreadyRunning while another uninstaller
// runs; kExitDeployFailed with a log line naming the failure;
// kExitDeployRestartNeeded when files are left for removal at the next
// restart; kExitDeployOk. Starts the log itself.
int RunUninstCommand(const DeployCommand& command);
