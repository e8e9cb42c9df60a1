// Uses the installed headers and library; prints what it could use.
#include <inet/inet.hxx>

#include <cstdio>

#if __has_include(<inet/platform/string.hxx>)
#include <inet/platform/string.hxx>
#define CONSUMER_HAS_STRING 1
#endif

int main()
{
    std::printf("consumer: built\n");
#ifdef CONSUMER_HAS_STRING
    inet::String s("x");
    std::printf("consumer: String(\"x\").Len() = %d\n", static_cast<int>(s.Len()));
#endif
    return 0;
}
