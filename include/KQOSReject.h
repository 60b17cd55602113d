// What happens to a job whose requested QoS was refused: the QoS reject policy
// (QOSREJECTPOLICY, KSched.QOSRejectPolicyBM). Main thread only.
#pragma once

#include "kuvo-jobenum.h"

// Applies the reject policy to J: IGNORE (with any other bit) does nothing; CANCEL blocks J
// with the message "KUVO_INFO:  job was rejected by requested QOS- <Msg>" (or without Msg
// "...requested QOS") and marks it for cancellation (kjifCancel); otherwise (HOLD or no bit)
// J gets hold HType for HDuration seconds with reason CredAccess and Msg. MAIL also mails
// J's owner. FAILURE, J unchanged, for a null J or a job that is starting or running.
int KQOSReject(kjob_t *J, KHoldTypeEnum HType, long HDuration, const char *Msg);
