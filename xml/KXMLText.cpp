// The text form of kxml_t trees. Writing produces the text libxml2 would serialise for the
// tree, directly; reading goes through the reader in place (include/KXMLRead.h): this
// library's own, or the XML library's road once KXMLInitialize put it there. On top of XML:
// RS (0x1E), which is no XML character, travels in values and attribute values as "~rs;"
// (other text that XML cannot carry is mended so that the document stays readable), there is
// no declaration and no final line break, large "Data" documents may be sent in the
// compressed form, and a text may hold a sequence of elements read one at a time through a
// tail pointer.
//
// Both readers are hardened for text from outside: document type declarations are refused
// (so no entity can be defined, loaded or expanded), no network access, nesting is limited,
// and the library's normal size limits hold except for trusted local text.
#include "KXML.h"
#include "KXMLRead.h"
#include "KXMLWrite.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <string>

#include "KUCode.h"
#include "KUMem.h"
#include "KUStr.h"

// Replies above this many characters are sent compressed when allowed.
static constexpr size_t __KXMLCompressThreshold = 32768;
// The root name whose documents may be compressed.
static const char *const __KXMLCompressRoot = "Data";
// Written in place of RS inside element values.
static const char __KXMLRSText[] = "~rs;";
static const char __KXMLRS = 0x1e;
// First buffer size of KXMLToXString.
static constexpr int __KXMLXStringSize = 65536;

// The reader KXMLFromString uses.
static std::atomic<kxmlreadfn_t> __KXMLReader{KXMLParseText};

void KXMLSetReader(kxmlreadfn_t Fn)
{
  __KXMLReader.store((Fn != nullptr) ? Fn : KXMLParseText, std::memory_order_release);
}

// -- names
//
// An XML name as the writers take it: a letter, '_' or ':', then letters, digits, '.', '-',
// '_', ':', combining characters and extenders, by the character classes of the first
// editions of XML 1.0 (which the XML library's name check keeps).

struct kxmlrange_t {
  unsigned int From, To;
};

