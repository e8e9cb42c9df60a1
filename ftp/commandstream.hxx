// The command streams of the FTP control connection: each carries one
// command line and parses the replies to it. Sans I/O: bytes in through
// write(), one complete reply at a time.
#pragma once

#include "tcp/replyline.hxx"

#include <cstddef>
#include <string>

namespace inet
{

// A reply line longer than this keeps its start (the code is at the start).
constexpr std::size_t FtpMaxReplyLine = 4096;
// The text a command gathers from all its replies; the rest is dropped.
constexpr std::size_t FtpMaxReplyText = 64 * 1024;

class INetFTPCommandStream
{
public:
    enum Command
    {
        COMMAND_OPEN = 0,  // the greeting, QUIT
        COMMAND_LOGIN = 1, // USER, PASS, ACCT
        COMMAND_DATA = 2,  // LIST, NLST, RETR, STOR
        COMMAND_PWD = 3,
        COMMAND_TYPE_A = 4,
        COMMAND_TYPE_I = 5,
        COMMAND_OTHER = 6
    };

    // What write() found.
    enum Result
    {
        RESULT_MORE = 0,       // every byte used; the reply goes on
        RESULT_COMPLETE = -2,  // a reply is complete: replyCode()
        RESULT_UNPARSABLE = -1 // a reply whose first line has no code
    };

    // pText: the whole command line with its CR LF (may hold a password;
    // wiped when the stream goes); null or empty sends nothing.
    INetFTPCommandStream(const char* pText, Command eCommand);
    virtual ~INetFTPCommandStream();

    Command command() const { return m_eCommand; }
    // The command line and whether it was secret.
    const std::string& text() const { return m_aText; }

    // Takes received bytes up to the end of one complete reply; rUsed says
    // how many (the rest belongs to the next reply).
    Result write(const char* p, std::size_t n, std::size_t& rUsed);

    // The code of the reply completed last (0 before any).
    int replyCode() const { return m_nReplyCode; }
    // The text of every reply line so far, without codes, each line ending
    // in LF.
    const std::string& replyText() const { return m_aReplyText; }

    // Parses one line (without its break) of a reply.
    virtual Result parseLine(const char* pLine, std::size_t nLen);

    INetFTPCommandStream(const INetFTPCommandStream&) = delete;
    INetFTPCommandStream& operator=(const INetFTPCommandStream&) = delete;

private:
    Command m_eCommand;
    std::string m_aText;
    line::ReplyLine m_aLine;
    std::string m_aReplyText;
    int m_nReplyCode;
    bool m_bFirstLine;
};

// PWD: the reply 257 names the directory in double quotes, "" standing for
// one quote.
class INetFTPPwdCommandStream : public INetFTPCommandStream
{
public:
    INetFTPPwdCommandStream() : INetFTPCommandStream("PWD\r\n", COMMAND_PWD) {}

    Result parseLine(const char* pLine, std::size_t nLen) override;
    // The directory of the last 257 reply; false when none was read.
    bool directory(std::string& rDirectory) const;

private:
    std::string m_aDirectory;
    bool m_bDirectory = false;
};

// A reply line's code: exactly three digits (the first 1 to 5) followed by a blank, "-" or the
// end of the line. rSeparator gets ' ', '-' or '\0'. False: no code.
bool ftpReplyCode(const char* pLine, std::size_t nLen, int& rCode, char& rSeparator);

} // namespace inet
