// Class information registry.
#include <inet/platform/oobject.hxx>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace inet
{
namespace
{
// Maps class names to their OClassInfo objects, which enter themselves on construction and leave
// on destruction, with one mutex guarding the map. Lookup by name goes through the map, while
// isKindOf only follows the base pointers.
struct ClassRegistry
{
    std::mutex aMutex;
    std::unordered_map<std::string, const OClassInfo*> aByName;
};

// Never destroyed: class infos of other translation units may be torn down
// in any order at exit.
ClassRegistry& registry()
{
    static ClassRegistry* pRegistry = new ClassRegistry;
    return *pRegistry;
}
} // namespace

OClassInfo::OClassInfo(const char* pName, const OClassInfo* pBase) : m_pName(pName), m_pBase(pBase)
{
    ClassRegistry& r = registry();
    std::lock_guard<std::mutex> aGuard(r.aMutex);
    // emplace keeps an existing entry, so the first info registered under a name stays the one
    // found.
    r.aByName.emplace(pName, this);
}

OClassInfo::~OClassInfo()
{
    ClassRegistry& r = registry();
    std::lock_guard<std::mutex> aGuard(r.aMutex);
    auto it = r.aByName.find(m_pName);
    // An info whose name was already taken never got in, and must not remove the other's entry.
    if (it != r.aByName.end() && it->second == this)
        r.aByName.erase(it);
}

bool OClassInfo::isKindOf(const OClassInfo& rType) const
{
    // Types are compared by address, not by name, and a class counts as a kind of itself.
    for (const OClassInfo* p = this; p; p = p->m_pBase)
        if (p == &rType)
            return true;
    return false;
}

const OClassInfo* OClassInfo::find(const char* pName)
{
    if (!pName)
        return nullptr;
    ClassRegistry& r = registry();
    std::lock_guard<std::mutex> aGuard(r.aMutex);
    auto it = r.aByName.find(pName);
    return it == r.aByName.end() ? nullptr : it->second;
}

O_IMPLEMENT_ROOT_CLASSINFO(OObject, "OObject")

OObject::OObject() {}

OObject::~OObject() {}

} // namespace inet
