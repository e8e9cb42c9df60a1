// OObject / OClassInfo: run-time class information registered under dotted
// names, with single inheritance and isKindOf. Class infos are created on
// first use and registered for the life of the process; find() and isKindOf
// may be called from any thread.
//
// OObject carries only the class information; reference counting is
// OReference's job, so counted classes derive from both (OReference first).
//
//   class Foo : public OReference, public OObject { O_DECLARE_CLASSINFO(); };
//   O_IMPLEMENT_CLASSINFO(Foo, "inet.Foo", OObject)          // in a .cxx
//
// A class that is not an OObject can carry class information too: it uses
// O_DECLARE_ROOT_CLASSINFO() / O_IMPLEMENT_ROOT_CLASSINFO (OThread does), and
// its subclasses name it as base in O_IMPLEMENT_CLASSINFO.
#pragma once

#include <inet/export.hxx>

namespace inet
{
// One class's run-time information: its registered name and its base. One
// per class, made on first use by the O_IMPLEMENT_CLASSINFO macros and kept
// for the life of the process.
class INET_API OClassInfo
{
public:
    // Registers the class under pName (a string with static storage). A
    // second registration under a taken name keeps the first for find().
    OClassInfo(const char* pName, const OClassInfo* pBase);
    ~OClassInfo();

    const char* getName() const { return m_pName; }
    const OClassInfo* getBase() const { return m_pBase; }
    // True when this class is rType or derives from it.
    bool isKindOf(const ::inet::OClassInfo& rType) const;
    // The registered class of that name, or null.
    static const OClassInfo* find(const char* pName);

    OClassInfo(const OClassInfo&) = delete;
    OClassInfo& operator=(const OClassInfo&) = delete;

private:
    const char* m_pName;
    const OClassInfo* m_pBase;
};

// Inside the root of a class-info tree: introduces the virtual accessor.
#define O_DECLARE_ROOT_CLASSINFO()                                                                 \
public:                                                                                            \
    static const ::inet::OClassInfo& classInfo();                                                  \
    virtual const ::inet::OClassInfo& getClassInfo() const;                                        \
    bool isKindOf(const ::inet::OClassInfo& rType) const                                           \
    {                                                                                              \
        return getClassInfo().isKindOf(rType);                                                     \
    }

// Inside a derived class: overrides the accessor.
#define O_DECLARE_CLASSINFO()                                                                      \
public:                                                                                            \
    static const ::inet::OClassInfo& classInfo();                                                  \
    const ::inet::OClassInfo& getClassInfo() const override

#define O_CLASSINFO_CAT2(a, b) a##b
#define O_CLASSINFO_CAT(a, b) O_CLASSINFO_CAT2(a, b)

#define O_IMPLEMENT_CLASSINFO_BODY(Class, Name, pBaseInfo)                                         \
    const ::inet::OClassInfo& Class::classInfo()                                                   \
    {                                                                                              \
        static const ::inet::OClassInfo aInfo(Name, pBaseInfo);                                    \
        return aInfo;                                                                              \
    }                                                                                              \
    const ::inet::OClassInfo& Class::getClassInfo() const                                          \
    {                                                                                              \
        return Class::classInfo();                                                                 \
    }                                                                                              \
    namespace                                                                                      \
    {                                                                                              \
    const ::inet::OClassInfo& O_CLASSINFO_CAT(s_aClassInfoRegistration_,                           \
                                              __LINE__) = Class::classInfo();                      \
    }

// In one .cxx: Class registered as Name, deriving from BaseClass (any class
// with a static classInfo()).
#define O_IMPLEMENT_CLASSINFO(Class, Name, BaseClass)                                              \
    O_IMPLEMENT_CLASSINFO_BODY(Class, Name, &BaseClass::classInfo())

#define O_IMPLEMENT_ROOT_CLASSINFO(Class, Name) O_IMPLEMENT_CLASSINFO_BODY(Class, Name, nullptr)

// Root of the object tree, registered as "OObject".
class INET_API OObject
{
    O_DECLARE_ROOT_CLASSINFO();

public:
    OObject();
    virtual ~OObject();
};

} // namespace inet
