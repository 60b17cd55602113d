// Applying job templates to a job. The template's values reach the job's flags,
// priorities, first requirement, node count, credentials, wall time, processor limit,
// per-requirement memory, swap and disk, reservation, description and template lists; the
// rest of a template (generic attributes, geometry, environment, triggers, workflows,
// resource-manager notices, VM tracking) joins with the job life cycle. Main thread only.
#pragma once

#include "kuvo.h"

// Fills what J left unset from default template TJ and records TJ in J's TSets. FAILURE for
// null arguments.
int KJobApplyDefTemplate(kjob_t *J, kjob_t *TJ);

// Forces set template TJ's values on J (a HOLD action holds J once, a CANCEL action marks J
// cancelled and applies nothing else), gives J template extensions and records TJ in TSets.
// FAILURE for null arguments or when the extensions cannot be made.
int KJobApplySetTemplate(kjob_t *J, kjob_t *TJ);