// Characters from U+0080 that may start a name.
static constexpr kxmlrange_t __KXMLNameStart[] = {
    {0xC0, 0xD6}, {0xD8, 0xF6}, {0xF8, 0x131}, {0x134, 0x13E}, {0x141, 0x148}, {0x14A, 0x17E},
    {0x180, 0x1C3}, {0x1CD, 0x1F0}, {0x1F4, 0x1F5}, {0x1FA, 0x217}, {0x250, 0x2A8},
    {0x2BB, 0x2C1}, {0x386, 0x386}, {0x388, 0x38A}, {0x38C, 0x38C}, {0x38E, 0x3A1},
    {0x3A3, 0x3CE}, {0x3D0, 0x3D6}, {0x3DA, 0x3DA}, {0x3DC, 0x3DC}, {0x3DE, 0x3DE},
    {0x3E0, 0x3E0}, {0x3E2, 0x3F3}, {0x401, 0x40C}, {0x40E, 0x44F}, {0x451, 0x45C},
    {0x45E, 0x481}, {0x490, 0x4C4}, {0x4C7, 0x4C8}, {0x4CB, 0x4CC}, {0x4D0, 0x4EB},
    {0x4EE, 0x4F5}, {0x4F8, 0x4F9}, {0x531, 0x556}, {0x559, 0x559}, {0x561, 0x586},
    {0x5D0, 0x5EA}, {0x5F0, 0x5F2}, {0x621, 0x63A}, {0x641, 0x64A}, {0x671, 0x6B7},
    {0x6BA, 0x6BE}, {0x6C0, 0x6CE}, {0x6D0, 0x6D3}, {0x6D5, 0x6D5}, {0x6E5, 0x6E6},
    {0x905, 0x939}, {0x93D, 0x93D}, {0x958, 0x961}, {0x985, 0x98C}, {0x98F, 0x990},
    {0x993, 0x9A8}, {0x9AA, 0x9B0}, {0x9B2, 0x9B2}, {0x9B6, 0x9B9}, {0x9DC, 0x9DD},
    {0x9DF, 0x9E1}, {0x9F0, 0x9F1}, {0xA05, 0xA0A}, {0xA0F, 0xA10}, {0xA13, 0xA28},
    {0xA2A, 0xA30}, {0xA32, 0xA33}, {0xA35, 0xA36}, {0xA38, 0xA39}, {0xA59, 0xA5C},
    {0xA5E, 0xA5E}, {0xA72, 0xA74}, {0xA85, 0xA8B}, {0xA8D, 0xA8D}, {0xA8F, 0xA91},
    {0xA93, 0xAA8}, {0xAAA, 0xAB0}, {0xAB2, 0xAB3}, {0xAB5, 0xAB9}, {0xABD, 0xABD},
    {0xAE0, 0xAE0}, {0xB05, 0xB0C}, {0xB0F, 0xB10}, {0xB13, 0xB28}, {0xB2A, 0xB30},
    {0xB32, 0xB33}, {0xB36, 0xB39}, {0xB3D, 0xB3D}, {0xB5C, 0xB5D}, {0xB5F, 0xB61},
    {0xB85, 0xB8A}, {0xB8E, 0xB90}, {0xB92, 0xB95}, {0xB99, 0xB9A}, {0xB9C, 0xB9C},
    {0xB9E, 0xB9F}, {0xBA3, 0xBA4}, {0xBA8, 0xBAA}, {0xBAE, 0xBB5}, {0xBB7, 0xBB9},
    {0xC05, 0xC0C}, {0xC0E, 0xC10}, {0xC12, 0xC28}, {0xC2A, 0xC33}, {0xC35, 0xC39},
    {0xC60, 0xC61}, {0xC85, 0xC8C}, {0xC8E, 0xC90}, {0xC92, 0xCA8}, {0xCAA, 0xCB3},
    {0xCB5, 0xCB9}, {0xCDE, 0xCDE}, {0xCE0, 0xCE1}, {0xD05, 0xD0C}, {0xD0E, 0xD10},
    {0xD12, 0xD28}, {0xD2A, 0xD39}, {0xD60, 0xD61}, {0xE01, 0xE2E}, {0xE30, 0xE30},
    {0xE32, 0xE33}, {0xE40, 0xE45}, {0xE81, 0xE82}, {0xE84, 0xE84}, {0xE87, 0xE88},
    {0xE8A, 0xE8A}, {0xE8D, 0xE8D}, {0xE94, 0xE97}, {0xE99, 0xE9F}, {0xEA1, 0xEA3},
    {0xEA5, 0xEA5}, {0xEA7, 0xEA7}, {0xEAA, 0xEAB}, {0xEAD, 0xEAE}, {0xEB0, 0xEB0},
    {0xEB2, 0xEB3}, {0xEBD, 0xEBD}, {0xEC0, 0xEC4}, {0xF40, 0xF47}, {0xF49, 0xF69},
    {0x10A0, 0x10C5}, {0x10D0, 0x10F6}, {0x1100, 0x1100}, {0x1102, 0x1103}, {0x1105, 0x1107},
    {0x1109, 0x1109}, {0x110B, 0x110C}, {0x110E, 0x1112}, {0x113C, 0x113C}, {0x113E, 0x113E},
    {0x1140, 0x1140}, {0x114C, 0x114C}, {0x114E, 0x114E}, {0x1150, 0x1150}, {0x1154, 0x1155},
    {0x1159, 0x1159}, {0x115F, 0x1161}, {0x1163, 0x1163}, {0x1165, 0x1165}, {0x1167, 0x1167},
    {0x1169, 0x1169}, {0x116D, 0x116E}, {0x1172, 0x1173}, {0x1175, 0x1175}, {0x119E, 0x119E},
    {0x11A8, 0x11A8}, {0x11AB, 0x11AB}, {0x11AE, 0x11AF}, {0x11B7, 0x11B8}, {0x11BA, 0x11BA},
    {0x11BC, 0x11C2}, {0x11EB, 0x11EB}, {0x11F0, 0x11F0}, {0x11F9, 0x11F9}, {0x1E00, 0x1E9B},
    {0x1EA0, 0x1EF9}, {0x1F00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D},
    {0x1F50, 0x1F57}, {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D},
    {0x1F80, 0x1FB4}, {0x1FB6, 0x1FBC}, {0x1FBE, 0x1FBE}, {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC},
    {0x1FD0, 0x1FD3}, {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC},
    {0x2126, 0x2126}, {0x212A, 0x212B}, {0x212E, 0x212E}, {0x2180, 0x2182}, {0x3007, 0x3007},
    {0x3021, 0x3029}, {0x3041, 0x3094}, {0x30A1, 0x30FA}, {0x3105, 0x312C}, {0x4E00, 0x9FA5},
    {0xAC00, 0xD7A3},
};
// Characters from U+0080 that may follow in a name but not start it.
static constexpr kxmlrange_t __KXMLNameMore[] = {
    {0xB7, 0xB7}, {0x2D0, 0x2D1}, {0x300, 0x345}, {0x360, 0x361}, {0x387, 0x387}, {0x483, 0x486},
    {0x591, 0x5A1}, {0x5A3, 0x5B9}, {0x5BB, 0x5BD}, {0x5BF, 0x5BF}, {0x5C1, 0x5C2},
    {0x5C4, 0x5C4}, {0x640, 0x640}, {0x64B, 0x652}, {0x660, 0x669}, {0x670, 0x670},
    {0x6D6, 0x6E4}, {0x6E7, 0x6E8}, {0x6EA, 0x6ED}, {0x6F0, 0x6F9}, {0x901, 0x903},
    {0x93C, 0x93C}, {0x93E, 0x94D}, {0x951, 0x954}, {0x962, 0x963}, {0x966, 0x96F},
    {0x981, 0x983}, {0x9BC, 0x9BC}, {0x9BE, 0x9C4}, {0x9C7, 0x9C8}, {0x9CB, 0x9CD},
    {0x9D7, 0x9D7}, {0x9E2, 0x9E3}, {0x9E6, 0x9EF}, {0xA02, 0xA02}, {0xA3C, 0xA3C},
    {0xA3E, 0xA42}, {0xA47, 0xA48}, {0xA4B, 0xA4D}, {0xA66, 0xA71}, {0xA81, 0xA83},
    {0xABC, 0xABC}, {0xABE, 0xAC5}, {0xAC7, 0xAC9}, {0xACB, 0xACD}, {0xAE6, 0xAEF},
    {0xB01, 0xB03}, {0xB3C, 0xB3C}, {0xB3E, 0xB43}, {0xB47, 0xB48}, {0xB4B, 0xB4D},
    {0xB56, 0xB57}, {0xB66, 0xB6F}, {0xB82, 0xB83}, {0xBBE, 0xBC2}, {0xBC6, 0xBC8},
    {0xBCA, 0xBCD}, {0xBD7, 0xBD7}, {0xBE7, 0xBEF}, {0xC01, 0xC03}, {0xC3E, 0xC44},
    {0xC46, 0xC48}, {0xC4A, 0xC4D}, {0xC55, 0xC56}, {0xC66, 0xC6F}, {0xC82, 0xC83},
    {0xCBE, 0xCC4}, {0xCC6, 0xCC8}, {0xCCA, 0xCCD}, {0xCD5, 0xCD6}, {0xCE6, 0xCEF},
    {0xD02, 0xD03}, {0xD3E, 0xD43}, {0xD46, 0xD48}, {0xD4A, 0xD4D}, {0xD57, 0xD57},
    {0xD66, 0xD6F}, {0xE31, 0xE31}, {0xE34, 0xE3A}, {0xE46, 0xE4E}, {0xE50, 0xE59},
    {0xEB1, 0xEB1}, {0xEB4, 0xEB9}, {0xEBB, 0xEBC}, {0xEC6, 0xEC6}, {0xEC8, 0xECD},
    {0xED0, 0xED9}, {0xF18, 0xF19}, {0xF20, 0xF29}, {0xF35, 0xF35}, {0xF37, 0xF37},
    {0xF39, 0xF39}, {0xF3E, 0xF3F}, {0xF71, 0xF84}, {0xF86, 0xF8B}, {0xF90, 0xF95},
    {0xF97, 0xF97}, {0xF99, 0xFAD}, {0xFB1, 0xFB7}, {0xFB9, 0xFB9}, {0x20D0, 0x20DC},
    {0x20E1, 0x20E1}, {0x3005, 0x3005}, {0x302A, 0x302F}, {0x3031, 0x3035}, {0x3099, 0x309A},
    {0x309D, 0x309E}, {0x30FC, 0x30FE},
};

