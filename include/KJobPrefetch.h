// Cache hints for walks over many job records (a poll over thousands of queued jobs reads most
// of each record and what it points to; the records lie where they were allocated, in no order
// a walk follows, so each first read would wait for memory). Issued a few records ahead, they
// let those reads overlap. They change nothing and are never needed for a correct result.
#pragma once
struct kjob_t;

// Asks for the lines of J's record itself. Reads nothing: J may be any address.
void KJobPrefetchRecord(const kjob_t *J);

// Asks for the lines J's record points to that a poll reads: requirements, bit maps, texts,
// lists, grid data. Reads J's pointer fields: J must be a live record.
void KJobPrefetchLinks(const kjob_t *J);

// Asks for the lines J's requirements and grid data point to. Reads J and its requirements:
// J must be a live record.
void KJobPrefetchReqLinks(const kjob_t *J);
