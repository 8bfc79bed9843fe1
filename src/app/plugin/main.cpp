// The plug-in program HDRZentor2LRPlugin, started by a host application as its external editor.

#include "plugin/plugin_entry.h"

int main(int argc, char** argv)
{
    return pluginMain(argc, argv);
}
