// Stands in for the device module's QKSysSetFpuControl until that module is
// built; remove this file when it lands.
#include "engine/QKSysFpu.h"

#include <cfenv>

void QKSysSetFpuControl() { std::fesetround(FE_TONEAREST); }
