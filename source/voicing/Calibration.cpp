#include "Calibration.h"

namespace hv::cal
{
// Both tables are written by tools/make_calibration_tables.py from their measured rows.
const std::array<double, 1025> resSens {
#include "res_sens.inc"
};

const std::array<double, 1025> toneStaticDb {
#include "tone_static_db.inc"
};
} // namespace hv::cal
