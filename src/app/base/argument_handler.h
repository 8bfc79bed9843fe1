#pragma once
// The interface of the objects that act on a host-supplied command line.

class ArgumentManager;

/// A second base of the objects that act on the parsed command line (file manager, merge
/// manager, the plug-in's host communicator).
class ArgumentHandler {
public:
    virtual ~ArgumentHandler() = default;
    /// Stores the argument manager whose results handleArguments() reads.
    virtual void setArgumentManager(ArgumentManager* manager) { argumentManager_ = manager; }
    /// Acts on the parsed arguments; true when it did something.
    virtual bool handleArguments(bool flag) = 0;

protected:
    ArgumentManager* argumentManager_ = nullptr;
};
