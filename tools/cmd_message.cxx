// `inet message parse FILE`: prints a message's decoded header fields and its
// part tree (content type, file name, decoded size).
// `inet message build --from A --to B [--subject S] [--text T] [--attach FILE]...
// [--output FILE]`: writes a MIME message made from the options.
#include "command.hxx"
#include "common.hxx"

#include <inet/message/message.hxx>
#include <inet/message/messageid.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/platform/charset.hxx>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Appends the whole of pPath to rOut; the name "-" selects standard input. On a false return rOut
// may already hold part of the data, so callers must not use it. Both callers then turn errno into
// their message.
bool readFile(const char* pPath, std::string& rOut)
{
    // strcmp gives 0 for a match, so fopen runs for each name but "-". Binary mode keeps CR LF
    // pairs and attachment bytes as they are on disk.
    std::FILE* f = std::strcmp(pPath, "-") ? std::fopen(pPath, "rb") : stdin;
    if (!f)
        return false;
    char aBuf[65536];
    size_t n;
    // fread returns 0 at the end of the data and on an error alike, which is why ferror has to
    // tell them apart after the loop.
    while ((n = std::fread(aBuf, 1, sizeof aBuf, f)) > 0)
        rOut.append(aBuf, n);
    // Must be asked before fclose, after which the stream may no longer be used.
    bool bOk = !std::ferror(f);
    if (f != stdin)
        std::fclose(f);
    return bOk;
}

// The value of parameter pName (e.g. "filename") of a structured field.
std::string parameter(const inet::String& rField, const char* pName)
{
    std::string aOut;
    // The string is built with an explicit length, so the search does not depend on a terminating
    // null. printTree reads an empty result as "no such parameter".
    INetMIME::findParameter(std::string(rField.GetBuffer(), rField.Len()), pName, aOut);
    return aOut;
}

// A decoded value as printed: control characters (a decoded "=0A" among
// them) are shown as escapes, so that no value starts a line of its own.
std::string printable(const std::string& r)
{
    std::string aOut;
    // unsigned char matters here: as a signed char, bytes from 0x80 up would be negative and fail
    // the test against 0x20. As it is, UTF-8 sequences pass through unchanged.
    for (unsigned char c : r)
    {
        if (c >= 0x20 && c != 0x7F)
            aOut += char(c);
        else if (c == '\n')
            aOut += "\\n";
        else if (c == '\r')
            aOut += "\\r";
        else if (c == '\t')
            aOut += "\\t";
        else
        {
            // The longest escape is four characters and a null, so 8 bytes are enough; byte 0x1B
            // becomes \x1B.
            char aBuf[8];
            std::snprintf(aBuf, sizeof aBuf, "\\x%02X", c);
            aOut += aBuf;
        }
    }
    return aOut;
}

// Prints nothing for an empty value, so printHeader can ask for every field it knows without
// testing which ones the message has.
void printField(const char* pName, const inet::String& rValue)
{
    if (!rValue.IsEmpty())
        std::printf("%s: %s\n", pName,
                    printable(std::string(rValue.GetBuffer(), rValue.Len())).c_str());
}

void printHeader(const INetCoreMIMEMessage& r)
{
    // The order of this table is the order of the output, whatever order the fields had in the
    // message.
    static const struct
    {
        const char* pName;
        unsigned nIndex;
    } kRFC822[] = {
        {"Return-Path", INETCORE_MSG_RFC822_RETURN_PATH},
        {"Received", INETCORE_MSG_RFC822_RECEIVED},
        {"Date", INETCORE_MSG_RFC822_DATE},
        {"From", INETCORE_MSG_RFC822_FROM},
        {"Sender", INETCORE_MSG_RFC822_SENDER},
        {"Reply-To", INETCORE_MSG_RFC822_REPLY_TO},
        {"To", INETCORE_MSG_RFC822_TO},
        {"CC", INETCORE_MSG_RFC822_CC},
        {"BCC", INETCORE_MSG_RFC822_BCC},
        {"Subject", INETCORE_MSG_RFC822_SUBJECT},
        {"Message-ID", INETCORE_MSG_RFC822_MESSAGE_ID},
        {"In-Reply-To", INETCORE_MSG_RFC822_IN_REPLY_TO},
        {"References", INETCORE_MSG_RFC822_REFERENCES},
        {"Keywords", INETCORE_MSG_RFC822_KEYWORDS},
        {"Comments", INETCORE_MSG_RFC822_COMMENTS},
        {"Encoding", INETCORE_MSG_RFC822_ENCODING},
        {"Return-Receipt-To", INETCORE_MSG_RFC822_RETURN_RECEIPT_TO},
        {"X-Mailer", INETCORE_MSG_RFC822_X_MAILER},
        {"X-Priority", INETCORE_MSG_RFC822_X_PRIORITY},
    };
    for (const auto& f : kRFC822)
        printField(f.pName, r.GetField(f.nIndex));
    printField("MIME-Version", r.GetMIMEVersion());
    printField("Content-Type", r.GetContentType());
    printField("Content-Transfer-Encoding", r.GetContentTransferEncoding());
    printField("Content-Disposition", r.GetContentDisposition());
    printField("Content-Description", r.GetContentDescription());
    printField("Content-ID", r.GetContentID());
    printField("Content-Base", r.GetContentBase());
    printField("Content-Location", r.GetContentLocation());
}

