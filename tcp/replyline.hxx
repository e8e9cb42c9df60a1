// One reply-line assembler for every line protocol: received bytes in, one
// line at a time out, under an explicit policy. Sans I/O; not thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace inet::line
{

class ReplyLine
{
public:
    // What a line longer than the cap does.
    enum class Overlong
    {
        KeepStart, // keeps its first nCap bytes and drops the rest to its end
        Fail       // is a protocol error
    };
    // What ends a line.
    enum class Break
    {
        AnyAfterCR, // LF, or CR and whichever byte follows it (not kept)
        LF,         // LF; a CR just before it is dropped, any other CR is data
        CROrLF      // every CR and every LF ends a line (CR LF gives an empty
                    // line after the first; listings mix all three breaks)
    };
    struct Policy
    {
        std::size_t nCap;
        Overlong eOverlong;
        Break eBreak;
    };

    enum class Result
    {
        More,   // every byte used, the line goes on
        Line,   // a line is complete: line() until the next feed
        TooLong // the line passed the cap under Overlong::Fail
    };

    explicit ReplyLine(const Policy& rPolicy) : m_aPolicy(rPolicy) {}

    // Takes bytes from (p, n) up to the end of a line; rUsed says how many.
    Result feed(const char* p, std::size_t n, std::size_t& rUsed);
    // The complete line without its break.
    std::string_view line() const { return m_aLine; }
    // The bytes of a line not ended yet (after More), for a stream whose
    // last line may lack its break.
    std::string_view partial() const { return m_bDone ? std::string_view() : m_aLine; }
    // The complete line lost bytes past the cap.
    bool cut() const { return m_bCut; }
    // Forgets a partial line.
    void clear();

private:
    bool add(char c);

    Policy m_aPolicy;
    std::string m_aLine;
    bool m_bAfterCR = false;
    bool m_bCut = false;
    bool m_bDone = false; // line() holds a complete line
};

} // namespace inet::line
