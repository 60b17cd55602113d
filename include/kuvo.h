// Records and enumerations shared by the whole server: the index of the record headers,
// one per subsystem, in the subsystems' order. Each record is defined exactly once, in
// the header of the subsystem that owns it; an earlier subsystem that needs a record adds
// the fields it reads, and the owner extends the same definition later. The record
// headers include only standard headers and each other. A unit may include the record
// headers it uses instead of this index.
#pragma once


#include "kuvo-base.h"
#include "kuvo-core.h"
#include "kuvo-container.h"
#include "kuvo-gres.h"
#include "kuvo-xml.h"
#include "kuvo-socket.h"
#include "kuvo-sys.h"
#include "kuvo-config.h"
#include "kuvo-limit.h"
#include "kuvo-fairshare.h"
#include "kuvo-stat.h"
#include "kuvo-acl.h"
#include "kuvo-sched.h"
#include "kuvo-node.h"
#include "kuvo-par.h"
#include "kuvo-jobenum.h"
#include "kuvo-req.h"
#include "kuvo-rsv.h"
#include "kuvo-rm.h"
#include "kuvo-am.h"
#include "kuvo-job.h"
#include "kuvo-trig.h"
#include "kuvo-idm.h"
#include "kuvo-cred.h"
#include "kuvo-vm.h"
#include "kuvo-db.h"
#include "kuvo-sim.h"
