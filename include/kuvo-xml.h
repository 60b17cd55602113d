// The XML tree, value formats, the SSS vocabulary and checksum algorithms.
#pragma once

#include <cstddef>

struct kfst_t; // fairshare-tree node data (usage statistics)
struct kxmltextbuf_t; // a taken-over text buffer (xml/KXML.cpp)

// ---------------------------------------------------------------------------------------
// XML tree, checksums, encodings, SSS vocabulary (xml, kcom)
// ---------------------------------------------------------------------------------------

// Format of a value handed to attribute setters and getters through an untyped pointer.
enum KDataFormatEnum {
  kdfNONE = 0,
  kdfString,      // const char *
  kdfInt,         // int *
  kdfLong,        // long *
  kdfDouble,      // double *
  kdfStringArray, // char ** list
  kdfIntArray,
  kdfLongArray,
  kdfDoubleArray,
  kdfMulong,      // unsigned long *
  kdfOther,       // a record named by the attribute
  kdfLAST
};

// One XML element with its attributes, text, CDATA sections and children. Every string is
// an owned heap copy (KUStrDup) and is never empty: an empty name, value or attribute value
// is held as null. Created by KXMLCreateE or KXMLFromString, freed by KXMLDestroyE.
struct kxml_t {
  char *Name;       // element name; owned; null when none
  char *Val;        // text value; owned; null when none
  int ACount;       // attributes in use
  int ASize;        // slots in each of AName and AVal; 0 before the first attribute
  int CCount;       // child slots in use, empty slots (left by KXMLExtractE) included
  int CSize;        // slots in C; 0 before the first child
  char **AName;     // owned names, ascending in byte order (strcmp), unique, never null below ACount
  char **AVal;      // owned values parallel to AName; an entry may be null (empty value)
  kxml_t **C;       // owned children in insertion order; a slot may be null
  int CDataCount;   // CDATA sections in use
  int CDataSize;    // slots in CData
  char **CData;     // owned CDATA sections in insertion order
  int Type;         // caller's tag (fairshare trees: a KXMLOTypeEnum); 0 when never set
  kfst_t *TData;    // borrowed fairshare node data; never freed here, copied by KXMLShallowCopyXD
  char *Text;       // pre-rendered plain text of the whole element (KXMLCreateTextE); null = none
  size_t TextLen;   // length of Text
  kxmltextbuf_t *TextBuf; // owned buffer Text points into (KXMLCreateTextOwnE); null = Text is its own owned block
};

// Element names of SSS requests and responses (names in KSON).
enum KS3ObjNameEnum {
  ksonNONE = 0,
  ksonBody,
  ksonData,
  ksonEnvelope,
  ksonGet,
  ksonObject,
  ksonRequest,
  ksonResponse,
  ksonSet,
  ksonStatus,
  ksonWhere,
  ksonOption,
  ksonLAST
};

// Attribute names of SSS requests and responses (names in KSAN).
enum KS3AttrNameEnum {
  ksanNONE = 0,
  ksanAction,
  ksanArgs,
  ksanFlags,
  ksanName,
  ksanObject,
  ksanOp,
  ksanOption,
  ksanTID,
  ksanValue,
  ksanLAST
};

// Actions a request names in its "action" attribute (names in KS3Action).
enum KS3ActionEnum {
  ks3aNONE = 0,
  ks3aCancel,
  ks3aCreate,
  ks3aDestroy,
  ks3aInitialize,
  ks3aList,
  ks3aModify,
  ks3aNotify,
  ks3aQuery,
  ks3aStart,
  ks3aLAST
};

// Three-digit status codes of SSS responses (the text of Status/Code).
enum KSFC {
  ksfENone = 0,
  ksfGWarning = 100,
  ksfPartial = 148,
  ksfPending = 180,
  ksfEGWireProtocol = 200,
  ksfEBind = 218,
  ksfEGConnect = 220,
  ksfCannotConnect = 222,
  ksfCannotSend = 224,
  ksfCannotRecv = 226,
  ksfConnRejected = 230,
  ksfETimedOut = 232,
  ksfETooBusy = 234,
  ksfEFraming = 240,
  ksfEEOF = 246,
  ksfEGMessage = 300,
  ksfEBadRequest = 310,
  ksfEBadResponse = 320,
  ksfENoData = 324,
  ksfEGSecurity = 400,
  ksfESecClientSig = 422,
  ksfESecServerAuth = 424,
  ksfESecClientAuth = 428,
  ksfEGEvent = 500,
  ksfEGServer = 700,
  ksfEGSNoSupport = 710,
  ksfEGSInternal = 720,
  ksfEBadRequestor = 721,
  ksfEGSMapping = 724,
  ksfEGSNoResource = 730,
  ksfEGServerBus = 740,
  ksfEGNoFunds = 782,
  ksfEGClient = 800,
  ksfECInternal = 820,
  ksfECResUnavail = 830,
  ksfECPolicy = 840,
  ksfEGMisc = 900,
  ksfUnknownError = 999
};

// Checksum and signature algorithms of connections and peers; names in KCSAlgoType
// (kuvo-const.h), looked up without regard to case. Operations: include/KCSum.h.
enum KChecksumAlgoEnum {
  kcsaNONE = 0, // "[NONE]": computed as the keyed CRC
  kcsaDES,      // "DES": keyed CRC-16 mixed by the pseudo-DES hash; 16 hex digits
  kcsaHMAC,     // "HMAC": HMAC-SHA-1 of the text, 40 hex digits
  kcsaHMAC64,   // "HMAC64": HMAC-SHA-1 of the text's SHA-1, base64; the default
  kcsaHMACSHA2, // "HMACSHA2": HMAC-SHA-512 of the text's SHA-512, base64
  kcsaMD5,      // "MD5": no value (empty)
  kcsaMunge,    // "MUNGE": credential printed by the MUNGE encoder
  kcsaUnMunge,  // "UNMUNGE": report printed by the MUNGE decoder
  kcsaPasswd,   // "PASSWD": as DES
  kcsaRemote,   // "REMOTE": text printed by the site's checksum command
  kcsaX509,     // "X509": as DES
  kcsaLAST
};
