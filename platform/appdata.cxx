/*
 * Keeps one process-wide pointer per slot, initially null; GetAppData returns the slot's address
 * for reading or writing, or null when out of range.
 */
#include <inet/platform/appdata.hxx>

namespace inet
{
namespace
{
void* aAppData[SHL_COUNT] = {};
}

void** GetAppData(unsigned short nSlot)
{
    return nSlot < SHL_COUNT ? &aAppData[nSlot] : nullptr;
}

} // namespace inet