// Prints one line for r, then calls itself for each child. rDoc is the stream that received r's
// decoded body and supplies the size. Numbers grow by one component per level: the second child of
// "1" is "1.2", and its first child is "1.2.1".
void printTree(const INetCoreMIMEMessage& r, const std::string& rNumber, unsigned nDepth,
               const inet::DmMemoryStream& rDoc)
{
    std::string aType(r.GetContentType().GetBuffer());
    // Keeps only the type itself: "text/plain; charset=utf-8" becomes "text/plain". Without a
    // semicolon find returns npos and substr keeps the whole value.
    aType = printable(aType.substr(0, aType.find(';')));
    // The filename of Content-Disposition wins; the name parameter of Content-Type is only the
    // fallback.
    std::string aName = parameter(r.GetContentDisposition(), "filename");
    if (aName.empty())
        aName = parameter(r.GetContentType(), "name");
    aName = printable(aName);
    // Printing an empty string in a field of width nDepth * 2 makes the indent, two spaces per
    // level.
    std::printf("%*s%-8s %-32s %-20s %zu bytes\n", int(nDepth * 2), "", rNumber.c_str(),
                aType.c_str(), aName.empty() ? "-" : aName.c_str(), rDoc.GetSize());
    // The depth limit bounds the recursion for deeply nested input: a part at depth 33 still gets
    // its line, but its children are not visited.
    if (!r.IsContainer() || nDepth > 32)
        return;
    for (unsigned long i = 0; i < r.GetChildCount(); ++i)
    {
        // A new message and stream for each child, so that one part's size never includes its
        // sibling's data. The stream is set before DetachChild so that the child's body has
        // somewhere to go.
        INetCoreMIMEMessage aChild;
        inet::DmMemoryStream aChildDoc;
        aChild.SetDocumentStream(&aChildDoc);
        if (!r.DetachChild(i, aChild))
            break;
        printTree(aChild, rNumber + "." + std::to_string(i + 1), nDepth + 1, aChildDoc);
    }
}

// Reads the whole input into memory, feeds it through a message stream into aMsg, then prints the
// header and the part tree. Nothing goes to standard output until the parse has succeeded.
int runParse(int argc, char** argv)
{
    if (argc != 3)
        return inet::tool::usageError("inet message", "parse takes one FILE");
    std::string aText;
    if (!readFile(argv[2], aText))
    {
        // EIO stands in when errno is 0, so the message always names an error.
        std::fprintf(stderr, "inet message: cannot read %s: %s\n", argv[2],
                     std::strerror(errno ? errno : EIO));
        return inet::tool::kExitFailure;
    }
    if (aText.empty())
    {
        std::fprintf(stderr, "inet message: %s is empty: no message to parse\n", argv[2]);
        return inet::tool::kExitFailure;
    }
    INetCoreMIMEMessage aMsg;
    inet::DmMemoryStream aDoc;
    // The document stream has to be in place before the Write below, because the body is decoded
    // into it during parsing.
    aMsg.SetDocumentStream(&aDoc);
    std::unique_ptr<INetCoreMIMEMessageStream> pStrm(aMsg.CreateMessageStream());
    pStrm->SetTargetMessage(&aMsg);
    // Writing the raw text into the stream is what parses it into aMsg. The cast selects the Write
    // of the output stream base.
    int r = static_cast<INetCoreOStream*>(pStrm.get())->Write(aText.data(), aText.size(), nullptr);
    // This has to happen before printTree asks aDoc for its size. The status is already saved in
    // r.
    pStrm.reset(); // completes a decoded body
    if (r == INETCORESTREAM_STATUS_ERROR)
    {
        std::fprintf(stderr, "inet message: cannot parse %s\n", argv[2]);
        return inet::tool::kExitFailure;
    }
    printHeader(aMsg);
    std::printf("\nParts:\n");
    printTree(aMsg, "1", 0, aDoc);
    return inet::tool::kExitOk;
}