template <size_t N> static bool __KXMLInRanges(const kxmlrange_t (&R)[N], unsigned int C)
{
  size_t Lo = 0, Hi = N;
  while (Lo < Hi) {
    const size_t Mid = (Lo + Hi) / 2;
    if (C < R[Mid].From)
      Hi = Mid;
    else if (C > R[Mid].To)
      Lo = Mid + 1;
    else
      return true;
  }
  return false;
}

// The character at P (NUL-ended) into *C; its length in bytes, or 0 where the bytes are no
// UTF-8 sequence, which ends the name there, as the library reads it (lead and continuation
// bytes are checked, the value is taken as it comes).
static int __KXMLNameChar(const unsigned char *P, unsigned int *C)
{
  *C = 0;
  if (P[0] < 0x80) {
    *C = P[0];
    return 1;
  }
  if ((P[1] & 0xc0) != 0x80)
    return 0;
  if ((P[0] & 0xe0) != 0xe0) {
    *C = ((P[0] & 0x1fu) << 6) | (P[1] & 0x3fu);
    return 2;
  }
  if ((P[2] & 0xc0) != 0x80)
    return 0;
  if ((P[0] & 0xf0) != 0xf0) {
    *C = ((P[0] & 0x0fu) << 12) | ((P[1] & 0x3fu) << 6) | (P[2] & 0x3fu);
    return 3;
  }
  if ((P[0] & 0xf8) != 0xf0 || (P[3] & 0xc0) != 0x80)
    return 0;
  *C = ((P[0] & 0x07u) << 18) | ((P[1] & 0x3fu) << 12) | ((P[2] & 0x3fu) << 6) | (P[3] & 0x3fu);
  return 4;
}

