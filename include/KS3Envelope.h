// The SSS2 envelope: built around a request or reply just before it is sent, and checked and
// unpacked when it is received.
//
//   <Envelope component="ClusterScheduler" count="1" name="kuvo" [type="nonblocking"]
//             version="a.b.c.d">
//     [<Signature>[<MungeError>..</MungeError>]<DigestValue>..</DigestValue>
//                 <SignatureValue>..</SignatureValue></Signature>]
//     <Body timestamp="<epoch seconds>"><Request actor=".." [forward=".."] [tid=".."]>..
//       </Request> | <Response><Status>..</Status><Data>..</Data></Response></Body>
//   </Envelope>
//
// The signature covers the Body element in canonical text form (include/KXML.h): the sender
// signs its rendering, the receiver renders the Body it parsed the same way and checks that,
// so what is verified is exactly what is used (a message in the canonical form is read by
// the direct reader, include/KXMLRead.h, and its Body's own bytes are that rendering). With MUNGE the signature value is a credential
// that carries the digest of that text; its decoded user must be the request's actor.
// Signed requests always carry a transaction id, and a signed request seen before within the
// clock-skew window is refused as a replay. Keys never appear in logs or messages.
#pragma once

#include <string>

#include "kuvo-base.h"

struct ksocket_t;

// Builds the envelope of S into S->SE when S speaks SSS2 and has none yet (otherwise SUCCESS
// without change, so a retried send repeats the same envelope). A request is the element in
// S->SDE (taken over) or the XML text in S->SBuffer; a reply is made from StatusCode, SMsg
// and the data element S->SDE or the text at S->SPtr. The request's actor is ClientName or
// the effective user's name; a signed request without LocalTID gets a fresh transaction id.
// On FAILURE EMsg (may be null) says why and the partial envelope stays in S->SE.
int KUISCreateFrame(ksocket_t *S, unsigned char DoCompress, unsigned char IsResponse,
                    char *EMsg);

// KUISCreateFrame; when it built the envelope and every part of it is plain text, appends the
// envelope's text in the canonical form to Out (the same bytes as writing S->SE, composed
// from the Body's text already written for the signature instead of writing it again).
// Otherwise Out is left as it is and the caller writes S->SE.
int KUISCreateFrameText(ksocket_t *S, unsigned char DoCompress, unsigned char IsResponse,
                        std::string &Out, char *EMsg);

// KUISCreateFrameText for a sender: a reply's envelope written as text is not appended to
// Out but left as the text of S->SE alone (a pre-rendered element), which the caller sends
// as it stands; a request's composed text is appended to Out as KUISCreateFrameText does.
// So the caller writes S->SE when Out is left empty.
int KUISCreateFrameHeld(ksocket_t *S, unsigned char DoCompress, unsigned char IsResponse,
                        std::string &Out, char *EMsg);

// Whether KUISCreateFrameText writes a reply's envelope as text around its data element's
// text (the default) or builds the envelope's tree around it and writes that. Both give the
// same bytes; for tests and measurements.
void KS3SetTextReplies(bool On);

// Checks and unpacks the SSS2 message in S->RBuffer (part of KSURecvData): refuses text with
// comments, processing instructions or document types; checks the time stamp against
// KSched.ClockSkew and, when S->CSAlgo is not none, the signature: with the socket's key
// when it has one; for an actor "PEER:<name>" with the key of that peer, else of the peer at
// S->RemoteHost (a "PEER:" actor without a peer key is refused); for any other actor with
// KSched.DefaultCSKey. The request names its requestor (RID) only when the signature held:
// a peer's key makes it "PEER:<that peer>" (and S->P that peer) whatever the actor says; the
// clients' key makes it the actor, under an algorithm that can authenticate users
// (KCSAlgoIsClientAuth). Nothing is added to the peer table or the administrator lists.
// On SUCCESS S keeps RE, RDE (the request, or the response's Data), RPtr, RID (when
// authenticated), StatusCode, SMsg and IsLoaded. On FAILURE EMsg (may be null) says why, SC (may be null) gets kscNoAuth,
// kscBadRequest or kscRemoteFailure where a status is known, and RBuffer is usually released.
int KS3CheckEnvelope(ksocket_t *S, KStatusCodeEnum *SC, char *EMsg);

// Forgets every request remembered against replay. For tests.
void KS3ReplayReset();

// Whether KS3CheckEnvelope reads messages in the canonical form with the direct reader
// (include/KXMLRead.h; the default) or every message with the XML library. Both give the
// same results; for tests and measurements.
void KS3SetDirectRead(bool On);
