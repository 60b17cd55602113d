// The credential list of a job: the (object type, value) entries that the access checks
// compare with an object's access list (Credential.CL), and copying credential data between
// jobs. Main thread only.
#pragma once

struct kacl_t;
struct kjob_t;

// Rebuilds J's credential list from the record: job, user, groups, account, QoS, class,
// usable reservations, requested duration, processors, tasks per node, memory,
// processor-seconds, cluster, generic attributes, templates, parent containers and start
// priority, all with positive affinity. A required reservation (ReqRID) goes into
// RequiredCredList with kaclRequired instead. FAILURE, nothing changed, for an invalid J
// (KJobPtrIsValid).
int KJobBuildCL(kjob_t *J);

// A completed job's record holds no credential list (the completed table frees it as the
// job is filed): KJobBuildCL for J when it is marked completed (kjifCompletedJob) and holds
// none, for a record that runs again (a rerun, a requeue, a copy of it). SUCCESS when nothing
// was to be done; else KJobBuildCL's result.
int KJobRebuildCLIfCompacted(kjob_t *J);

// Copies Src's access list and credential list into Dst's (deep copies; Dst's old lists
// are freed), its five credential pointers and its template names (the names are shared,
// not duplicated). FAILURE for a null Dst or Src.
int KJobCopyCL(kjob_t *Dst, const kjob_t *Src);

// Frees a list of access-list entries and sets *ListP to null.
void KJobACLListFree(kacl_t **ListP);
