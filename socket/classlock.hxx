// The class lock shared by the monitor and dispatcher singletons.
#pragma once

#include <inet/platform/omutex.hxx>

namespace inet::detail
{

// Created on first use under the object layer's global mutex; never destroyed.
OMutex& socketClassLock();

} // namespace inet::detail
