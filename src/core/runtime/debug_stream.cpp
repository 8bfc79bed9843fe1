/*
 * Drops both constructor arguments, so written text stays in the string buffer.
 */
#include "runtime/debug_stream.h"

namespace qel::utils {

_debug_stream::_debug_stream(std::ostream&, const std::string&) { }

_debug_stream::~_debug_stream() = default;

} // namespace qel::utils
