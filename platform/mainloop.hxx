// Whether the application's main thread runs the library's loop.
#pragma once

namespace inet::detail
{

// True while the main thread is inside Application::Run or RunUntil, busy
// with an event or idle, or left it less than 50 ms ago: then it waits on
// the sockets itself whenever it is idle, and no other thread should take
// that over.
bool mainThreadInLoop();

} // namespace inet::detail
