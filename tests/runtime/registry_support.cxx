/*
 * Defines the live counter and the single storage slot that pooled test connections share.
 */
#include "registry_support.hxx"

namespace inet::test
{

std::atomic<int> TestConnection::s_nLive{0};
bool TestConnection::s_bPooled = false;
bool TestConnection::s_bPoolInUse = false;
alignas(std::max_align_t) unsigned char TestConnection::s_aPool[512];

} // namespace inet::test
