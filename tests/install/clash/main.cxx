// Includes the library beside the program's own global String and checks that
// the library's strings work and that the program's destructor never runs
// from inside a library call.
#include "app_string.hxx"

#include <inet/inet.hxx>

#include <cstdio>
#include <cstring>

static int fail(const char* pWhat)
{
    std::printf("clash: FAIL %s (app destructor runs: %d)\n", pWhat, g_nAppStringDestroyed);
    return 1;
}

int main()
{
    {
        // Library code that makes, copies and drops its own strings.
        inet::String a("alpha beta gamma");
        inet::String b = a.GetToken(1, ' ') + inet::String::CreateFromNumber(42L);
        if (std::strcmp(b.GetBuffer(), "beta42") != 0)
            return fail("token and number");
        INetCoreRFC822Message* pMsg = new INetCoreRFC822Message;
        pMsg->SetField(INETCORE_MSG_RFC822_SUBJECT, b);
        INetCoreRFC822Message aCopy(*pMsg);
        delete pMsg;
        if (aCopy.GetField(INETCORE_MSG_RFC822_SUBJECT) != b)
            return fail("message field");
    }
    if (g_nAppStringDestroyed != 0)
        return fail("the program's String destructor ran inside the library");
    {
        String mine("own");
        if (std::strcmp(mine.text(), "own") != 0)
            return fail("own string");
    }
    if (g_nAppStringDestroyed != 1)
        return fail("the program's own String did not use its own destructor");
    std::printf("clash: library strings kept to the library\n");
    return 0;
}