// Chooses a content type from the end of the path alone; the file's contents are not looked at.
// The match is case-sensitive, so "a.PDF" gets the default type.
const char* guessType(const std::string& rPath)
{
    static const struct
    {
        const char* pExt;
        const char* pType;
    } kTypes[] = {{".txt", "text/plain; charset=utf-8"},
                  {".html", "text/html; charset=utf-8"},
                  {".pdf", "application/pdf"},
                  {".png", "image/png"},
                  {".jpg", "image/jpeg"},
                  {".gif", "image/gif"}};
    for (const auto& t : kTypes)
    {
        size_t n = std::strlen(t.pExt);
        // The size test keeps rPath.size() - n from wrapping around for short paths. For
        // "notes.txt", 9 characters with n = 4, the comparison starts at position 5.
        if (rPath.size() > n && rPath.compare(rPath.size() - n, n, t.pExt) == 0)
            return t.pType;
    }
    return "application/octet-stream";
}

std::string baseName(const std::string& rPath)
{
    // Only '/' separates directories: "docs/a.pdf" gives "a.pdf", and a path ending in '/' gives
    // an empty name.
    size_t p = rPath.find_last_of('/');
    return p == std::string::npos ? rPath : rPath.substr(p + 1);
}

// Quotes a parameter value; drops characters a quoted string cannot carry.
std::string quoted(const std::string& r)
{
    std::string aOut = "\"";
    for (char c : r)
    {
        if (c == '\r' || c == '\n')
            continue;
        // A quote or backslash gets a backslash in front, so a quote inside the name cannot end
        // the string early: a"b becomes "a\"b".
        if (c == '"' || c == '\\')
            aOut += '\\';
        aOut += c;
    }
    return aOut + "\"";
}