static bool __KXMLIsNameStart(unsigned int C)
{
  if (C < 0x80)
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_' || C == ':';
  return __KXMLInRanges(__KXMLNameStart, C);
}

static bool __KXMLIsNameMore(unsigned int C)
{
  if (C < 0x80)
    return __KXMLIsNameStart(C) || (C >= '0' && C <= '9') || C == '.' || C == '-';
  return __KXMLInRanges(__KXMLNameStart, C) || __KXMLInRanges(__KXMLNameMore, C);
}

static bool __KXMLIsName(const char *Name)
{
  if (Name == nullptr || Name[0] == '\0')
    return false;
  // The names this system writes: an ASCII letter or '_', then letters, digits, '_', '-'
  // and '.', are XML names without asking the library; any other is left to it.
  auto Start = [](unsigned char C) {
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_';
  };
  const unsigned char *P = reinterpret_cast<const unsigned char *>(Name);
  if (Start(*P)) {
    for (P++; Start(*P) || (*P >= '0' && *P <= '9') || *P == '-' || *P == '.'; P++) {
    }
    if (*P == '\0')
      return true;
  }
  P = reinterpret_cast<const unsigned char *>(Name);
  unsigned int C = 0;
  int Len = __KXMLNameChar(P, &C);
  if (Len == 0 || !__KXMLIsNameStart(C))
    return false;
  for (P += Len; *P != '\0'; P += Len) {
    if ((Len = __KXMLNameChar(P, &C)) == 0)
      return true; // the name ends where its bytes stop being UTF-8
    if (!__KXMLIsNameMore(C))
      return false;
  }
  return true;
}

