// Least form of the launch-file loader until the core loader exists: nothing is loaded.
#pragma once

// Starts the loader of the launch game (`g_launchGame`) on a thread of its own.
void StartLaunchFileThread();
