// The argument values responses carry (flag keyword lists, message number
// sets, header field lists, body section descriptors) are the command
// arguments' own classes.
#pragma once

#include <inet/imap/imapargument.hxx>
