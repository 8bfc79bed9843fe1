#pragma once
// Start-up and teardown of the standalone program.

/// The standalone program's organisation, name and version, which name its settings and
/// appear in its windows; set before the application object is made.
void setStandaloneIdentity();

/// Creates and initialises the standalone application manager unless one exists.
void createAppManager();

/// The standalone program: the core first, then the identity, the application object, the
/// manager and the main window; after the event loop everything is torn down in reverse.
/// Answers the event loop's exit code, or -1 when the window was not shown.
int standaloneMain(int argc, char** argv);
