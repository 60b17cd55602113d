// Virtual containers: the server side of the container command kvcctl. The query form is
// answered on a client pool thread from the object cache's copies. Registered with the
// request intake by KVCRegister.
#pragma once

#include "kuvo.h"

// Answers a container query from the cached copies only: a "Data" element with a "vcs"
// child holding a "vc" element per copy the requestor Auth (the connection's authenticated
// identity) may use. The request's first "name" Where clause picks the container ("ALL":
// all), its "op" attribute restricts the answer to one name, and "fullXML" in its "flags"
// nests members and sub-containers (with "ALL", only top-level containers are listed).
// Error texts go on S. FAILURE for a null S, a corrupt request, no response element or no
// requestor. Client pool thread.
int KUIVCCtlThreadSafe(ksocket_t *S, kbitmap_t *AFlags, const char *Auth);
