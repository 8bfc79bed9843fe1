#include "cmss/transformation_op.h"

namespace qel::cmss {

// Out of line, so that each interface's type information lives in one place.
_transformation_op_itf::~_transformation_op_itf() = default;
_transformation_before_scale3_op_itf::~_transformation_before_scale3_op_itf() = default;
_transformation_after_scale3_op_itf::~_transformation_after_scale3_op_itf() = default;
_transformation_before_matrix3_op_itf::~_transformation_before_matrix3_op_itf() = default;

} // namespace qel::cmss
