// Functions of the message bus that the object export calls already
// (src/kuvo/doc/KDocPending.cpp).
#pragma once

namespace Json {
class Value;
}

// Sends a job's JSON document to the analytics export as a "job" message.
void KSendJobToPellune(const Json::Value &Job);
