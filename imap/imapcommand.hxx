// The arguments of the IMAP commands that take structured items: STATUS,
// FETCH, STORE, SEARCH and APPEND, checked and rendered for the command
// stream. Each item builder returns IO_INVALID_PARAMETER, with nothing
// written, for a request that cannot be sent (empty, out of its tables, or
// caller text that would change the command); the client then refuses the
// command before it starts. Stateless; any thread.
#pragma once

#include <inet/imap/imapargument.hxx>
#include <inet/imap/imapcommandstream.hxx>
#include <inet/imap/imapsearchkey.hxx>
#include <inet/platform/errcode.hxx>
#include <inet/platform/stream.hxx>
#include <inet/platform/string.hxx>

#include <cstdint>
#include <string>

namespace inet::imap
{

// Status attribute bits: 0x01 MESSAGES, 0x02 RECENT, 0x04 UIDNEXT,
// 0x08 UIDVALIDITY, 0x10 UNSEEN; other bits are ignored.
// "(MESSAGES UNSEEN)"; an empty set is refused.
ErrCode statusItems(std::uint32_t nAttributes, std::string& rOut);

// Fetch attribute bits: 0x001 BODY, 0x002 BODYSTRUCTURE, 0x004 ENVELOPE,
// 0x008 FLAGS, 0x010 INTERNALDATE, 0x020 RFC822, 0x040 RFC822.HEADER,
// 0x080 RFC822.PEEK, 0x100 RFC822.SIZE, 0x200 RFC822.TEXT,
// 0x400 RFC822.TEXT.PEEK, 0x800 UID; other bits are ignored.
// Without sections and header field lists 0x11C, 0x11D and 0x118 are "ALL",
// "FULL" and "FAST". Otherwise the named items, the body sections and a
// "HEADER.LINES" item per header field list, in parentheses when more than
// one. Nothing to fetch is refused, and so is a section or field name that
// cannot be sent.
ErrCode fetchItems(std::uint32_t nAttributes, const INetIMAPArgumentBodySectionList* pSections,
                   const INetIMAPHeaderFieldListList* pFieldLists, std::string& rOut);

// Store attribute 0 to 5: FLAGS, FLAGS.SILENT, +FLAGS, +FLAGS.SILENT, -FLAGS,
// -FLAGS.SILENT. Flag bits: 0x01 \Answered, 0x02 \Flagged, 0x04 \Deleted,
// 0x08 \Seen, 0x10 \Draft (0x20 \Recent and other bits are never sent).
// "+FLAGS.SILENT \Deleted $Junk", without parentheses. Refused: an attribute
// outside the table, no flag and no keyword, a keyword that is not an atom.
ErrCode storeItem(std::uint32_t nAttribute, std::uint32_t nFlags,
                  const INetIMAPFlagKeywordList* pKeywords, std::string& rOut);

// The text before the base64 body of the MIME form of APPEND: rHeader, then
// MIME-Version, Content-Type and Content-Transfer-Encoding: base64, and the
// blank line. rHeader must be empty or whole header field lines each ended
// by CR LF (folded lines allowed); the content type must hold no CR, LF or NUL.
ErrCode mimeMessageText(const String& rHeader, const String& rContentType, std::string& rOut);

// The command arguments, appended to a stream made with the command's
// prefix. An error refuses the command (the stream keeps it too).
ErrCode appendStatusArguments(INetIMAPCommandStream& rStream, const String& rMailbox,
                              std::uint32_t nAttributes);
// Refuses an empty set as well.
ErrCode appendFetchArguments(INetIMAPCommandStream& rStream, const INetIMAPMessageNumberSet& rSet,
                             std::uint32_t nAttributes,
                             const INetIMAPArgumentBodySectionList* pSections,
                             const INetIMAPHeaderFieldListList* pFieldLists);
ErrCode appendStoreArguments(INetIMAPCommandStream& rStream, const INetIMAPMessageNumberSet& rSet,
                             std::uint32_t nAttribute, std::uint32_t nFlags,
                             const INetIMAPFlagKeywordList* pKeywords);
// Each key in order; an empty list adds nothing.
ErrCode appendSearchArguments(INetIMAPCommandStream& rStream, const INetIMAPSearchKeyList& rKeys);
// The mailbox and the message as a literal of the stream's bytes. Takes the
// stream over in every case (it is deleted when refused).
ErrCode appendAppendArguments(INetIMAPCommandStream& rStream, const String& rMailbox,
                              DmStream* pMessage);
// As above, with the message as a single-part MIME message whose body is the
// stream in base64 (mimeMessageText).
ErrCode appendAppendArguments(INetIMAPCommandStream& rStream, const String& rMailbox,
                              const String& rHeader, const String& rContentType, DmStream* pBody);

} // namespace inet::imap