// Works in stages: collect the options, fill the header, attach the parts, then generate the
// message into the output. The output file is opened only after every attachment has been read, so
// an unreadable attachment leaves an existing file untouched.
int runBuild(int argc, char** argv)
{
    std::string aFrom, aTo, aSubject, aText, aOutput, aDateText, aMessageId;
    std::vector<std::string> aAttach;
    for (int i = 2; i < argc; ++i)
    {
        std::string a = argv[i];
        // Each option takes a value, so arguments are consumed in pairs. This test comes before
        // the name is looked at, so an unknown option in last place is also reported as lacking a
        // value.
        if (i + 1 >= argc)
        {
            std::fprintf(stderr, "inet message build: %s needs a value\n", a.c_str());
            return inet::tool::kExitUsage;
        }
        std::string v = argv[++i];
        // A repeated option replaces its earlier value, except --to, which joins them as "A, B",
        // and --attach, which collects them in order.
        if (a == "--from")
            aFrom = v;
        else if (a == "--to")
            aTo += (aTo.empty() ? "" : ", ") + v; // every --to is a recipient
        else if (a == "--date")
            aDateText = v;
        else if (a == "--message-id")
            aMessageId = v;
        else if (a == "--subject")
            aSubject = v;
        else if (a == "--text")
            aText = v;
        else if (a == "--attach")
            aAttach.push_back(v);
        else if (a == "--output" || a == "-o")
            aOutput = v;
        else
        {
            std::fprintf(stderr, "inet message build: unknown option %s\n", a.c_str());
            return inet::tool::kExitUsage;
        }
    }
    if (aFrom.empty() || aTo.empty())
        return inet::tool::usageError("inet message", "build needs --from and --to");
    // A line break inside either value could start a further header line, so both are refused
    // before a message is built.
    for (const std::string* p : {&aDateText, &aMessageId})
        if (p->find_first_of("\r\n") != std::string::npos)
            return inet::tool::usageError("inet message", "a line break in a header value");
    INetCoreMIMEMessage aMsg;
    aMsg.SetFrom(aFrom.c_str());
    aMsg.SetTo(aTo.c_str());
    aMsg.SetSubject(aSubject.c_str());
    inet::String aDate(aDateText.c_str());
    inet::DateTime aNow = inet::DateTime::NowUTC();
    // aDate already holds the --date text; the current UTC time is written over it only when that
    // text is empty.
    if (aDateText.empty() && !aMsg.GenerateDateField(aNow.GetDatePart(), aNow.GetTimePart(), aDate))
    {
        std::fprintf(stderr, "inet message build: cannot write the Date field\n");
        return inet::tool::kExitFailure;
    }
    aMsg.SetDate(aDate);
    // The Message-ID names the sender's domain (the last address's, as given).
    inet::String aId(aMessageId.c_str());
    if (aMessageId.empty())
    {
        // A sender ending in "@example.org>" gives "example.org>" here, and the next line cuts it
        // to "example.org". Without an '@', npos + 1 wraps to 0 and the whole sender is taken, but
        // the test below then ignores aDomain.
        std::string aDomain = aFrom.substr(aFrom.rfind('@') + 1);
        aDomain = aDomain.substr(0, aDomain.find_first_of("> \t"));
        if (aFrom.find('@') == std::string::npos ||
            !inet::generateMessageId(inet::String(aDomain.c_str()), aId))
        {
            // Reached when the sender has no '@' or no ID could be made with its domain. The fixed
            // domain rules out a bad name as the cause, so a second failure is reported as a lack
            // of random data.
            if (!inet::generateMessageId("localhost.localdomain", aId))
            {
                std::fprintf(stderr, "inet message build: no random source for the Message-ID\n");
                return inet::tool::kExitFailure;
            }
        }
    }
    aMsg.SetMessageID(aId);
    aMsg.SetXMailer("inet message build");

    // Text part and attachments; the documents outlive the generation.
    std::vector<std::unique_ptr<inet::DmMemoryStream>> aDocs;
    // Both vectors hold pointers, so the streams and messages keep their addresses when a vector
    // grows; aMsg and the parts are given those addresses.
    std::vector<std::unique_ptr<INetCoreMIMEMessage>> aParts;
    std::string aBody = aText;
    // Ends a non-empty text with a complete line; an empty text stays empty.
    if (!aBody.empty() && aBody.back() != '\n')
        aBody += "\n";
    if (aAttach.empty())
    {
        aMsg.SetContentType("text/plain; charset=utf-8");
        aDocs.emplace_back(new inet::DmMemoryStream(aBody.data(), aBody.size()));
        aMsg.SetDocumentStream(aDocs.back().get());
    }
    else
    {
        // Makes aMsg a multipart container before any child is attached. The text part comes
        // first, and is there even when --text was not given.
        aMsg.EnableAttachChild(INETCORE_MSG_MULTIPART_MIXED);
        aParts.emplace_back(new INetCoreMIMEMessage);
        aParts.back()->SetContentType("text/plain; charset=utf-8");
        aDocs.emplace_back(new inet::DmMemoryStream(aBody.data(), aBody.size()));
        aParts.back()->SetDocumentStream(aDocs.back().get());
        aMsg.AttachChild(*aParts.back());
        for (const std::string& rPath : aAttach)
        {
            std::string aData;
            // readFile's rule for "-" applies here too: --attach - reads standard input and names
            // the attachment "-".
            if (!readFile(rPath.c_str(), aData))
            {
                std::fprintf(stderr, "inet message build: cannot read %s: %s\n", rPath.c_str(),
                             std::strerror(errno ? errno : EIO));
                return inet::tool::kExitFailure;
            }
            aParts.emplace_back(new INetCoreMIMEMessage);
            // The same quoted name goes into both header fields, the two places where printTree
            // looks for it.
            std::string aName = quoted(baseName(rPath));
            aParts.back()->SetContentType(
                (std::string(guessType(rPath)) + "; name=" + aName).c_str());
            aParts.back()->SetContentDisposition(("attachment; filename=" + aName).c_str());
            aDocs.emplace_back(new inet::DmMemoryStream(aData.data(), aData.size()));
            aParts.back()->SetDocumentStream(aDocs.back().get());
            aMsg.AttachChild(*aParts.back());
        }
    }
    std::unique_ptr<INetCoreMIMEMessageStream> pStrm(aMsg.CreateMessageStream());
    pStrm->SetSourceMessage(&aMsg);
    // Opening with "wb" empties an existing file, so this waits until the message is complete. It
    // also prevents newline translation of the generated bytes.
    std::FILE* pOut = aOutput.empty() ? stdout : std::fopen(aOutput.c_str(), "wb");
    if (!pOut)
    {
        std::fprintf(stderr, "inet message build: cannot write %s: %s\n", aOutput.c_str(),
                     std::strerror(errno));
        return inet::tool::kExitWrite;
    }
    char aBuf[8192];
    int r;
    int nWriteErrno = 0;
    // Read returns a byte count, 0 at the end or a negative value on failure. It runs before
    // nWriteErrno is tested, so after a failed write r holds the result of one more Read.
    while ((r = pStrm->Read(aBuf, sizeof aBuf, nullptr)) > 0 && !nWriteErrno)
    {
        if (pOut == stdout)
            nWriteErrno = inet::tool::out(aBuf, size_t(r)) ? 0 : inet::tool::outputError();
        else if (std::fwrite(aBuf, 1, size_t(r), pOut) != size_t(r))
            nWriteErrno = errno ? errno : EIO;
    }
    // fclose flushes buffered data, so a full disk may show up only here. It is called even after
    // a failed write, and the first error is the one kept.
    if (pOut != stdout && std::fclose(pOut) != 0 && !nWriteErrno)
        nWriteErrno = errno ? errno : EIO;
    // Write errors are reported ahead of generation errors, since r says nothing about the output.
    if (nWriteErrno)
    {
        std::fprintf(stderr, "inet message build: cannot write %s: %s\n",
                     pOut == stdout ? "standard output" : aOutput.c_str(),
                     std::strerror(nWriteErrno));
        return inet::tool::kExitWrite;
    }
    // Whatever was generated before the failure has already been written and is not removed.
    if (r < 0)
    {
        std::fprintf(stderr, "inet message build: generating the message failed\n");
        return inet::tool::kExitFailure;
    }
    return inet::tool::kExitOk;
}

