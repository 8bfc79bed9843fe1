#include "io/qoz_precision.h"

#include "io/io_detail.h"

namespace qel::io {

float read_qoz_precision(const _config_params& options)
{
    const float precision = options.get_float_or(k_qoz_precision, k_qoz_precision_default);
    // Written so that NaN fails the test as well.
    if (!(precision >= k_qoz_precision_min && precision <= k_qoz_precision_max))
        QEL_THROW_BAD_ARGUMENT(detail::translate("Incorrect Qoz parameter: 0.01 <= precision <= 10.0"));
    return precision;
}

} // namespace qel::io
