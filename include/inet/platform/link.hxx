// Link: a bound callback (instance pointer + static trampoline), copyable and
// comparable. Calling an unset Link does nothing and returns 0. A Link does not
// own its instance; the owner must outlive every pending call.
#pragma once

#include <inet/export.hxx>

namespace inet
{
class INET_API Link
{
public:
    using Fn = long (*)(void* pInst, void* pArg);

    Link() : mpInst(nullptr), mpFn(nullptr) {}
    Link(void* pInst, Fn pFn) : mpInst(pInst), mpFn(pFn) {}

    long Call(void* pArg) const { return mpFn ? mpFn(mpInst, pArg) : 0; }
    bool IsSet() const { return mpFn != nullptr; }
    bool operator==(const Link& r) const { return mpInst == r.mpInst && mpFn == r.mpFn; }
    bool operator!=(const Link& r) const { return !(*this == r); }
    void* GetInstance() const { return mpInst; }
    Fn GetFunction() const { return mpFn; }

private:
    void* mpInst;
    Fn mpFn;
};

namespace link_detail
{
template <class C, long (C::*M)(void*)> long Trampoline(void* pInst, void* pArg)
{
    return (static_cast<C*>(pInst)->*M)(pArg);
}
} // namespace link_detail

// MakeLink<Class, &Class::Method>(pObj) binds `long Class::Method(void*)`.
template <class C, long (C::*M)(void*)> Link MakeLink(C* p)
{
    return Link(p, &link_detail::Trampoline<C, M>);
}

// Older macro style:
//   class C { DECL_LINK(OnEvent); };          // declares long OnEvent(void*)
//   IMPL_LINK(C, OnEvent, pArg) { ...; return 0; }
//   Link a = LINK(this, C, OnEvent);
#define DECL_LINK(Method) long Method(void* pArg)
#define IMPL_LINK(Class, Method, ArgName) long Class::Method(void* ArgName)
#define LINK(pInst, Class, Method) (::inet::MakeLink<Class, &Class::Method>(pInst))

} // namespace inet
