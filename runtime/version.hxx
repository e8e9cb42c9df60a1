// Building the version record.
#pragma once

#include <cstddef>

namespace inet::runtime
{

// Writes the compiler's date text ("Dec  5 2026") into a field of nWidth
// bytes with single blanks ("Dec 5 2026"), NUL-filled to the end.
void putBuildDate(char* pField, size_t nWidth, const char* pDate);

} // namespace inet::runtime
