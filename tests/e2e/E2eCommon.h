// What every end-to-end test needs to run the real programs under Wine and
// drive them from outside, as a user would: waiting, files and text, the
// registry in the programs' view, processes, top-level windows found by
// title and class, posted clicks, typing and keys, screenshots into the test
// artefacts and pixels of the screen. The setup program's own driving
// (tests/setup_e2e) and the uninstaller's and updater's (tests/uninst_e2e)
// build on it.
#pragma once

#include "E2eFiles.h"
#include "E2ePictures.h"
#include "E2eProcesses.h"
#include "E2eRegistry.h"
#include "E2eWindows.h"
