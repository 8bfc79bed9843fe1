#pragma once
// The two pools of format drivers and their registration.
//
// Input factories live in the registry under "input_driver", output factories under
// "output_driver", in registration order. That order is the order in which automatic
// detection probes a stream and in which both pools search a name. Names and aliases
// are compared exactly: "jpg" finds the JPEG driver, "JPG" finds nothing.

#include "io/driver_interfaces.h"
#include "runtime/common_driver.h"
#include "runtime/config_node.h"

#include <istream>
#include <memory>
#include <string>

namespace qel::io {

/// "input_driver", the registry name of the input pool.
std::string input_driver_name();
/// "output_driver", the registry name of the output pool.
std::string output_driver_name();

/// The input pool. Stateless apart from the registry it reads; safe for several threads
/// once registration is over.
class _input_factories : public common_driver::_common_driver {
public:
    /// "input_driver".
    std::string name() const override;

    /// Automatic detection: asks each factory in registration order whether the stream,
    /// rewound to position 0 with its error state cleared, starts like its format (a probe
    /// that throws counts as a no), and opens the stream with the first factory that says
    /// yes. The caller owns the result. Errors of that factory's create reach the caller
    /// unchanged, so a damaged file is reported by the driver it belongs to and never
    /// opened by another; only a factory that passes on refused streams
    /// (_input_factory_itf::passes_on_refused_streams) lets the next claimant try, and its
    /// error is still the one reported when none opens it. Throws _nvterror_runtime
    /// "Input file is of unknown format" when no factory recognises the stream.
    std::unique_ptr<_input_file_itf> open_auto(std::istream& in) const;

    /// The name of the factory whose probe open_auto would take first for the stream
    /// (rewound to position 0, error state cleared), without opening it; empty when none
    /// recognises the stream. The stream is left rewound.
    std::string claimant(std::istream& in) const;

    /// Opens the stream, from its current position and in its current state, with the
    /// factory of that name or alias. The caller owns the result; create's errors pass
    /// through. Throws _nvterror_runtime "Illegal input format '<name>' specified" when no
    /// input factory answers to the name.
    std::unique_ptr<_input_file_itf> open_named(const std::string& name, std::istream& in) const;

    /// Fills `node` (which it first replaces by the node "input", "Input driver") with one
    /// sub-node per input factory, in registration order, and returns it.
    _config_node& describe_option(_config_node& node) const;
};

/// The output pool. Same thread rules as the input pool.
class _output_factories : public common_driver::_common_driver {
public:
    /// "output_driver".
    std::string name() const override;

    /// A new output file (owned by the caller) from the factory of that name or alias.
    /// Throws _nvterror_runtime "Illegal output format specified: '<name>'" when no output
    /// factory answers to the name; create's errors pass through.
    std::unique_ptr<_output_file_itf> create(
        const std::string& name, const image::_generic_image_meta& meta, bool original) const;
};

/// The process-wide input pool.
const _input_factories& input_factories();
/// The process-wide output pool.
const _output_factories& output_factories();

/// Appends an input factory to the input pool (the registry owns it; a name clash is
/// logged and the newcomer deleted, see common_driver.h).
void register_input_factory(std::unique_ptr<_input_factory> factory);
/// Appends an output factory to the output pool, as register_input_factory.
void register_output_factory(std::unique_ptr<_output_factory> factory);

/// Registers the Qoz input and output factories. The Qoz format lives in a library above
/// this one, so library start-up passes its registration in.
using _leading_registration = void (*)();

/// Registers every format driver of the file layer, in the fixed order that is the
/// probing order. `qoz_registration`, when given, runs first so that the Qoz factories
/// lead both pools. Called once at library start-up, after the registry exists and
/// before any file is opened.
void register_drivers(_leading_registration qoz_registration = nullptr);

} // namespace qel::io
