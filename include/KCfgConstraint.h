// Configuration constraints: makes the applied configuration consistent before the server
// goes on.
#pragma once

// With DoCheckPolicy (end of the start-up load): a soft limit of 0 of the default user,
// group and account (active and idle policies) and of the global partition's per-job policy
// takes the hard limit; a positive soft limit raises an unset or smaller hard limit to it.
// Without DoCheckPolicy (end of a scheduler line): a job-id range whose maximum is below its
// minimum is reset to 0 .. 2147483647 (catalogued). In both modes the server must run on the
// host SCHEDCFG names as SERVER (primary) or FBSERVER (fallback); without SERVER the server
// adopts this host. SUCCESS, or FAILURE when the server runs on the wrong host or this
// host's name cannot be found: the message is then logged and written to standard error and
// the caller must stop the server with exit status 1.
int KCfgEnforceConstraints(bool DoCheckPolicy);