int runMessage(int argc, char** argv)
{
    // Header values are shown and taken as UTF-8.
    inet::SetSystemCharSet(inet::CHARSET_UTF8);
    if (inet::tool::wantsHelp(argc, argv))
    {
        inet::tool::outf(
            "usage: inet message parse FILE\n"
            "       inet message build --from ADDR --to ADDR [--to ADDR]... [--subject S]\n"
            "                          [--text T] [--attach FILE]... [--date DATE]\n"
            "                          [--message-id ID] [--output FILE]\n"
            "\n"
            "parse   reads a message (FILE, or - for standard input) and prints its header\n"
            "        fields decoded (NAME: VALUE, control characters escaped), an empty line,\n"
            "        'Parts:' and one line per part: NUMBER TYPE FILENAME SIZE bytes\n"
            "        (nested parts indented, FILENAME - when there is none).\n"
            "build   writes a MIME message made from the options to standard output or\n"
            "        --output FILE: every --to is a recipient; Date and Message-ID are\n"
            "        written unless --date or --message-id give them; --attach adds a\n"
            "        file as an attachment (multipart/mixed).\n"
            "\n%s",
            inet::tool::kExitCodesHelp);
        return inet::tool::kExitOk;
    }
    // argv[1] is the subcommand, and the argc test keeps it from being read when absent. Both
    // handlers get the full argument list, which is why their own arguments start at argv[2].
    if (argc >= 2 && !std::strcmp(argv[1], "parse"))
        return runParse(argc, argv);
    if (argc >= 2 && !std::strcmp(argv[1], "build"))
        return runBuild(argc, argv);
    return inet::tool::usageError("inet message", "parse or build wanted");
}

} // namespace

// runMessage is local to this file through the unnamed namespace, so the command has to be tied to
// it here.
INET_TOOL_COMMAND(message, "parse a message file or build one from options", runMessage);
