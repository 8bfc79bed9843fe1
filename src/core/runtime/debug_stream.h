#pragma once
// A text stream for diagnostic output that is switched off in this build.

#include <ostream>
#include <sstream>
#include <string>

namespace qel::utils {

/// Accepts text like any output stream and discards it when destroyed: nothing reaches the target.
/// Callers pass the standard log stream as target and a title, neither of which is kept.
class _debug_stream : public std::ostringstream {
public:
    /// Makes a stream for the given target and title.
    _debug_stream(std::ostream& target, const std::string& title);
    ~_debug_stream() override;
};

} // namespace qel::utils
