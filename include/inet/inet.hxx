// Umbrella header: the library's whole public interface. Each subsystem
// adds its public headers here.
#pragma once

#include <inet/export.hxx>
#include <inet/dns/hostentry.hxx>
#include <inet/platform/link.hxx>
#include <inet/platform/string.hxx>
#include <inet/platform/container.hxx>
#include <inet/platform/datetime.hxx>
#include <inet/platform/errcode.hxx>
#include <inet/platform/lockbytes.hxx>
#include <inet/platform/stream.hxx>
#include <inet/platform/wildcard.hxx>
#include <inet/platform/urlobj.hxx>
#include <inet/platform/appdata.hxx>
#include <inet/platform/charset.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/tcp/corestream.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/platform/oobject.hxx>
#include <inet/platform/omutex.hxx>
#include <inet/platform/ocondition.hxx>
#include <inet/platform/othread.hxx>
#include <inet/platform/otimer.hxx>
#include <inet/platform/oqueue.hxx>
#include <inet/platform/oeventqueue.hxx>
#include <inet/platform/system.hxx>
#include <inet/platform/osocket.hxx>
#include <inet/config/proxy.hxx>
#include <inet/config/config.hxx>
#include <inet/socket/socket.hxx>
#include <inet/socket/monitor.hxx>
#include <inet/socket/dispatcher.hxx>
#include <inet/socket/socks.hxx>
#include <inet/runtime/client.hxx>
#include <inet/runtime/module.hxx>
#include <inet/runtime/eventqueuedispatcher.hxx>
