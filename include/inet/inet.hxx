// Umbrella header: the library's whole public interface. Each subsystem
// adds its public headers here.
#pragma once

#include <inet/export.hxx>
#include <inet/dns/hostentry.hxx>
