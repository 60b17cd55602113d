// Client-side interface of the server (used by the client commands).
#pragma once

