// Per-application pointer slot table. Each slot is one void* owned by the
// component that uses it; the table itself lives for the whole process.
// Reading and writing a slot is not locked: its owner guards it.
#pragma once

#include <inet/export.hxx>

namespace inet
{
constexpr unsigned short SHL_INET = 41;  // this library's slot
constexpr unsigned short SHL_COUNT = 64; // number of slots

// Address of slot nSlot; null for nSlot >= SHL_COUNT.
INET_API void** GetAppData(unsigned short nSlot);

} // namespace inet
