// The socket layer's notice to a thread that one of its waits must sleep (src/kcom/KSUIO.cpp).
#pragma once

// A thread's notice that one of its socket waits (read or write) must sleep because the peer
// has not sent or taken enough yet: Hook runs on that thread, before the sleep, once per such
// wait. Set per thread; null (the default) removes it. Waits that find the socket ready do
// not call it.
using ksuwaithook_t = void (*)();
void KSUSetWaitHook(ksuwaithook_t Hook);
