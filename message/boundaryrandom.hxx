// The random source of multipart boundaries (internal to message/).
#pragma once

#include <cstddef>

namespace inet::message
{

// Fills p with n random bytes from the system; false when no source answers.
bool systemRandom(void* p, std::size_t n);

// The source boundaries use; tests replace it to see what happens when the
// system gives no random bytes. Null restores the system source.
using RandomSource = bool (*)(void* p, std::size_t n);
void setRandomSource(RandomSource pSource);
RandomSource randomSource();

} // namespace inet::message