// Length of the valid UTF-8 sequence of an XML character at P, or 0 when there is none.
static int __KXMLCharLen(const unsigned char *P)
{
  unsigned int C;
  int Len;
  if (P[0] < 0x80) {
    return (P[0] >= 0x20 || P[0] == '\t' || P[0] == '\n' || P[0] == '\r') ? 1 : 0;
  } else if ((P[0] & 0xe0) == 0xc0) {
    C = P[0] & 0x1f;
    Len = 2;
  } else if ((P[0] & 0xf0) == 0xe0) {
    C = P[0] & 0x0f;
    Len = 3;
  } else if ((P[0] & 0xf8) == 0xf0) {
    C = P[0] & 0x07;
    Len = 4;
  } else {
    return 0;
  }
  for (int I = 1; I < Len; I++) {
    if ((P[I] & 0xc0) != 0x80)
      return 0;
    C = (C << 6) | (P[I] & 0x3f);
  }
  static const unsigned int Min[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (C < Min[Len] || (C >= 0xd800 && C <= 0xdfff) || C == 0xfffe || C == 0xffff || C > 0x10ffff)
    return 0;
  return Len;
}

// The text of a value or attribute value as the library is to get it: RS written as "~rs;";
// a byte that starts no valid UTF-8 character is taken as Latin-1, and a control character
// that XML cannot carry becomes "?". Either way the document stays readable. Returns Val
// itself when nothing needs changing, else Out.
static const char *__KXMLCleanText(const char *Val, std::string &Out)
{
  const unsigned char *P = reinterpret_cast<const unsigned char *>(Val);
  int Len;
  while (*P != '\0' && *P != __KXMLRS && (Len = __KXMLCharLen(P)) > 0)
    P += Len;
  if (*P == '\0')
    return Val;
  Out.assign(Val, reinterpret_cast<const char *>(P) - Val);
  while (*P != '\0') {
    if (*P == __KXMLRS) {
      Out += __KXMLRSText;
      P++;
    } else if ((Len = __KXMLCharLen(P)) > 0) {
      Out.append(reinterpret_cast<const char *>(P), Len);
      P += Len;
    } else if (*P >= 0x80) {
      Out += static_cast<char>(0xc0 | (*P >> 6));
      Out += static_cast<char>(0x80 | (*P & 0x3f));
      P++;
    } else {
      Out += '?';
      P++;
    }
  }
  return Out.c_str();
}

void KXMLDecodeRS(std::string &Text)
{
  size_t At = Text.find(__KXMLRSText);
  while (At != std::string::npos) {
    Text.replace(At, sizeof(__KXMLRSText) - 1, 1, __KXMLRS);
    At = Text.find(__KXMLRSText, At + 1);
  }
}

// -- writing
//
// The text is written directly, exactly as libxml2 serialises the equivalent document (no
// encoding declared): in character data "<", ">" and "&" as entities, CR and every non-ASCII
// character as a hexadecimal character reference; in attribute values also '"', LF, CR and
// TAB as references; a CDATA section holding "]]>" is split after "]]".

static const char __KXMLHex[] = "0123456789ABCDEF";

// Appends "&#x<hex>;" for character C (upper-case digits, no leading zeros).
static void __KXMLHexRef(std::string &Out, unsigned int C)
{
  char Buf[16];
  int N = 0;
  do {
    Buf[N++] = __KXMLHex[C & 0xf];
    C >>= 4;
  } while (C != 0);
  Out += "&#x";
  while (N > 0)
    Out += Buf[--N];
  Out += ';';
}

// Decodes the (valid) UTF-8 sequence at P into *C; returns its length.
static int __KXMLDecode(const unsigned char *P, unsigned int *C)
{
  if (P[0] < 0xe0) {
    *C = ((P[0] & 0x1fu) << 6) | (P[1] & 0x3fu);
    return 2;
  }
  if (P[0] < 0xf0) {
    *C = ((P[0] & 0x0fu) << 12) | ((P[1] & 0x3fu) << 6) | (P[2] & 0x3fu);
    return 3;
  }
  *C = ((P[0] & 0x07u) << 18) | ((P[1] & 0x3fu) << 12) | ((P[2] & 0x3fu) << 6) | (P[3] & 0x3fu);
  return 4;
}

// Appends Text (as __KXMLCleanText gives it) escaped as character data, or as an attribute
// value when Attr.
static void __KXMLEscape(std::string &Out, const char *Text, bool Attr)
{
  const unsigned char *P = reinterpret_cast<const unsigned char *>(Text);
  const unsigned char *Run = P;
  while (*P != '\0') {
    const unsigned char B = *P;
    const char *Ent = nullptr;
    if (B == '<')
      Ent = "&lt;";
    else if (B == '>')
      Ent = "&gt;";
    else if (B == '&')
      Ent = "&amp;";
    else if (B == '\r')
      Ent = Attr ? "&#13;" : "&#xD;";
    else if (Attr && B == '"')
      Ent = "&quot;";
    else if (Attr && B == '\n')
      Ent = "&#10;";
    else if (Attr && B == '\t')
      Ent = "&#9;";
    else if (B < 0x80) {
      P++;
      continue;
    }
    Out.append(reinterpret_cast<const char *>(Run), P - Run);
    if (Ent != nullptr) {
      Out += Ent;
      P++;
    } else {
      unsigned int C = 0;
      P += __KXMLDecode(P, &C);
      __KXMLHexRef(Out, C);
    }
    Run = P;
  }
  Out.append(reinterpret_cast<const char *>(Run), P - Run);
}

// Appends a value or attribute value: mended as __KXMLCleanText does, then escaped.
static void __KXMLWriteText(std::string &Out, const char *Val, bool Attr, std::string &Scratch)
{
  // Printable ASCII other than the escaped characters (most values: numbers, names, states)
  // needs neither mending nor escaping and goes out as it is, in one append.
  const char *P = Val;
  for (; *P >= 0x20 && *P < 0x7f && *P != '<' && *P != '>' && *P != '&' && *P != '"'; P++) {
  }
  if (*P == '\0') {
    Out.append(Val, P - Val);
    return;
  }
  __KXMLEscape(Out, __KXMLCleanText(Val, Scratch), Attr);
}

kbool_t KXMLIsName(const char *Name)
{
  return __KXMLIsName(Name) ? TRUE : FALSE;
}

void KXMLAppendAttrValText(std::string &Out, const char *Val)
{
  // Printable ASCII other than the escaped characters goes out as it is.
  const char *P = (Val != nullptr) ? Val : "";
  for (; *P >= 0x20 && *P < 0x7f && *P != '<' && *P != '>' && *P != '&' && *P != '"'; P++) {
  }
  if (*P == '\0') {
    Out.append(Val != nullptr ? Val : "", P - (Val != nullptr ? Val : ""));
    return;
  }
  std::string Scratch;
  __KXMLWriteText(Out, (Val != nullptr) ? Val : "", true, Scratch);
}

void KXMLAppendValText(std::string &Out, const char *Val)
{
  std::string Scratch;
  __KXMLWriteText(Out, (Val != nullptr) ? Val : "", false, Scratch);
}

// Appends Text (Len bytes, NUL after them), an element in the plain form, in the canonical
// form: every empty element tag "<n .../>" becomes "<n ...></n>", except the outer one when
// KeepOuter (a root element). The plain form escapes '<' and '>' in values and attribute
// values, so outside CDATA sections (passed over as they stand) each '<' starts a tag and the
// first '>' after it ends the tag.
static void __KXMLAppendCanonical(std::string &Out, const char *Text, size_t Len, bool KeepOuter)
{
  const char *P = Text;
  const char *const End = Text + Len;
  const char *Run = Text;
  bool Outer = true;
  while (P < End) {
    const char *Lt = static_cast<const char *>(memchr(P, '<', End - P));
    if (Lt == nullptr)
      break;
    if (Lt[1] == '!') {
      const char *C = static_cast<const char *>(memmem(Lt, End - Lt, "]]>", 3));
      P = (C != nullptr) ? C + 3 : End;
      continue;
    }
    const char *Gt = static_cast<const char *>(memchr(Lt, '>', End - Lt));
    if (Gt == nullptr)
      break;
    if (Lt[1] != '/' && Gt[-1] == '/' && !(Outer && KeepOuter)) {
      const char *NameEnd = Lt + 1;
      while (NameEnd < Gt - 1 && *NameEnd != ' ')
        NameEnd++;
      Out.append(Run, Gt - 1 - Run);
      Out += "></";
      Out.append(Lt + 1, NameEnd - (Lt + 1));
      Out += '>';
      Run = Gt + 1;
    }
    Outer = false;
    P = Gt + 1;
  }
  Out.append(Run, End - Run);
}

// Appends the text of the pre-rendered element E in the form asked for.
static void __KXMLWritePreRendered(std::string &Out, const kxml_t *E, bool Canonical, bool Root)
{
  if (Canonical)
    __KXMLAppendCanonical(Out, E->Text, E->TextLen, Root);
  else
    Out.append(E->Text, E->TextLen);
}

// Appends element E (named, its name checked) with its attributes and content. Canonical
// writes an empty value (start and end tag) for an element without one, when Empty is set.
static int __KXMLWriteRec(std::string &Out, const kxml_t *E, bool Canonical, bool EmptyValue,
                          std::string &Scratch)
{
  Out += '<';
  Out += E->Name;
  for (int I = 0; I < E->ACount; I++) {
    if (!__KXMLIsName(E->AName[I]))
      return FAILURE;
    Out += ' ';
    Out += E->AName[I];
    Out += "=\"";
    __KXMLWriteText(Out, (E->AVal[I] != nullptr) ? E->AVal[I] : "", true, Scratch);
    Out += '"';
  }
  bool Content = E->Val != nullptr || EmptyValue || (E->CDataCount > 0 && E->CData[0] != nullptr);
  for (int I = 0; !Content && I < E->CCount; I++)
    Content = E->C[I] != nullptr && E->C[I]->Name != nullptr;
  if (!Content) {
    Out += "/>";
    return SUCCESS;
  }
  Out += '>';
  if (E->Val != nullptr)
    __KXMLWriteText(Out, E->Val, false, Scratch);
  for (int I = 0; I < E->CDataCount && E->CData[I] != nullptr; I++) {
    const char *T = __KXMLCleanText(E->CData[I], Scratch);
    if (T[0] == '\0') {
      Out += "<![CDATA[]]>";
      continue;
    }
    const char *Start = T;
    const char *End = T;
    for (; *End != '\0'; End++) {
      if (End[0] == ']' && End[1] == ']' && End[2] == '>') {
        End += 2;
        Out += "<![CDATA[";
        Out.append(Start, End - Start);
        Out += "]]>";
        Start = End;
      }
    }
    if (Start != End) {
      Out += "<![CDATA[";
      Out += Start;
      Out += "]]>";
    }
  }
  for (int I = 0; I < E->CCount; I++) {
    const kxml_t *C = E->C[I];
    if (C == nullptr || C->Name == nullptr)
      continue;
    if (!__KXMLIsName(C->Name))
      return FAILURE;
    if (C->Text != nullptr) {
      __KXMLWritePreRendered(Out, C, Canonical, false);
      continue;
    }
    if (__KXMLWriteRec(Out, C, Canonical, Canonical && C->Val == nullptr, Scratch) == FAILURE)
      return FAILURE;
  }
  Out += "</";
  Out += E->Name;
  Out += '>';
  return SUCCESS;
}

int KXMLAppendChildText(const kxml_t *E, std::string &Out, unsigned char UseCanonicalForm)
{
  if (E == nullptr)
    return FAILURE;
  if (E->Name == nullptr)
    return SUCCESS; // a child without a name is left out
  if (!__KXMLIsName(E->Name))
    return FAILURE;
  const bool Canonical = (UseCanonicalForm == TRUE);
  if (E->Text != nullptr) {
    __KXMLWritePreRendered(Out, E, Canonical, false);
    return SUCCESS;
  }
  const size_t Was = Out.size();
  std::string Scratch;
  if (__KXMLWriteRec(Out, E, Canonical, Canonical && E->Val == nullptr, Scratch) == FAILURE) {
    Out.resize(Was);
    return FAILURE;
  }
  return SUCCESS;
}

// Writes E's text (no declaration, no final line break) into Text; *LibLen receives the
// length the library's own output would have, declaration and line break included.
static int __KXMLToText(const kxml_t *E, bool Canonical, std::string &Text, int *LibLen)
{
  Text.clear();
  if (E->Name == nullptr) {
    Text = "<NA/>";
    *LibLen = static_cast<int>(Text.size());
    return SUCCESS;
  }
  if (!__KXMLIsName(E->Name))
    return FAILURE;
  std::string Scratch;
  if (E->Text != nullptr)
    __KXMLWritePreRendered(Text, E, Canonical, true);
  else if (__KXMLWriteRec(Text, E, Canonical, false, Scratch) == FAILURE) {
    Text.clear();
    return FAILURE;
  }
  // '<?xml version="1.0"?>' and its line break, and the final line break.
  const size_t Len = Text.size() + 23;
  *LibLen = (Len > INT_MAX) ? INT_MAX : static_cast<int>(Len);
  return SUCCESS;
}

// True when a text of Len characters written for E is to be sent compressed.
static bool __KXMLWantsCompression(const kxml_t *E, size_t Len, unsigned char NoCompress)
{
  return NoCompress == FALSE && E->Name != nullptr && strcmp(E->Name, __KXMLCompressRoot) == 0 &&
         Len > __KXMLCompressThreshold;
}

// Replaces Text by its compressed form, scrambled with the shared compression key.
static int __KXMLCompressDataAttribute(std::string &Text)
{
  if (Text.size() > UINT_MAX)
    return FAILURE;
  std::string Out;
  if (KSecCompressToString(reinterpret_cast<const unsigned char *>(Text.data()),
                           static_cast<unsigned int>(Text.size()), Out,
                           KSecGetCompressionKey()) == FAILURE)
    return FAILURE;
  Text.swap(Out);
  return SUCCESS;
}

int KXMLToString(const kxml_t *E, char *Buf, int BufSize, char **TailP,
                 unsigned char NoCompress, unsigned char UseCanonicalForm)
{
  (void)TailP;
  if (Buf != nullptr && BufSize > 0)
    Buf[0] = '\0';
  if (E == nullptr || Buf == nullptr || BufSize < 64)
    return FAILURE;
  if (E->Name != nullptr && strlen(E->Name) >= static_cast<size_t>(BufSize))
    return FAILURE;
  std::string Text;
  int LibLen = 0;
  if (__KXMLToText(E, UseCanonicalForm == TRUE, Text, &LibLen) == FAILURE || LibLen > BufSize)
    return FAILURE;
  if (__KXMLWantsCompression(E, Text.size(), NoCompress)) {
    std::string Packed = Text;
    if (__KXMLCompressDataAttribute(Packed) == FAILURE)
      return FAILURE;
    // The compressed form replaces the text only when it fits the caller's buffer; the plain
    // text (which fits) is as readable by every reader.
    if (Packed.size() < static_cast<size_t>(BufSize))
      Text.swap(Packed);
  }
  KUStrCpy(Buf, Text.c_str(), BufSize);
  return SUCCESS;
}

int KXMLToKString(const kxml_t *E, std::string &KString, const char **TailP,
                  unsigned char NoCompress, unsigned char UseCanonicalForm)
{
  (void)TailP;
  if (E == nullptr)
    return FAILURE;
  std::string Text;
  int LibLen = 0;
  if (__KXMLToText(E, UseCanonicalForm == TRUE, Text, &LibLen) == FAILURE)
    return FAILURE;
  if (__KXMLWantsCompression(E, KString.size() + Text.size(), NoCompress)) {
    std::string Whole = KString + Text;
    if (__KXMLCompressDataAttribute(Whole) == FAILURE)
      return FAILURE;
    KString.swap(Whole);
    return SUCCESS;
  }
  KString += Text;
  return SUCCESS;
}

int KXMLToXString(const kxml_t *E, char **Buf, int *BufSizeP, const char **Tail,
                  unsigned char NoCompress, unsigned char UseCanonicalForm)
{
  (void)Tail;
  if (E == nullptr || Buf == nullptr || (*Buf != nullptr && BufSizeP == nullptr))
    return FAILURE;
  std::string Text;
  int LibLen = 0;
  if (__KXMLToText(E, UseCanonicalForm == TRUE, Text, &LibLen) == FAILURE)
    return FAILURE;
  if (__KXMLWantsCompression(E, Text.size(), NoCompress) &&
      __KXMLCompressDataAttribute(Text) == FAILURE)
    return FAILURE;
  if (Text.size() >= INT_MAX)
    return FAILURE;
  int Len = static_cast<int>(Text.size());

  if (*Buf == nullptr) {
    int Size = (Len < __KXMLXStringSize) ? __KXMLXStringSize : Len + 1;
    char *New = static_cast<char *>(KUMalloc(Size));
    if (New == nullptr)
      return FAILURE;
    memcpy(New, Text.c_str(), Len);
    memset(New + Len, 0, Size - Len);
    *Buf = New;
    if (BufSizeP != nullptr)
      *BufSizeP = Size;
    return SUCCESS;
  }
  if (Len < *BufSizeP) {
    memcpy(*Buf, Text.c_str(), Len);
    memset(*Buf + Len, 0, *BufSizeP - Len);
    return SUCCESS;
  }
  char *New = static_cast<char *>(KUMalloc(Len + 1));
  if (New == nullptr)
    return FAILURE;
  memcpy(New, Text.c_str(), Len + 1);
  KUFree(Buf);
  *Buf = New;
  *BufSizeP = Len + 1;
  return SUCCESS;
}


static bool __KXMLStartsWith(const char *P, const char *Prefix)
{
  return strncmp(P, Prefix, strlen(Prefix)) == 0;
}

// End (one past the closing ">") of the first element of Text, skipping declarations,
// comments and processing instructions before it; null when the text ends first. Only
// finds the boundary: well-formedness is left to the parser.
static const char *__KXMLFindElementEnd(const char *Text)
{
  int Depth = 0;
  const char *P = Text;
  while ((P = strchr(P, '<')) != nullptr) {
    const char *Q;
    if (__KXMLStartsWith(P, "<!--")) {
      if ((Q = strstr(P + 4, "-->")) == nullptr)
        return nullptr;
      P = Q + 3;
    } else if (__KXMLStartsWith(P, "<![CDATA[")) {
      if ((Q = strstr(P + 9, "]]>")) == nullptr)
        return nullptr;
      P = Q + 3;
    } else if (__KXMLStartsWith(P, "<?")) {
      if ((Q = strstr(P + 2, "?>")) == nullptr)
        return nullptr;
      P = Q + 2;
    } else if (__KXMLStartsWith(P, "<!")) {
      // A declaration: up to the ">" outside quotes and brackets.
      int Bracket = 0;
      char Quote = '\0';
      for (Q = P + 2; *Q != '\0'; Q++) {
        if (Quote != '\0') {
          if (*Q == Quote)
            Quote = '\0';
        } else if (*Q == '"' || *Q == '\'') {
          Quote = *Q;
        } else if (*Q == '[') {
          Bracket++;
        } else if (*Q == ']') {
          Bracket--;
        } else if (*Q == '>' && Bracket <= 0) {
          break;
        }
      }
      if (*Q == '\0')
        return nullptr;
      P = Q + 1;
    } else if (P[1] == '/') {
      if ((Q = strchr(P, '>')) == nullptr)
        return nullptr;
      P = Q + 1;
      if (--Depth <= 0)
        return P;
    } else {
      char Quote = '\0';
      for (Q = P + 1; *Q != '\0'; Q++) {
        if (Quote != '\0') {
          if (*Q == Quote)
            Quote = '\0';
        } else if (*Q == '"' || *Q == '\'') {
          Quote = *Q;
        } else if (*Q == '>') {
          break;
        }
      }
      if (*Q == '\0')
        return nullptr;
      bool Empty = (Q[-1] == '/');
      P = Q + 1;
      if (!Empty)
        Depth++;
      else if (Depth == 0)
        return P;
    }
  }
  return nullptr;
}



static int __KXMLFromString(kxml_t **EP, const char *XMLString, char **Tail, char *EMsg,
                            bool Local)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (EP == nullptr)
    return KUEMsgFail(EMsg, "no element pointer");
  if (XMLString == nullptr)
    return KUEMsgFail(EMsg, "no XML text");
  const char *Start = XMLString;
  if (Tail != nullptr) {
    // A sequence of elements may be separated by white space.
    while (*Start == ' ' || *Start == '\t' || *Start == '\n' || *Start == '\r')
      Start++;
  }
  if (strchr(Start, '<') == nullptr)
    return KUEMsgFail(EMsg, "no XML element in text");

  const char *End = nullptr;
  if (Tail != nullptr)
    End = __KXMLFindElementEnd(Start);
  if (End == nullptr)
    End = Start + strlen(Start);
  if (End - Start > INT_MAX)
    return KUEMsgFail(EMsg, "XML text too long");

  kxml_t *E = nullptr;
  const int rc = __KXMLReader.load(std::memory_order_acquire)(Start, End, Local, &E, EMsg);
  if (rc == SUCCESS) {
    *EP = E;
    if (Tail != nullptr)
      *Tail = const_cast<char *>(End);
  }
  return rc;
}

int KXMLFromString(kxml_t **EP, const char *XMLString, char **Tail, char *EMsg)
{
  return __KXMLFromString(EP, XMLString, Tail, EMsg, false);
}

int KXMLFromLocalString(kxml_t **EP, const char *XMLString, char **Tail, char *EMsg)
{
  return __KXMLFromString(EP, XMLString, Tail, EMsg, true);
}

int KXMLDupE(const kxml_t *SrcE, kxml_t **DstEP)
{
  if (SrcE == nullptr || DstEP == nullptr)
    return FAILURE;
  std::string Text;
  if (KXMLToKString(SrcE, Text, nullptr, TRUE, FALSE) == FAILURE)
    return FAILURE;
  return KXMLFromLocalString(DstEP, Text.c_str(), nullptr, nullptr);
}
