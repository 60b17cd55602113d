// Communication: sockets, framing, checksums and the SSS vocabulary.
#pragma once

// The protocol version string of this build.
const char *KComProtocolVersion();
