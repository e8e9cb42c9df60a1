// Reference counting, counted references and class information.
#include <inet/platform/oobject.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/platform/othread.hxx>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Records its destruction in a counter owned by the test.
class Counted : public inet::OReference, public inet::OObject
{
    O_DECLARE_CLASSINFO();

public:
    explicit Counted(int* pDeleted) : m_pDeleted(pDeleted) {}
    ~Counted() override { ++*m_pDeleted; }

    // An object owning the only reference to another.
    inet::ORef<Counted> m_xChild;

private:
    int* m_pDeleted;
};

class Derived : public Counted
{
    O_DECLARE_CLASSINFO();

public:
    using Counted::Counted;
};

class Worker : public inet::OThread
{
    O_DECLARE_CLASSINFO();

protected:
    void run() override {}
};
} // namespace

O_IMPLEMENT_CLASSINFO(Counted, "test.object.Counted", inet::OObject)
O_IMPLEMENT_CLASSINFO(Derived, "test.object.Derived", Counted)
O_IMPLEMENT_CLASSINFO(Worker, "test.object.Worker", inet::OThread)

TEST(OReference, CountsAndDeletesAtZero)
{
    int nDeleted = 0;
    Counted* p = new Counted(&nDeleted);
    EXPECT_EQ(p->getReferenceCount(), 0);
    EXPECT_EQ(p->acquire(), 1);
    EXPECT_EQ(p->acquire(), 2);
    EXPECT_EQ(p->release(), 1);
    EXPECT_EQ(nDeleted, 0);
    EXPECT_EQ(p->release(), 0);
    EXPECT_EQ(nDeleted, 1);
}

TEST(OReference, TryAcquireOnlyFromNonZero)
{
    int nDeleted = 0;
    Counted aLocal(&nDeleted); // count 0, never counted: must stay alive
    EXPECT_FALSE(aLocal.tryAcquire());
    EXPECT_EQ(aLocal.getReferenceCount(), 0);

    Counted* p = new Counted(&nDeleted);
    p->acquire();
    ASSERT_TRUE(p->tryAcquire());
    EXPECT_EQ(p->getReferenceCount(), 2);
    inet::ORef<Counted> x = inet::ORef<Counted>::adopt(p); // takes over the tryAcquire count
    EXPECT_EQ(p->getReferenceCount(), 2);
    p->release();
    EXPECT_EQ(p->getReferenceCount(), 1);
    x.clear();
    EXPECT_EQ(nDeleted, 1);
}

TEST(ORef, CopyMoveAndClear)
{
    int nDeleted = 0;
    {
        inet::ORef<Counted> a(new Counted(&nDeleted));
        EXPECT_EQ(a->getReferenceCount(), 1);
        inet::ORef<Counted> b(a);
        EXPECT_EQ(a->getReferenceCount(), 2);
        inet::ORef<Counted> c(std::move(b));
        EXPECT_FALSE(b.is());
        EXPECT_FALSE(static_cast<bool>(b));
        EXPECT_EQ(a->getReferenceCount(), 2);
        EXPECT_TRUE(a == c);
        EXPECT_TRUE(a == c.get());
        EXPECT_TRUE(b != a.get());
        EXPECT_TRUE(b == nullptr);
        EXPECT_TRUE(a != nullptr);
        c = std::move(a);
        EXPECT_FALSE(a.is());
        EXPECT_EQ(c->getReferenceCount(), 1);
        inet::ORef<inet::OReference> base(c); // converts to a base reference
        EXPECT_EQ(c->getReferenceCount(), 2);
        base.clear();
        c.clear();
        EXPECT_EQ(nDeleted, 1);
        EXPECT_EQ(c.get(), nullptr);
    }
    EXPECT_EQ(nDeleted, 1);
}

// Assignment must count the new object before dropping the old one; the
// dangerous cases are self-assignment and assigning an object that only the
// old one keeps alive.
TEST(ORef, AssignmentCountsNewBeforeDroppingOld)
{
    int nDeleted = 0;
    inet::ORef<Counted> a(new Counted(&nDeleted));
    inet::ORef<Counted>& rSame = a; // self-assignment, hidden from the compiler's warning
    a = rSame;
    ASSERT_TRUE(a.is());
    EXPECT_EQ(a->getReferenceCount(), 1);
    a = a.get();
    ASSERT_TRUE(a.is());
    EXPECT_EQ(a->getReferenceCount(), 1);

    a->m_xChild = new Counted(&nDeleted);
    Counted* pChild = a->m_xChild.get();
    a = pChild; // parent dies, child survives through the new count
    EXPECT_EQ(nDeleted, 1);
    ASSERT_EQ(a.get(), pChild);
    EXPECT_EQ(a->getReferenceCount(), 1);

    a->m_xChild = new Counted(&nDeleted);
    inet::ORef<Counted> xChild2 = a->m_xChild;
    xChild2.clear();
    a = inet::ORef<Counted>(a->m_xChild); // same through an ORef
    EXPECT_EQ(nDeleted, 2);
    EXPECT_EQ(a->getReferenceCount(), 1);
    a.clear();
    EXPECT_EQ(nDeleted, 3);
}

TEST(OClassInfo, NamesBasesAndKinds)
{
    const inet::OClassInfo& rObject = inet::OObject::classInfo();
    EXPECT_STREQ(rObject.getName(), "OObject");
    EXPECT_EQ(rObject.getBase(), nullptr);
    EXPECT_STREQ(Derived::classInfo().getName(), "test.object.Derived");
    EXPECT_EQ(Derived::classInfo().getBase(), &Counted::classInfo());

    int nDeleted = 0;
    inet::ORef<Counted> x(new Derived(&nDeleted));
    EXPECT_EQ(&x->getClassInfo(), &Derived::classInfo()); // dynamic type
    EXPECT_TRUE(x->isKindOf(Derived::classInfo()));
    EXPECT_TRUE(x->isKindOf(Counted::classInfo()));
    EXPECT_TRUE(x->isKindOf(inet::OObject::classInfo()));
    EXPECT_FALSE(x->isKindOf(inet::OThread::classInfo()));
    Counted aBase(&nDeleted);
    EXPECT_FALSE(aBase.isKindOf(Derived::classInfo()));
}

TEST(OClassInfo, FindByDottedName)
{
    // Registered at load time, before anyone asked for the class info.
    EXPECT_EQ(inet::OClassInfo::find("test.object.Derived"), &Derived::classInfo());
    EXPECT_EQ(inet::OClassInfo::find("OObject"), &inet::OObject::classInfo());
    EXPECT_EQ(inet::OClassInfo::find("OThread"), &inet::OThread::classInfo());
    EXPECT_EQ(inet::OClassInfo::find("test.object.Missing"), nullptr);
    EXPECT_EQ(inet::OClassInfo::find(nullptr), nullptr);
}

TEST(OClassInfo, WorksOutsideTheObjectTree)
{
    Worker aWorker;
    const inet::OThread& rThread = aWorker;
    EXPECT_STREQ(rThread.getClassInfo().getName(), "test.object.Worker");
    EXPECT_TRUE(rThread.isKindOf(inet::OThread::classInfo()));
    EXPECT_FALSE(rThread.isKindOf(inet::OObject::classInfo()));
}
