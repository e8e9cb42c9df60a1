// Defines the program's String without any of the library's headers: before
// the library kept its names in its namespace, this destructor replaced the
// library's own.
#include "app_string.hxx"

int g_nAppStringDestroyed = 0;

String::String(const char* p) : m_pText(p) {}

String::~String()
{
    ++g_nAppStringDestroyed;
}
