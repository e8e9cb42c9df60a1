// A program written against the platform's unqualified names builds with the
// opt-in header that brings them to global scope.
#include <inet/inet.hxx>
#include <inet/platform/global_names.hxx>

#include <cstdio>

class Counter
{
public:
    long m_nCalls = 0;
    DECL_LINK(OnCall)
    {
        m_nCalls += reinterpret_cast<long>(pArg);
        return 0;
    }
};

int main()
{
    String s("a,b");
    List aList;
    aList.Insert(&s, CONTAINER_APPEND);
    Counter aCounter;
    Link aLink = LINK(&aCounter, Counter, OnCall);
    aLink.Call(reinterpret_cast<void*>(2L));
    DmMemoryStream aStrm;
    aStrm.Write("xyz", 3);
    bool bOk = s.GetTokenCount(',') == 2 && aList.Count() == 1 && aCounter.m_nCalls == 2 &&
               aStrm.Tell() == 3 && sys::compareIgnoreCase("AbC", "aBc") == 0 &&
               String("x").ICompare("X") == COMPARE_EQUAL;
    std::printf("unqualified: %s\n", bOk ? "ok" : "FAIL");
    return bOk ? 0 : 1;
}
