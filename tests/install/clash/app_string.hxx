// The program's own global String, as many applications have one. It counts
// its destructor runs so the test can see whether one ran from a library call.
#pragma once

extern int g_nAppStringDestroyed;

class String
{
public:
    explicit String(const char* p);
    ~String();
    const char* text() const { return m_pText; }

private:
    const char* m_pText;
};
