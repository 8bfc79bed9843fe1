#pragma once
// Start-up and teardown of the plug-in program.

/// The plug-in program: identity, application object, core, the plug-in manager and its window;
/// the host's command line goes to the argument handlers once the window is shown. Answers the
/// event loop's exit code, or -1 when the window was not shown or the core did not start.
int pluginMain(int argc, char** argv);
