// The scheduler's statistics report (XML or a fixed line of numbers) and the elastic
// processor-seconds report, from the scheduler record, the global statistics record, the
// global partition and the QoS table. Main thread only.
#pragma once

#include "kuvo-socket.h"

struct ksched_t;
struct kxml_t;

// The scheduler's statistics. With kwpXML: when OutputIsXML, Buf is a kxml_t * (cast) that
// receives the "stats" element of the global partition and the scheduler's "sys" element;
// otherwise the same children go into a new "Data" element whose text is written into Buf
// (at most BufSize bytes, and never more than 65,536). Any other mode: two text lines (the
// scheduler time, then 41 numbers) into Buf of BufSize bytes. 0 for a null S or Buf, else 1.
int KSchedStatToString(const ksched_t *S, KWireProtocolEnum Mode, char *Buf, int BufSize,
                       bool OutputIsXML);

// The elastic processor-seconds report: with dynamic nodes enabled *EP becomes a new "Data"
// element (owned by the caller) holding the global partition's "stats" and one "qos_stat" per
// named QoS under "qos_stats"; without them nothing is built. 0 for a null EP, else 1.
int KSchedElasticStatToXML(kxml_t **EP);
