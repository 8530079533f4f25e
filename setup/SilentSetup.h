// The setup program started with arguments by a deployment tool: "/S"
// installs without any window and ends with an exit code that the tool
// reads; an argument that is not understood ends the program at once.
#pragma once

#include "DeployCommand.h"

// Whether the command line is one for RunSetupCommand (silent, or not
// understood); otherwise the wizard runs, with command.folder (if any)
// offered in it.
bool IsSetupCommand(const DeployCommand& command);

// Runs the command and returns the exit code for the deployment tool:
// kExitDeployNotUnderstood after one log line saying what was not
// understood; kExitDeployAlreadyRunning while another setup runs;
// kExitDeployFailed with a log line naming the failure; kExitDeployOk.
// Opens the install log itself.
int RunSetupCommand(const DeployCommand& command);
