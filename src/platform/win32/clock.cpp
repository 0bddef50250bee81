// The millisecond tick and plain sleeps.
#include "platform/port.h"
#include "platform/win32/win32_internal.h"

namespace kel::platform {

uint32_t TickCount() { return GetTickCount(); }

void SleepMilliseconds(uint32_t ms) { Sleep(ms); }

}  // namespace kel::platform
