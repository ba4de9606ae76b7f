// The floating-point mode the engine runs in: round to nearest. Device,
// media, input and sound calls that may change it are followed by
// QKSysSetFpuControl.
#pragma once

void QKSysSetFpuControl();
